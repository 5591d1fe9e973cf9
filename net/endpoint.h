// The endpoint primitives: bind, send and receive datagrams of the layouts in wire.h.
//
// Every send goes out through a fresh socket on an ephemeral port that lives for that one send
// (or that one batch), so nobody ever replies to a source port, only to the fixed ports of wire.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "net/socket_handle.h"
#include "net/wire.h"

namespace net {

// One received datagram. count is what the receive returned, -1 when it failed.
//
// Past count the data area reads zero up to kFieldSpan, so a short message reads zeros for the
// fields it lacks, and a failed receive matches no message. Further on, the area keeps whatever
// it held before: only voice payloads reach that far, and they are read up to count. A receive
// therefore clears at most kFieldSpan bytes, however large the area (50,000 bytes in the mixer).
template <int DataSize>
struct ReceivedDatagram {
  sockaddr_in sender;
  int32_t count;
  uint8_t data[DataSize];
};
using ClientDatagram = ReceivedDatagram<kClientDataSize>;
using MixerDatagram = ReceivedDatagram<kMixerDataSize>;

// Closes socket; -1 is let be.
void CloseSocket(SocketHandle socket);

// Owns one socket and closes it when it goes, so no path can leak it; -1 holds none. Close lets
// the owner close it earlier, at the point its order of steps calls for: the mixer closes its
// sockets in a fixed order at shutdown, and a closed handle closes nothing more when it goes.
// Moving hands the socket on. Not locked: the owner guards it as it guards its other fields.
class Socket {
 public:
  Socket() = default;
  explicit Socket(SocketHandle socket) : socket_(socket) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : socket_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      socket_ = other.Release();
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // The socket for the calls below, -1 when none is held.
  SocketHandle Get() const { return socket_; }
  bool IsOpen() const { return socket_ >= 0; }
  // Gives the socket up without closing it; the handle holds none afterwards.
  SocketHandle Release() { return std::exchange(socket_, kNoSocket); }
  void Close() { CloseSocket(Release()); }

 private:
  SocketHandle socket_ = kNoSocket;
};

// The system's socket layer. Winsock must be started before the first socket and stopped once
// the program is done with sockets (WSAStartup, WSACleanup); POSIX sockets need neither, and
// there both do nothing. Start is lazy: every socket made here starts the layer if it is not
// running, so only a program's last step needs to call Stop, which invalidates every socket the
// layer made. Both are safe from several threads; Start returns false when the layer cannot start.
bool StartSocketLayer();
void StopSocketLayer();

// A datagram socket bound to port on every local address, or -1. When the process was told to
// serve a single local address (SetBindAddress), that address is used instead of every one.
SocketHandle BindUdpPort(uint16_t port);

// The local address BindUdpPort binds to: empty (the default) means every address. Lets several
// clients share one machine on 127.0.0.2, 127.0.0.3, ... Returns false for an unparsable address.
bool SetBindAddress(const std::string& dottedAddress);

// The dotted text of the address BindUdpPort binds to, 0.0.0.0 for every address.
std::string GetBindAddress();

// The system's own words for why the last BindUdpPort on this thread failed (for instance
// "Address already in use"); empty when it has not failed.
std::string DescribeBindFailure();

// Resolves a destination name: one with a letter is looked up as a host name (first IPv4
// address), anything else is parsed as dotted decimal. False for an empty name, a dotted name
// that does not parse, or a host name that does not resolve.
bool ResolveHost(const char* host, in_addr& address);

// Sends one datagram to address:port from a fresh socket on an ephemeral port, closed on every
// path. Returns the bytes sent or -1. No name is looked up, so a caller that resolved its
// destination beforehand never waits on a name service here. Safe to call from several threads
// at once.
int SendDatagramTo(const in_addr& address, uint16_t port, const uint8_t* bytes, int length);

// One datagram of a batch: length bytes from bytes, for address:port.
struct OutgoingDatagram {
  in_addr address;
  uint16_t port;
  const uint8_t* bytes;
  int length;
};

// Datagrams a batch hands the system in one call; a longer batch takes a call for each this many.
inline constexpr int kDatagramsPerBatchCall = 128;

// Sends datagrams in their order, each to its own address and port, from one fresh socket on an
// ephemeral port, closed on every path: the same datagrams SendDatagramTo would send one by one,
// with one system call for up to kDatagramsPerBatchCall of them instead of four for each. The
// socket's send buffer is first made to hold the whole batch, so no datagram waits for the
// others' bytes to leave. A datagram the system refuses (a negative length counts as refused) is
// lost alone: the send goes on with the next one, and a call that sends only part of what it was
// given goes on from where it stopped. Returns how many were sent. Safe from several threads.
int SendDatagramsTo(std::span<const OutgoingDatagram> datagrams);

// The same to a host named as ResolveHost takes it, looked up on this call. Returns -1 and sends
// nothing when the name does not resolve.
int SendDatagram(const char* host, uint16_t port, const uint8_t* bytes, int length);

// The client's send: the same, but a client datagram is at most kClientSendLimit bytes, and a
// longer one is not sent at all rather than cut.
int SendClientDatagram(const char* host, uint16_t port, const uint8_t* bytes, int length);

// One blocking receive into data, for a socket the caller has just found readable. Clears what
// ReceivedDatagram promises: the bytes from count (0 after a failure) up to kFieldSpan, or up to
// dataSize when that is smaller. A datagram larger than the data area is a failed receive (count
// -1) and is consumed.
void ReceiveInto(SocketHandle socket, uint8_t* data, int dataSize, sockaddr_in& sender,
                 int32_t& count);

template <int DataSize>
void ReceiveDatagram(SocketHandle socket, ReceivedDatagram<DataSize>& record) {
  ReceiveInto(socket, record.data, DataSize, record.sender, record.count);
}

// Makes socket's receive buffer room enough for count datagrams of up to size bytes each, with
// the memory the system takes beside each one. Goes past the system's ceiling where the process
// is allowed to (as root is); never makes the buffer smaller. Returns the buffer's size afterwards
// as the system reports it, -1 for no socket.
int RaiseReceiveBuffer(SocketHandle socket, int count, int size);

// Datagrams the system has dropped on arrival at socket since it was made because its receive
// buffer was full, or -1 when that cannot be had (no socket, or a system that does not tell).
int64_t GetDroppedCount(SocketHandle socket);

// True when socket has a datagram waiting (a zero-timeout readiness test). False for -1.
bool IsReadable(SocketHandle socket);

// Dotted text of an IPv4 address, as the log lines and the mixer's window show it.
std::string FormatDottedAddress(const in_addr& address);
}  // namespace net
