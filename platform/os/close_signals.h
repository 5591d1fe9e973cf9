// SIGINT and SIGTERM as the close of a program's window: while a CloseSignals lives, either
// signal only writes a byte into a pipe (all a handler may safely do), and the owner's loop waits
// on the pipe's read end and closes its window when it becomes readable.
//
// Main thread. When instances overlap (tests make several window layers), signals go to the
// newest; destroying it hands them back to the one before, or to default handling.
#pragma once

namespace platform {

class CloseSignals {
 public:
  CloseSignals();
  ~CloseSignals();
  CloseSignals(const CloseSignals&) = delete;
  CloseSignals& operator=(const CloseSignals&) = delete;

  // The descriptor to wait on; -1 when no pipe could be made (signals then keep their default).
  int fd() const { return readEnd_; }
  // True when a close arrived since the last call; empties the pipe.
  bool Take();
  // Asks for a close as a signal would. Async-signal-safe; any thread.
  void Request();

 private:
  int readEnd_ = -1;
  int writeEnd_ = -1;
  int previousWriteEnd_ = -1;
};

}  // namespace platform
