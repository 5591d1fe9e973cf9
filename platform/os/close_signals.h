// The system's requests to close a program as the close of its window. On POSIX these are
// SIGINT, SIGTERM and SIGHUP; on Windows Ctrl+C, Ctrl+Break and the console window's close (and the
// log-off and shutdown that close it). While a CloseSignals lives, such a request only makes fd()
// readable (all a signal handler may safely do), and the owner's loop, waiting on fd() with
// net::WaitForReadable, closes its window when it becomes readable.
//
// Main thread. When instances overlap (tests make several window layers), requests go to the
// newest; destroying it hands them back to the one before, or to the system's own handling
// (which ends the program).
#pragma once

#include <memory>

#include "net/socket_handle.h"

namespace platform {

class CloseSignals {
 public:
  CloseSignals();
  ~CloseSignals();
  CloseSignals(const CloseSignals&) = delete;
  CloseSignals& operator=(const CloseSignals&) = delete;

  // What to wait on; -1 when the system gave nothing to wait on (requests then keep their
  // default handling).
  net::SocketHandle fd() const;
  // True when a close arrived since the last call; empties fd().
  bool Take();
  // Asks for a close as the system would. Async-signal-safe; any thread.
  void Request();

 private:
  // How a request reaches fd() on this system.
  struct Route;
  std::unique_ptr<Route> route_;
};

}  // namespace platform
