// The endpoint primitives on Winsock 2. The socket layer's start and stop are real here
// (WSAStartup, WSACleanup), a datagram larger than the receiving area fails with WSAEMSGSIZE and
// is consumed, and the system does not tell what it dropped on arrival.
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "endpoint_system.h"
#include "net/endpoint.h"

namespace net {
namespace {

std::mutex layerLock;
bool layerStarted = false;

SOCKET AsSystem(SocketHandle socket) {
  return static_cast<SOCKET>(socket);
}

SocketHandle OpenDatagramSocket() {
  if (!StartSocketLayer()) return kNoSocket;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return kNoSocket;
  // Not inherited by programs this one starts, as a POSIX socket made with SOCK_CLOEXEC.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

// The Winsock error of this thread's last failed bind, 0 when none has failed. Taken at once:
// closing the socket may set another.
thread_local int bindFailure = 0;

}  // namespace

SocketHandle system::BindTo(uint32_t address, uint16_t port) {
  Socket bound(OpenDatagramSocket());
  if (!bound.IsOpen()) {
    bindFailure = ::WSAGetLastError();
    return kNoSocket;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  local.sin_port = htons(port);
  if (::bind(AsSystem(bound.Get()), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    bindFailure = ::WSAGetLastError();
    return kNoSocket;
  }
  return bound.Release();
}

int system::SendFrom(SocketHandle from, const in_addr& address, uint16_t port, const uint8_t* bytes,
                     int length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = address;
  to.sin_port = htons(port);
  const int sent = ::sendto(AsSystem(from), reinterpret_cast<const char*>(bytes), length, 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == SOCKET_ERROR ? -1 : sent;
}

namespace {

// Raises socket's buffer of option to at least bytes. Winsock takes the size asked for, without
// a ceiling, and reports it as asked.
int RaiseBuffer(SocketHandle socket, int option, int64_t bytes) {
  if (socket == kNoSocket) return -1;
  const auto readSize = [socket, option] {
    int size = 0;
    int sizeLength = sizeof size;
    return ::getsockopt(AsSystem(socket), SOL_SOCKET, option, reinterpret_cast<char*>(&size),
                        &sizeLength) == 0
               ? size
               : -1;
  };
  const int size = readSize();
  if (size < 0 || size >= bytes) return size;
  const int asked = static_cast<int>(std::min<int64_t>(bytes, INT_MAX));
  ::setsockopt(AsSystem(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&asked),
               sizeof asked);
  return readSize();
}

}  // namespace

bool StartSocketLayer() {
  const std::lock_guard<std::mutex> lock(layerLock);
  if (layerStarted) return true;
  WSADATA data;
  layerStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  return layerStarted;
}

void StopSocketLayer() {
  const std::lock_guard<std::mutex> lock(layerLock);
  if (!layerStarted) return;
  ::WSACleanup();
  layerStarted = false;
}

std::string DescribeBindFailure() {
  if (bindFailure == 0) return {};
  char text[512] = {};
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(bindFailure), 0, text, sizeof text, nullptr);
  std::string said(text, length);
  // The system's text ends with a line break, which the caller's line already has.
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' '))
    said.pop_back();
  if (said.empty()) said = "Winsock error " + std::to_string(bindFailure);
  return said;
}

// Winsock has no call that sends several datagrams at once: the batch is one send each, from one
// fresh socket, which keeps what the batch promises (order, one source port, a refused datagram
// lost alone).
int SendDatagramsTo(std::span<const OutgoingDatagram> datagrams) {
  if (datagrams.empty()) return 0;
  const Socket fresh(system::BindTo(htonl(INADDR_ANY), 0));
  if (!fresh.IsOpen()) return 0;
  int64_t room = 0;
  for (const auto& d : datagrams) room += system::GetRoomFor(1, d.length);
  RaiseBuffer(fresh.Get(), SO_SNDBUF, room);
  int sent = 0;
  for (const auto& d : datagrams) {
    if (d.length >= 0 && system::SendFrom(fresh.Get(), d.address, d.port, d.bytes, d.length) >= 0)
      ++sent;
  }
  return sent;
}

void ReceiveInto(SocketHandle socket, uint8_t* data, int dataSize, sockaddr_in& sender,
                 int32_t& count) {
  std::memset(&sender, 0, sizeof sender);
  int senderSize = sizeof sender;
  // A datagram larger than the area fails with WSAEMSGSIZE and is gone from the socket, so it
  // is never taken as a full area of voice.
  const int got = ::recvfrom(AsSystem(socket), reinterpret_cast<char*>(data), dataSize, 0,
                             reinterpret_cast<sockaddr*>(&sender), &senderSize);
  system::SettleReceived(data, dataSize, got == SOCKET_ERROR ? -1 : got, count);
}

int RaiseReceiveBuffer(SocketHandle socket, int count, int size) {
  return RaiseBuffer(socket, SO_RCVBUF, system::GetRoomFor(count, size));
}

// Winsock keeps no count of datagrams dropped for a full buffer.
int64_t GetDroppedCount(SocketHandle /*socket*/) {
  return -1;
}

bool IsReadable(SocketHandle socket) {
  if (socket == kNoSocket) return false;
  WSAPOLLFD p{AsSystem(socket), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, 0) > 0 && (p.revents & POLLRDNORM) != 0;
}

void CloseSocket(SocketHandle socket) {
  if (socket != kNoSocket) ::closesocket(AsSystem(socket));
}

}  // namespace net
