// Ports, datagram layouts, message types and the endpoint primitives both programs use.
//
// Every datagram is IPv4 UDP to a fixed port. Datagrams between mixer and clients, and from the
// mixer to the game server, start with a two-byte head (marker 1, type); the game server's
// control datagrams start with the type. Body integers are 32-bit little-endian at unaligned
// offsets. Every send goes out through a fresh socket on an ephemeral port that lives for that
// one send, so nobody ever replies to a source port, only to the fixed ports below.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace net {

// Fixed ports.
inline constexpr uint16_t kMixerControlPort = 40050;   // control messages from the game server
inline constexpr uint16_t kGameServerPort = 40030;     // acknowledgements and shutdown notice
inline constexpr uint16_t kClientControlPort = 40040;  // welcome, talk on/off, removed
inline constexpr uint16_t kClientAudioPort = 40039;    // combined voice from the mixer
inline constexpr uint16_t kFirstPlayerPort = 40051;    // + slot number: a player's voice

inline constexpr int kSlotCount = 100;
inline constexpr uint16_t PlayerPort(int slot) {
  return static_cast<uint16_t>(kFirstPlayerPort + slot);
}

inline constexpr uint8_t kMarker = 1;

// Types of the game server's unmarked control datagrams (byte 0), sent to port 40050.
namespace control {
inline constexpr uint8_t kJoin = 0;
inline constexpr uint8_t kLeave = 1;
inline constexpr uint8_t kTalkOn = 2;
inline constexpr uint8_t kTalkOff = 3;
inline constexpr uint8_t kAnnounce = 153;
}  // namespace control

// Types of the marked datagrams (byte 1).
namespace type {
inline constexpr uint8_t kShutdown = 152;  // mixer to game server
inline constexpr uint8_t kWelcome = 1;     // mixer to client: int32 audio port at offset 2
inline constexpr uint8_t kTalkOn = 2;      // mixer to client
inline constexpr uint8_t kTalkOff = 3;     // mixer to client
inline constexpr uint8_t kRemoved = 153;   // mixer to client
inline constexpr uint8_t kVoice = 5;       // either way: the voice payload follows the head
}  // namespace type

inline constexpr int kHeadSize = 2;
inline constexpr int kWelcomeSize = 7;
inline constexpr int kSlotMessageSize = 5;  // leave, talk on, talk off: type + int32 slot

// Data areas of the received-datagram record, and the largest datagram a client sends.
inline constexpr int kClientDataSize = 30000;
inline constexpr int kMixerDataSize = 50000;
inline constexpr int kClientSendLimit = 30000;

// A join's name is at most this many characters (it is copied into a 50-byte string).
inline constexpr int kMaxNameLength = 49;
using Name = std::array<char, kMaxNameLength + 1>;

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

// The 32-bit little-endian value in bytes[offset..offset+3].
int32_t ReadInt32LE(const uint8_t* bytes, int offset);

// Stores value little-endian in the four bytes that begin one past position (a negative position
// counts as 0): the welcome is built with position 1, putting the port at bytes 2 to 5.
void StoreInt32LE(uint8_t* bytes, int position, int32_t value);

// Copies the name that starts at bytes[start] up to its NUL, or up to the end of the count
// received bytes when no NUL comes first, into name. Never reads at or past bytes[count].
// Returns the name's length, or -1 when it is longer than kMaxNameLength characters (such a name
// is refused, never cut: a cut host name would send the player's audio to another host) or when
// start lies outside the received bytes.
int CopyNameFrom(const uint8_t* bytes, int count, int start, Name& name);

// Dotted text of an IPv4 address, as the log lines and the mixer's window show it.
std::string DottedAddress(const in_addr& address);

}  // namespace net
