#include "net/endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

namespace net {
namespace {

// Written once at start-up, before any socket is bound; read by whoever binds.
std::atomic<in_addr_t> bindAddress{htonl(INADDR_ANY)};

int OpenDatagramSocket() {
  if (!StartSocketLayer()) return -1;
  return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

int BindTo(in_addr_t address, uint16_t port) {
  Socket bound(OpenDatagramSocket());
  if (!bound.IsOpen()) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  local.sin_port = htons(port);
  if (::bind(bound.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return -1;
  return bound.Release();
}

}  // namespace

bool StartSocketLayer() {
  return true;
}
void StopSocketLayer() {}

bool SetBindAddress(const std::string& dottedAddress) {
  in_addr address{};
  if (dottedAddress.empty()) {
    bindAddress = htonl(INADDR_ANY);
    return true;
  }
  if (::inet_pton(AF_INET, dottedAddress.c_str(), &address) != 1) return false;
  bindAddress = address.s_addr;
  return true;
}

int BindUdpPort(uint16_t port) {
  return BindTo(bindAddress.load(), port);
}

bool ResolveHost(const char* host, in_addr& address) {
  if (host == nullptr || host[0] == '\0') return false;
  const bool hasLetter = std::any_of(host, host + std::strlen(host),
                                     [](unsigned char c) { return std::isalpha(c) != 0; });
  if (!hasLetter) {
    const in_addr_t parsed = ::inet_addr(host);
    if (parsed == INADDR_NONE) return false;
    address.s_addr = parsed;
    return true;
  }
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
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = address;
  to.sin_port = htons(port);
  return static_cast<int>(::sendto(fresh.Get(), bytes, static_cast<size_t>(length), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to));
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

void ReceiveInto(int socket, uint8_t* data, int dataSize, sockaddr_in& sender, int32_t& count) {
  std::memset(&sender, 0, sizeof sender);
  socklen_t senderSize = sizeof sender;
  // MSG_TRUNC reports the datagram's real length, so one larger than the data area is caught
  // instead of being taken as a full area of voice.
  const ssize_t got = ::recvfrom(socket, data, static_cast<size_t>(dataSize), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&sender), &senderSize);
  const bool failed = got < 0 || got > dataSize;
  count = failed ? -1 : static_cast<int32_t>(got);
  // Only what a reader can see is cleared (see ReceivedDatagram): clearing the whole area before
  // every receive cost the mixer more than the receive itself.
  const int clearFrom = failed ? 0 : count;
  const int clearTo = std::min(dataSize, kFieldSpan);
  if (clearFrom < clearTo)
    std::memset(data + clearFrom, 0, static_cast<size_t>(clearTo - clearFrom));
}

bool IsReadable(int socket) {
  if (socket < 0) return false;
  pollfd p{socket, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void CloseSocket(int socket) {
  if (socket >= 0) ::close(socket);
}

std::string FormatDottedAddress(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace net
