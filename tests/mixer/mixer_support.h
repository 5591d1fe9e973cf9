// Helpers of the mixer's tests: a UDP listener standing in for the game server or a client, a
// wait for the mixer's control port, a capture of the mixer's log lines, and the control and
// voice datagrams a game server and a client send.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/voice_codec.h"
#include "mixer/log.h"

namespace mixertest {

using Bytes = std::vector<uint8_t>;

// A socket bound to address:port that takes datagrams with a time limit.
class Listener {
 public:
  Listener(const char* address, uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // So that TakeAddressed can tell where a datagram was sent, when bound to every address.
    const int on = 1;
    ::setsockopt(socket_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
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

  // The next datagram and the address it was sent to, or nothing when none came within ms.
  std::optional<std::pair<std::string, Bytes>> TakeAddressed(int ms = 2000) {
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    Bytes bytes(65536);
    iovec piece{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(socket_, &message, 0);
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(got));
    std::string to;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
      to = text;
    }
    return std::make_pair(to, std::move(bytes));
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

// Samples as a client encodes them for sending.
inline Bytes Encode(const Bytes& samples) {
  Bytes stream(static_cast<size_t>(codec::EncodedBufferSize(static_cast<int32_t>(samples.size()))));
  int32_t length = 0;
  codec::EncodeVoice(samples.data(), static_cast<int32_t>(samples.size()), stream.data(), length);
  stream.resize(static_cast<size_t>(length));
  return stream;
}

// The samples a voice stream decodes to.
inline Bytes Decode(const Bytes& stream) {
  Bytes samples(
      static_cast<size_t>(codec::DecodedSampleCount(static_cast<int32_t>(stream.size()))));
  int32_t count = 0;
  codec::DecodeVoice(stream.data(), static_cast<int32_t>(stream.size()), samples.data(), count);
  samples.resize(static_cast<size_t>(count));
  return samples;
}

// A voice datagram as a client sends it: the marker 1, the type 5, then the encoded voice.
inline Bytes VoiceDatagram(const Bytes& payload) {
  Bytes d(2 + payload.size());
  d[0] = 1;
  d[1] = 5;
  std::copy(payload.begin(), payload.end(), d.begin() + 2);
  return d;
}

}  // namespace mixertest
