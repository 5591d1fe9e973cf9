// The wait is WSAPoll; the wake-up a datagram socket on the loopback address that rings by
// sending itself one byte, since Winsock waits only on sockets.
#include "net/socket_wait.h"

#include <array>
#include <vector>

namespace net {

bool WaitForReadable(std::span<const SocketHandle> sockets, int timeoutMs) {
  std::array<WSAPOLLFD, 128> onStack;
  std::vector<WSAPOLLFD> onHeap;
  WSAPOLLFD* watched = onStack.data();
  if (sockets.size() > onStack.size()) {
    onHeap.resize(sockets.size());
    watched = onHeap.data();
  }
  ULONG count = 0;
  for (const SocketHandle s : sockets) {
    if (s != kNoSocket) watched[count++] = {static_cast<SOCKET>(s), POLLRDNORM, 0};
  }
  if (count == 0) {
    // WSAPoll refuses an empty list; the wait still takes its time.
    ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return false;
  }
  return ::WSAPoll(watched, count, timeoutMs) > 0;
}

// Takes a Winsock reference of its own, so the socket outlives a StopSocketLayer: a wake-up is
// often a static that lives as long as the process.
WakeUp::WakeUp() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  u_long nonBlocking = 1;
  if (s == INVALID_SOCKET ||
      ::bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) == SOCKET_ERROR ||
      ::ioctlsocket(s, FIONBIO, &nonBlocking) == SOCKET_ERROR) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    ::WSACleanup();
    return;
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  handle_ = static_cast<SocketHandle>(s);
}

WakeUp::~WakeUp() {
  if (handle_ == kNoSocket) return;
  ::closesocket(static_cast<SOCKET>(handle_));
  ::WSACleanup();
}

void WakeUp::Ring() {
  if (handle_ == kNoSocket) return;
  const auto s = static_cast<SOCKET>(handle_);
  sockaddr_in self{};
  int length = sizeof self;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) != 0) return;
  const char byte = 1;
  ::sendto(s, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&self), length);
}

bool WakeUp::Take() {
  if (handle_ == kNoSocket) return false;
  bool rung = false;
  char bytes[16];
  while (::recv(static_cast<SOCKET>(handle_), bytes, sizeof bytes, 0) >= 0) rung = true;
  return rung;
}

}  // namespace net
