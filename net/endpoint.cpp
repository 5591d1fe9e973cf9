// The endpoint calls that are the same on every system, over the few that are not
// (endpoint_system.h).
#include "net/endpoint.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "endpoint_system.h"

namespace net {
namespace {

// Written once at start-up, before any socket is bound; read by whoever binds.
std::atomic<uint32_t> bindAddress{htonl(INADDR_ANY)};

constexpr int64_t kDatagramOverhead = 1024;

}  // namespace

namespace system {

void SettleReceived(uint8_t* data, int dataSize, int64_t got, int32_t& count) {
  const bool failed = got < 0 || got > dataSize;
  count = failed ? -1 : static_cast<int32_t>(got);
  // Only what a reader can see is cleared (see ReceivedDatagram): clearing the whole area before
  // every receive cost the mixer more than the receive itself.
  const int clearFrom = failed ? 0 : count;
  const int clearTo = std::min(dataSize, kFieldSpan);
  if (clearFrom < clearTo)
    std::memset(data + clearFrom, 0, static_cast<size_t>(clearTo - clearFrom));
}

int64_t GetRoomFor(int count, int size) {
  return std::max(count, 0) * (std::max<int64_t>(size, 0) + kDatagramOverhead);
}

}  // namespace system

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
  return system::BindTo(bindAddress.load(), port);
}

std::string GetBindAddress() {
  in_addr address{};
  address.s_addr = bindAddress.load();
  return FormatDottedAddress(address);
}

bool ResolveHost(const char* host, in_addr& address) {
  if (host == nullptr || host[0] == '\0') return false;
  const bool hasLetter = std::any_of(host, host + std::strlen(host),
                                     [](unsigned char c) { return std::isalpha(c) != 0; });
  if (!hasLetter) {
    const auto parsed = ::inet_addr(host);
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
  const Socket fresh(system::BindTo(htonl(INADDR_ANY), 0));
  if (!fresh.IsOpen()) return -1;
  return system::SendFrom(fresh.Get(), address, port, bytes, length);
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

std::string FormatDottedAddress(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace net
