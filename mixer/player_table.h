// The mixer's player table: 100 fixed slots, one for every slot number the game server may
// report, and the count of joined players.
//
// Threads: the main thread joins, leaves and notifies (one control message at a time); the
// mixing thread receives into and sends from the same slots. tableLock guards every slot field
// but the two sample buffers: the main thread holds it while it changes a slot, the mixing thread
// while it receives and builds a turn's mixes, so it never polls a socket that is being closed
// (on this system a closed descriptor number is soon reused by another socket). The sample
// buffers are the mixing thread's alone, so it may encode from them without the lock.
//
// Nobody sends or looks up a name while holding tableLock: a join resolves the player's name
// before it takes the lock, and the mixing thread sends a turn's voice after releasing it, to the
// addresses it copied under it. So a join, a leave or an acknowledgement never waits for a send.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "net/endpoint.h"

namespace mixer {

inline constexpr int kNameSize = 256;
// Samples a slot buffer holds: the mixer's received-datagram data area.
inline constexpr int kSampleBufferSize = net::kMixerDataSize;

struct PlayerSlot {
  // The player's host (dotted IPv4 or host name) as the join gave it, for the log. Empty while
  // the slot is free.
  char name[kNameSize];
  // name's IPv4 address, looked up once at join: every datagram for the player goes there. Empty
  // while the slot is free and when the name did not resolve; nothing is sent to such a player.
  std::optional<in_addr> address;
  // The slot's own number while joined, -1 while free.
  int32_t number;
  // The audio port the slot's socket is bound to (40051 + slot); 0 while free.
  int32_t port;
  // -1 when a voice datagram from this player was taken in the current mixing turn, else 0.
  int32_t hasAudio;
  // Decoded samples in inBuffer, and combined samples in outBuffer, for the current turn. Only
  // the first inLength and outLength samples are meaningful; the rest is left from earlier turns.
  int32_t inLength;
  int32_t outLength;
  // Written and read by the mixing thread only (by a test's own thread when no mixing thread
  // runs), with or without tableLock.
  uint8_t inBuffer[kSampleBufferSize];
  uint8_t outBuffer[kSampleBufferSize];
  // The socket bound to port, on which this player's voice arrives; none while free or when the
  // bind failed. The table owns it.
  net::Socket socket;
};

// Static storage for the whole run. Slot fields other than the sample buffers are changed only
// under tableLock.
extern std::array<PlayerSlot, net::kSlotCount> players;
// Joined slots. Always equals the number of slots whose number is not -1.
extern std::atomic<int32_t> clientCount;
extern std::mutex tableLock;

// When true (--strict-voice), a player's port takes voice only from the address the join
// resolved; datagrams from anywhere else, and all of them for a player whose name did not
// resolve, are dropped. False by default: whatever reaches the port is the player's voice. Set
// before the mixing thread starts.
extern std::atomic<bool> strictVoice;

// True while a player holds the slot. slot must be 0..99.
bool IsJoined(int slot);

// Empties every slot (name and address cleared, number -1, no socket, counts 0) and sets
// clientCount to 0. Run once at start-up before the control port is bound; a socket a slot still
// holds (only possible when a test runs the mixer twice in one process) is closed. Main thread.
void ResetPlayers();

// A player joins slot (0..99, checked by the caller) from host name (NUL-terminated, at most
// 49 characters). Resolves name (net::ResolveHost) once, here, before the table is locked; binds
// the slot's port 40051 + slot, prints the join line and welcomes the client at its address,
// port 40040, with that port. Every later datagram for the player goes to the same address, even
// when the name later resolves elsewhere or not at all.
//
// A join for a slot that is already joined is taken as the player coming back, perhaps from a
// new address: name and address are replaced, the slot keeps its socket (a failed one is bound
// again), the welcome is sent again and the player is not counted twice. Main thread.
void JoinPlayer(int slot, const char* name);

// The player of slot (0..99) left: tells its client "removed", closes the slot's socket and
// frees the slot. A leave for a free slot changes nothing and sends nothing. Main thread.
void LeavePlayer(int slot);

// Prints the chat line and tells the player's client at its address, port 40040, to start (on)
// or stop sending voice. No slot field changes. Main thread.
void NotifyTalk(int slot, bool on);

// Closes the sockets of every slot (players still joined at shutdown); the slots stay joined.
// Only after the mixing thread has ended. Main thread.
void ClosePlayerSockets();

// Voice datagrams, each as large as the mixer takes, that a player's socket keeps room for while
// the mixing thread has not taken them: 16 s of a client's chunks at one a quarter second, or
// about a third of a second of junk at 1,000 datagrams a second, so that a mixing thread kept
// off a busy processor that long loses no voice. A turn takes one from each socket.
inline constexpr int kQueuedVoiceDatagrams = 64;

// Datagrams the system dropped on arrival at the players' sockets, full, since ResetPlayers:
// those of sockets closed since, and those of the sockets open now so far. Main thread.
int64_t CountPlayerDrops();

}  // namespace mixer
