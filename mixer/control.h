// The mixer's control channel: UDP port 40050, on which the game server announces itself and
// reports joins, leaves and talk-key presses. Every handled message is acknowledged to the game
// server's port 40030 with marker 1 and the message's type. All routines run on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/endpoint.h"

namespace mixer {

// Bound to port 40050 by StartControl; holds no socket before, after StopControl, or when the
// bind failed.
extern net::Socket controlSocket;
// Dotted address of the latest announcer; empty before the first announce. Destination of every
// acknowledgement and of the shutdown notice. Main thread only.
extern std::string gameServerAddress;
// The only address control datagrams are taken from (--game-server), resolved once at start;
// empty (the default) takes them from any sender. Set before StartControl. Main thread only.
extern std::optional<in_addr> trustedGameServer;

// Distinct strangers whose dropped control datagrams are logged ("Ignored control from
// 127.0.0.9.", once per address); those past this many are dropped without a word, so a flood of
// forged source addresses neither grows the list nor floods the log.
inline constexpr int kLoggedStrangers = 256;

// Resets the player table, then binds port 40050 with room for kQueuedControlMessages. Returns
// controlSocket's socket, -1 when the port cannot be bound. gameServerAddress starts empty.
net::SocketHandle StartControl();

// Receives one datagram from controlSocket, which the caller has found readable, and handles
// it with DispatchControl.
void HandleControl();

// Handles one received control datagram. Its first byte is the type (no marker):
//   0 join (name from offset 1 up to its NUL, then the int32 slot), 1 leave, 2 talk on,
//   3 talk off (int32 slot at offset 1), 153 announce (the sender becomes the game server).
// A join, leave or talk message for a slot outside 0..99, a join whose name is longer than 49
// characters, any other type and a failed receive (count -1) are dropped without a word.
// Everything else is acknowledged after it has run. While trustedGameServer is set, a datagram
// from any other address is dropped before it is read, with no acknowledgement.
void DispatchControl(const net::MixerDatagram& record);

// Control messages the control socket keeps room for while the main thread has not taken them:
// a join and a talk-key press from every slot at once.
inline constexpr int kQueuedControlMessages = 2 * net::kSlotCount;

// Datagrams the system dropped on arrival at controlSocket, full, so far; 0 when none is held.
int64_t CountControlDrops();

// Sends the shutdown notice (marker 1, type 152) to the game server at port 40030, closes
// controlSocket and stops the socket layer.
void StopControl();

}  // namespace mixer
