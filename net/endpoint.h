// The endpoint primitives: bind, send and receive datagrams of the layouts in wire.h.
//
// Every send goes out through a fresh socket on an ephemeral port that lives for that one send,
// so nobody ever replies to a source port, only to the fixed ports of wire.h.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "net/wire.h"

namespace net {

// One received datagram. count is what the receive returned, -1 when it failed; then the data
// area is all zero. Beyond count the data area is zero too, so a short message reads zeros for
// its missing bytes.
template <int DataSize>
struct ReceivedDatagram {
  sockaddr_in sender;
  int32_t count;
  uint8_t data[DataSize];
};
using ClientDatagram = ReceivedDatagram<kClientDataSize>;
using MixerDatagram = ReceivedDatagram<kMixerDataSize>;

// The socket layer needs no start on this system; kept so the lazy-start shape of the callers
// stays readable. Both always succeed.
bool StartSocketLayer();
void StopSocketLayer();

// A datagram socket bound to port on every local address, or -1. When the process was told to
// serve a single local address (SetBindAddress), that address is used instead of every one.
int BindUdpPort(uint16_t port);

// The local address BindUdpPort binds to: empty (the default) means every address. Lets several
// clients share one machine on 127.0.0.2, 127.0.0.3, ... Returns false for an unparsable address.
bool SetBindAddress(const std::string& dottedAddress);

// Resolves a destination name: one with a letter is looked up as a host name (first IPv4
// address), anything else is parsed as dotted decimal. False for an empty name, a dotted name
// that does not parse, or a host name that does not resolve.
bool ResolveHost(const char* host, in_addr& address);

// Sends one datagram to host:port from a fresh socket on an ephemeral port, closed on every
// path. Returns the bytes sent or -1; nothing is sent when the name does not resolve. Safe to
// call from several threads at once.
int SendDatagram(const char* host, uint16_t port, const uint8_t* bytes, int length);

// The client's send: the same, but a client datagram is at most kClientSendLimit bytes, and a
// longer one is not sent at all rather than cut.
int SendClientDatagram(const char* host, uint16_t port, const uint8_t* bytes, int length);

// One blocking receive into record, for a socket the caller has just found readable. The data
// area is zeroed first. A datagram larger than the data area is a failed receive (count -1).
void ReceiveInto(int socket, uint8_t* data, int dataSize, sockaddr_in& sender, int32_t& count);

template <int DataSize>
void ReceiveDatagram(int socket, ReceivedDatagram<DataSize>& record) {
  ReceiveInto(socket, record.data, DataSize, record.sender, record.count);
}

// True when socket has a datagram waiting (a zero-timeout readiness test). False for -1.
bool IsReadable(int socket);

void CloseSocket(int socket);

// Dotted text of an IPv4 address, as the log lines and the mixer's window show it.
std::string DottedAddress(const in_addr& address);

}  // namespace net
