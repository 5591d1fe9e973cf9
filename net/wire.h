// Ports, datagram layouts and message types both programs use, and the helpers that read and
// write their fields. No sockets here: endpoint.h sends and receives.
//
// Every datagram is IPv4 UDP to a fixed port. Datagrams between mixer and clients, and from the
// mixer to the game server, start with a two-byte head (marker 1, type); the game server's
// control datagrams start with the type. Body integers are 32-bit little-endian at unaligned
// offsets.
#pragma once

#include <array>
#include <cstdint>

namespace net {

// Fixed ports.
inline constexpr uint16_t kMixerControlPort = 40050;   // control messages from the game server
inline constexpr uint16_t kGameServerPort = 40030;     // acknowledgements and shutdown notice
inline constexpr uint16_t kClientControlPort = 40040;  // welcome, talk on/off, removed
inline constexpr uint16_t kClientAudioPort = 40039;    // combined voice from the mixer
inline constexpr uint16_t kFirstPlayerPort = 40051;    // + slot number: a player's voice

inline constexpr int kSlotCount = 100;
// The port on which the mixer takes the voice of the player in slot (0..99).
inline constexpr uint16_t GetPlayerPort(int slot) {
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

// Every field of every message lies within a datagram's first kFieldSpan bytes: the furthest is
// a join's slot number after a name of kMaxNameLength characters and its NUL (bytes 51 to 54).
// Beyond it only voice payloads run on, and they are read up to the received count.
inline constexpr int kFieldSpan = 1 + kMaxNameLength + 1 + 4;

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

}  // namespace net
