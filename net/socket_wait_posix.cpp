#include "net/socket_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

namespace net {

bool WaitForReadable(std::span<const SocketHandle> sockets, int timeoutMs) {
  // The mixing thread's wait lists every slot and its wake-up: that many need no allocation.
  std::array<pollfd, 128> onStack;
  std::vector<pollfd> onHeap;
  pollfd* watched = onStack.data();
  if (sockets.size() > onStack.size()) {
    onHeap.resize(sockets.size());
    watched = onHeap.data();
  }
  // poll passes over negative descriptors by itself.
  for (size_t i = 0; i < sockets.size(); ++i) watched[i] = {sockets[i], POLLIN, 0};
  return ::poll(watched, sockets.size(), timeoutMs) > 0;
}

WakeUp::WakeUp() : handle_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeUp::~WakeUp() {
  if (handle_ >= 0) ::close(handle_);
}

void WakeUp::Ring() {
  const uint64_t one = 1;
  if (handle_ >= 0) [[maybe_unused]]
    const ssize_t put = ::write(handle_, &one, sizeof one);
}

bool WakeUp::Take() {
  uint64_t rung = 0;
  return handle_ >= 0 && ::read(handle_, &rung, sizeof rung) == sizeof rung && rung > 0;
}

}  // namespace net
