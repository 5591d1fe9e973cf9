// Waiting on several sockets at once, and a wake-up another thread can give such a wait.
#pragma once

#include <span>

#include "net/socket_handle.h"

namespace net {

// Waits until at least one of sockets has a datagram waiting (or has been rung, for a WakeUp's
// handle), or timeoutMs milliseconds have passed (-1: no limit). kNoSocket entries are passed
// over; with none left it only waits out the time. Returns true when something is readable,
// false when the time ran out or the system refused the wait. Never busy-waits.
bool WaitForReadable(std::span<const SocketHandle> sockets, int timeoutMs);

// Something WaitForReadable can watch beside sockets, which another thread makes readable: the
// mixing thread's idle wait ends through one, and so does a headless window's wait on a close.
class WakeUp {
 public:
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  // What to list among the sockets a wait watches; kNoSocket when the system gave none.
  SocketHandle Handle() const { return handle_; }
  // Makes Handle() readable until Take. Any thread; on POSIX also a signal handler.
  void Ring();
  // Empties it: Handle() stays unreadable until the next Ring. Returns whether it had been rung.
  bool Take();

 private:
  SocketHandle handle_ = kNoSocket;
};

}  // namespace net
