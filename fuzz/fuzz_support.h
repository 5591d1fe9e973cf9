// What the fuzz targets share: a check that fails a run with the input that broke it, one input
// split into several datagrams, and loopback sockets that carry them to the routine under test
// the way the network would.
#pragma once

#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A property the routine under test promises. A broken one aborts, so libFuzzer keeps the input
// as a crash like any sanitizer finding.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// The largest UDP payload IPv4 carries.
inline constexpr size_t kMaxUdpPayload = 65507;

// Splits an input into at most maxCount datagrams of at most maxSize bytes each. A backslash
// followed by anything but a backslash ends a datagram; two backslashes are one (libFuzzer's own
// splitting, so its mutations move datagram boundaries as easily as bytes).
inline std::vector<Bytes> SplitDatagrams(FuzzedDataProvider& input, size_t maxCount,
                                         size_t maxSize) {
  std::vector<Bytes> datagrams;
  while (input.remaining_bytes() > 0 && datagrams.size() < maxCount) {
    const std::string piece = input.ConsumeRandomLengthString(maxSize);
    datagrams.emplace_back(piece.begin(), piece.end());
  }
  return datagrams;
}

// A UDP socket bound to 127.0.0.1:port (0: an ephemeral port), or the run stops: a target that
// cannot set up its state has nothing to fuzz.
inline int BindLoopback(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::fprintf(stderr, "fuzz: cannot bind 127.0.0.1:%u\n", port);
    std::exit(1);
  }
  return s;
}

inline uint16_t LocalPort(int socket) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size);
  return ntohs(local.sin_port);
}

// Sends bytes from socket (bound to 127.0.0.1) to 127.0.0.1:port.
inline void SendLoopback(int socket, uint16_t port, const Bytes& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(bytes.size())) {
    std::perror("fuzz: loopback send");
    std::abort();
  }
}

// Waits until socket has a datagram: one sent over loopback is there at once, so a long wait
// means it was lost, and the run stops rather than fuzz a routine that got nothing.
inline void AwaitDatagram(int socket) {
  pollfd p{socket, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) {
    std::fprintf(stderr, "fuzz: a loopback datagram did not arrive\n");
    std::abort();
  }
}

// Takes every datagram waiting on socket, handing each to check.
template <typename Check>
void Drain(int socket, Check check) {
  Bytes bytes(kMaxUdpPayload);
  for (;;) {
    const ssize_t got = ::recv(socket, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (got < 0) return;
    check(Bytes(bytes.begin(), bytes.begin() + got));
  }
}

// True when the only network interface up is loopback, as in a namespace of tests/netns-run. A
// target whose input names hosts runs only there, so nothing it sends or looks up leaves the
// machine.
inline bool InPrivateNetwork() {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return false;
  bool onlyLoopback = true;
  for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    if ((a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_LOOPBACK) == 0) onlyLoopback = false;
  }
  ::freeifaddrs(all);
  return onlyLoopback;
}

// True when host names are looked up only in /etc/hosts and by DNS, which a private network
// namespace cuts off. Other sources (a local resolver service, multicast DNS) are reached through
// the file system and would take the lookups out of the namespace.
inline bool HostLookupsStayInside() {
  std::FILE* file = std::fopen("/etc/nsswitch.conf", "r");
  if (file == nullptr) return true;  // the C library's default: files, then DNS
  bool inside = true;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text(line);
    text = text.substr(0, text.find('#'));
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.compare(0, colon, "hosts") != 0) continue;
    size_t at = colon + 1;
    while ((at = text.find_first_not_of(" \t\n", at)) != std::string::npos) {
      const size_t stop = text.find_first_of(" \t\n", at);
      const std::string source = text.substr(at, stop - at);
      if (source != "files" && source != "dns") inside = false;
      at = stop;
    }
  }
  std::fclose(file);
  return inside;
}

}  // namespace fuzz
