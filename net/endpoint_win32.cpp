// The endpoint primitives on Winsock 2. The socket layer's start and stop are real here
// (WSAStartup, WSACleanup), a datagram larger than the receiving area fails with WSAEMSGSIZE and
// is consumed, and the system does not tell what it dropped on arrival.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

#include "net/endpoint.h"

namespace net {
namespace {

// Written once at start-up, before any socket is bound; read by whoever binds.
std::atomic<uint32_t> bindAddress{htonl(INADDR_ANY)};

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

SocketHandle BindTo(uint32_t address, uint16_t port) {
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

// What a datagram is given room for beyond its bytes, as on POSIX: Winsock counts little more
// than the bytes, so this errs on the generous side.
constexpr int64_t kDatagramOverhead = 1024;

int64_t GetRoomFor(int count, int size) {
  return std::max(count, 0) * (std::max<int64_t>(size, 0) + kDatagramOverhead);
}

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

int SendFrom(SocketHandle from, const in_addr& address, uint16_t port, const uint8_t* bytes,
             int length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = address;
  to.sin_port = htons(port);
  const int sent = ::sendto(AsSystem(from), reinterpret_cast<const char*>(bytes), length, 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == SOCKET_ERROR ? -1 : sent;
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

bool SetBindAddress(const std::string& dottedAddress) {
  if (dottedAddress.empty()) {
    bindAddress = htonl(INADDR_ANY);
    return true;
  }
  in_addr address{};
  if (::inet_pton(AF_INET, dottedAddress.c_str(), &address) != 1) return false;
  bindAddress = address.s_addr;
  return true;
}

SocketHandle BindUdpPort(uint16_t port) {
  return BindTo(bindAddress.load(), port);
}

std::string GetBindAddress() {
  in_addr address{};
  address.s_addr = bindAddress.load();
  return FormatDottedAddress(address);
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

bool ResolveHost(const char* host, in_addr& address) {
  if (host == nullptr || host[0] == '\0') return false;
  const bool hasLetter = std::any_of(host, host + std::strlen(host),
                                     [](unsigned char c) { return std::isalpha(c) != 0; });
  if (!hasLetter) {
    const unsigned long parsed = ::inet_addr(host);
    if (parsed == INADDR_NONE) return false;
    address.s_addr = parsed;
    return true;
  }
  // The name service goes through the socket layer too.
  if (!StartSocketLayer()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

int SendDatagramTo(const in_addr& address, uint16_t port, const uint8_t* bytes, int length) {
  if (length < 0) return -1;
  const Socket fresh(BindTo(htonl(INADDR_ANY), 0));
  if (!fresh.IsOpen()) return -1;
  return SendFrom(fresh.Get(), address, port, bytes, length);
}

// Winsock has no call that sends several datagrams at once: the batch is one send each, from one
// fresh socket, which keeps what the batch promises (order, one source port, a refused datagram
// lost alone).
int SendDatagramsTo(std::span<const OutgoingDatagram> datagrams) {
  if (datagrams.empty()) return 0;
  const Socket fresh(BindTo(htonl(INADDR_ANY), 0));
  if (!fresh.IsOpen()) return 0;
  int64_t room = 0;
  for (const auto& d : datagrams) room += GetRoomFor(1, d.length);
  RaiseBuffer(fresh.Get(), SO_SNDBUF, room);
  int sent = 0;
  for (const auto& d : datagrams) {
    if (d.length >= 0 && SendFrom(fresh.Get(), d.address, d.port, d.bytes, d.length) >= 0) ++sent;
  }
  return sent;
}

int SendDatagram(const char* host, uint16_t port, const uint8_t* bytes, int length) {
  in_addr address{};
  if (!ResolveHost(host, address)) return -1;
  return SendDatagramTo(address, port, bytes, length);
}

int SendClientDatagram(const char* host, uint16_t port, const uint8_t* bytes, int length) {
  if (length > kClientSendLimit) return -1;
  return SendDatagram(host, port, bytes, length);
}

void ReceiveInto(SocketHandle socket, uint8_t* data, int dataSize, sockaddr_in& sender,
                 int32_t& count) {
  std::memset(&sender, 0, sizeof sender);
  int senderSize = sizeof sender;
  // A datagram larger than the area fails with WSAEMSGSIZE and is gone from the socket, so it
  // is never taken as a full area of voice.
  const int got = ::recvfrom(AsSystem(socket), reinterpret_cast<char*>(data), dataSize, 0,
                             reinterpret_cast<sockaddr*>(&sender), &senderSize);
  const bool failed = got == SOCKET_ERROR || got > dataSize;
  count = failed ? -1 : static_cast<int32_t>(got);
  // Only what a reader can see is cleared (see ReceivedDatagram).
  const int clearFrom = failed ? 0 : count;
  const int clearTo = std::min(dataSize, kFieldSpan);
  if (clearFrom < clearTo)
    std::memset(data + clearFrom, 0, static_cast<size_t>(clearTo - clearFrom));
}

int RaiseReceiveBuffer(SocketHandle socket, int count, int size) {
  return RaiseBuffer(socket, SO_RCVBUF, GetRoomFor(count, size));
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

std::string FormatDottedAddress(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace net
