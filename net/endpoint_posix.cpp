// The endpoint calls that differ by system, on POSIX sockets (Linux): close-on-exec sockets,
// buffers raised past the system's ceiling where the right to is held, sends in batches, and
// the kernel's count of datagrams dropped on arrival.
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "endpoint_system.h"
#include "net/endpoint.h"

namespace net {
namespace {

int OpenDatagramSocket() {
  if (!StartSocketLayer()) return -1;
  return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// The errno of this thread's last failed bind, 0 when none has failed.
thread_local int bindFailure = 0;

}  // namespace

SocketHandle system::BindTo(uint32_t address, uint16_t port) {
  Socket bound(OpenDatagramSocket());
  if (!bound.IsOpen()) {
    bindFailure = errno;
    return -1;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  local.sin_port = htons(port);
  if (::bind(bound.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    bindFailure = errno;
    return -1;
  }
  return bound.Release();
}

int system::SendFrom(SocketHandle from, const in_addr& address, uint16_t port, const uint8_t* bytes,
                     int length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = address;
  to.sin_port = htons(port);
  return static_cast<int>(::sendto(from, bytes, static_cast<size_t>(length), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

namespace {

// Raises socket's buffer of option to room for bytes (see GetRoomFor; reported as 2 * bytes).
int RaiseBuffer(int socket, int option, int forcedOption, int64_t bytes) {
  if (socket < 0) return -1;
  const auto readSize = [socket, option] {
    int size = 0;
    socklen_t sizeLength = sizeof size;
    return ::getsockopt(socket, SOL_SOCKET, option, &size, &sizeLength) == 0 ? size : -1;
  };
  const int size = readSize();
  if (size < 0 || size / 2 >= bytes) return size;
  const int asked = static_cast<int>(std::min<int64_t>(bytes, INT_MAX / 2));
  // The forced option passes the system's ceiling but needs the right to; the plain one stops
  // at the ceiling.
  if (::setsockopt(socket, SOL_SOCKET, forcedOption, &asked, sizeof asked) != 0)
    ::setsockopt(socket, SOL_SOCKET, option, &asked, sizeof asked);
  return readSize();
}

// Set once the system has said it has no batch call; every send is then one call a datagram.
std::atomic<bool> batchCallMissing{false};

// Sends from the first of count prepared messages on: how many went, or -1 with errno when the
// first was refused.
int SendPrepared(int socket, mmsghdr* messages, unsigned count) {
  if (!batchCallMissing.load(std::memory_order_relaxed)) {
    const int sent = ::sendmmsg(socket, messages, count, 0);
    if (sent >= 0 || errno != ENOSYS) return sent;
    batchCallMissing = true;
  }
  return ::sendmsg(socket, &messages[0].msg_hdr, 0) >= 0 ? 1 : -1;
}

}  // namespace

bool StartSocketLayer() {
  return true;
}
void StopSocketLayer() {}

std::string DescribeBindFailure() {
  return bindFailure != 0 ? std::strerror(bindFailure) : std::string();
}

int SendDatagramsTo(std::span<const OutgoingDatagram> datagrams) {
  if (datagrams.empty()) return 0;
  const Socket fresh(system::BindTo(htonl(INADDR_ANY), 0));
  if (!fresh.IsOpen()) return 0;
  int64_t room = 0;
  for (const auto& d : datagrams) room += system::GetRoomFor(1, d.length);
  RaiseBuffer(fresh.Get(), SO_SNDBUF, SO_SNDBUFFORCE, room);

  std::array<mmsghdr, kDatagramsPerBatchCall> messages;
  std::array<iovec, kDatagramsPerBatchCall> pieces;
  std::array<sockaddr_in, kDatagramsPerBatchCall> targets;
  int sent = 0;
  size_t next = 0;
  while (next < datagrams.size()) {
    // A window of prepared messages, ending before any datagram that cannot be sent at all.
    unsigned count = 0;
    while (count < messages.size() && next + count < datagrams.size() &&
           datagrams[next + count].length >= 0) {
      const OutgoingDatagram& d = datagrams[next + count];
      targets[count] = sockaddr_in{};
      targets[count].sin_family = AF_INET;
      targets[count].sin_addr = d.address;
      targets[count].sin_port = htons(d.port);
      pieces[count] = {const_cast<uint8_t*>(d.bytes), static_cast<size_t>(d.length)};
      messages[count] = mmsghdr{};
      messages[count].msg_hdr.msg_name = &targets[count];
      messages[count].msg_hdr.msg_namelen = sizeof targets[count];
      messages[count].msg_hdr.msg_iov = &pieces[count];
      messages[count].msg_hdr.msg_iovlen = 1;
      ++count;
    }
    unsigned done = 0;
    while (done < count) {
      const int went = SendPrepared(fresh.Get(), messages.data() + done, count - done);
      if (went > 0) {
        done += static_cast<unsigned>(went);
        sent += went;
      } else if (went < 0 && errno == EINTR) {
        continue;
      } else {
        ++done;  // refused: this datagram alone is lost
      }
    }
    // Past the window, and past a datagram that ended it because it cannot be sent at all.
    next += count;
    if (next < datagrams.size() && datagrams[next].length < 0) ++next;
  }
  return sent;
}

void ReceiveInto(int socket, uint8_t* data, int dataSize, sockaddr_in& sender, int32_t& count) {
  std::memset(&sender, 0, sizeof sender);
  socklen_t senderSize = sizeof sender;
  // MSG_TRUNC reports the datagram's real length, so one larger than the data area is caught
  // instead of being taken as a full area of voice.
  const ssize_t got = ::recvfrom(socket, data, static_cast<size_t>(dataSize), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&sender), &senderSize);
  system::SettleReceived(data, dataSize, got, count);
}

int RaiseReceiveBuffer(int socket, int count, int size) {
  return RaiseBuffer(socket, SO_RCVBUF, SO_RCVBUFFORCE, system::GetRoomFor(count, size));
}

int64_t GetDroppedCount(int socket) {
  if (socket < 0) return -1;
  std::array<uint32_t, SK_MEMINFO_VARS> memory{};
  socklen_t length = sizeof memory;
  if (::getsockopt(socket, SOL_SOCKET, SO_MEMINFO, memory.data(), &length) != 0 ||
      length < sizeof(uint32_t) * (SK_MEMINFO_DROPS + 1)) {
    return -1;
  }
  return memory[SK_MEMINFO_DROPS];
}

bool IsReadable(int socket) {
  if (socket < 0) return false;
  pollfd p{socket, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void CloseSocket(int socket) {
  if (socket >= 0) ::close(socket);
}

}  // namespace net
