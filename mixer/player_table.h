// The mixer's player table: 100 fixed slots, one for every slot number the game server may
// report, and the count of joined players.
//
// Threads: the main thread joins, leaves and notifies (one control message at a time); the
// mixing thread receives into and sends from the same slots. tableLock serialises the two: the
// main thread holds it while it changes a slot, the mixing thread for each whole turn. So the
// mixing thread never polls a socket that is being closed (on this system a closed descriptor
// number is soon reused by another socket) nor reads a name while it is rewritten.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/endpoint.h"

namespace mixer {

inline constexpr int kNameSize = 256;
// Samples a slot buffer holds: the mixer's received-datagram data area.
inline constexpr int kSampleBufferSize = net::kMixerDataSize;

struct PlayerSlot {
  // The player's host (dotted IPv4 or host name); every datagram for the player goes there.
  // Empty while the slot is free.
  char name[kNameSize];
  // The slot's own number while joined, -1 while free.
  int32_t number;
  // The audio port the slot's socket is bound to (40051 + slot); 0 while free.
  int32_t port;
  // -1 when a voice datagram from this player was taken in the current mixing turn, else 0.
  int32_t hasAudio;
  // Decoded samples in inBuffer, and combined samples in outBuffer, for the current turn.
  int32_t inLength;
  int32_t outLength;
  uint8_t inBuffer[kSampleBufferSize];
  uint8_t outBuffer[kSampleBufferSize];
  // The socket bound to port, on which this player's voice arrives; -1 when free or when the
  // bind failed. The table owns it.
  int socket;
};

// Static storage for the whole run. Slot fields are changed only under tableLock.
extern std::array<PlayerSlot, net::kSlotCount> players;
// Joined slots. Always equals the number of slots whose number is not -1.
extern std::atomic<int32_t> clientCount;
extern std::mutex tableLock;

// True while a player holds the slot. slot must be 0..99.
bool IsJoined(int slot);

// Empties every slot (name cleared, number -1, no socket, counts 0) and sets clientCount to 0.
// Run once at start-up before the control port is bound; a socket a slot still holds (only
// possible when a test runs the mixer twice in one process) is closed. Main thread.
void ResetPlayers();

// A player joins slot (0..99, checked by the caller) from host name (NUL-terminated, at most
// 49 characters). Binds the slot's port 40051 + slot, prints the join line and welcomes the
// client at name:40040 with that port.
//
// A join for a slot that is already joined is taken as the player coming back, perhaps from a
// new address: the name is replaced, the slot keeps its socket (a failed one is bound again),
// the welcome is sent again and the player is not counted twice. Main thread.
void JoinPlayer(int slot, const char* name);

// The player of slot (0..99) left: tells its client "removed", closes the slot's socket and
// frees the slot. A leave for a free slot changes nothing and sends nothing. Main thread.
void LeavePlayer(int slot);

// Prints the chat line and tells the player's client at name:40040 to start (on) or stop
// sending voice. No slot field changes. Main thread.
void NotifyTalk(int slot, bool on);

// Closes the sockets of every slot (players still joined at shutdown); the slots stay joined.
// Only after the mixing thread has ended. Main thread.
void ClosePlayerSockets();

}  // namespace mixer
