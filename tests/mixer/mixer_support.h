// Helpers of the mixer's tests: a UDP listener standing in for the game server or a client, a
// wait for the mixer's control port, and a capture of the mixer's log lines.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mixer/log.h"

namespace mixertest {

using Bytes = std::vector<uint8_t>;

// A socket bound to address:port that takes datagrams with a time limit.
class Listener {
 public:
  Listener(const char* address, uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &local.sin_addr);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(socket_);
      socket_ = -1;
    }
  }
  ~Listener() {
    if (socket_ >= 0) ::close(socket_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return socket_ >= 0; }

  // The next datagram, or nothing when none came within ms.
  std::optional<Bytes> Take(int ms = 2000) {
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    Bytes bytes(65536);
    const ssize_t got = ::recv(socket_, bytes.data(), bytes.size(), 0);
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(got));
    return bytes;
  }

  // True when nothing arrives within ms.
  bool Quiet(int ms = 150) { return !Take(ms).has_value(); }

 private:
  int socket_ = -1;
};

// Sends bytes to address:port from a fresh socket, leaving from the local address from.
inline void SendTo(uint16_t port, const Bytes& bytes, const char* address = "127.0.0.1",
                   const char* from = "127.0.0.1") {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(s);
}

// Waits up to ms for a socket of this network namespace to be bound to UDP port, on any address.
// Reads /proc/net/udp instead of trying to bind the port, which could take it from a mixer about
// to bind it. Once the mixer holds its control port, a datagram sent there waits for it, so one
// announce is enough: retrying until one is answered can get two answers on a slow machine.
inline bool WaitUntilPortBound(uint16_t port, int ms = 10000) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string entry, local;
      fields >> entry >> local;
      if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Collects what the mixer logs while it lives; Take returns the lines logged since the last Take.
class LogCapture {
 public:
  LogCapture() {
    file_ = ::open_memstream(&buffer_, &size_);
    mixer::SetLogFile(file_);
  }
  ~LogCapture() {
    mixer::SetLogFile(nullptr);
    std::fclose(file_);
    std::free(buffer_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Take() {
    std::fflush(file_);
    std::string all(buffer_, size_);
    std::string fresh = all.substr(taken_);
    taken_ = all.size();
    return fresh;
  }

 private:
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
  size_t taken_ = 0;
};

// A join message: type 0, the name, its NUL, then the slot number.
inline Bytes JoinMessage(const std::string& name, int32_t slot) {
  Bytes b(1 + name.size() + 1 + 4, 0);
  std::copy(name.begin(), name.end(), b.begin() + 1);
  for (size_t i = 0; i < 4; ++i) {
    b[name.size() + 2 + i] = static_cast<uint8_t>(static_cast<uint32_t>(slot) >> (8 * i));
  }
  return b;
}

// A leave (1), talk on (2) or talk off (3) message for slot.
inline Bytes SlotMessage(uint8_t type, int32_t slot) {
  Bytes b{type};
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(slot) >> (8 * i)));
  return b;
}

}  // namespace mixertest
