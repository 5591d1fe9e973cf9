#include "mixer/player_table.h"

#include <algorithm>
#include <cstring>

#include "mixer/log.h"
#include "mixer/mixing_loop.h"

namespace mixer {

std::array<PlayerSlot, net::kSlotCount> players;
std::atomic<int32_t> clientCount{0};
std::mutex tableLock;
std::atomic<bool> strictVoice{false};

namespace {

// Sends to the player's client control port. Only the main thread writes a slot's address, so
// reading it here, on the main thread, needs no lock.
void SendToClient(const PlayerSlot& p, const uint8_t* message, int length) {
  if (p.address) net::SendDatagramTo(*p.address, net::kClientControlPort, message, length);
}

void SendToClient(const PlayerSlot& p, uint8_t type) {
  const uint8_t message[net::kHeadSize] = {net::kMarker, type};
  SendToClient(p, message, net::kHeadSize);
}

std::optional<in_addr> ResolvePlayer(const char* name) {
  in_addr address{};
  if (!net::ResolveHost(name, address)) return std::nullopt;
  return address;
}

// Drops counted on player sockets already closed. Main thread.
int64_t closedSocketDrops = 0;

// Every player socket is closed here, so what the system dropped on it is counted first.
void CloseSlotSocket(PlayerSlot& p) {
  closedSocketDrops += std::max<int64_t>(net::GetDroppedCount(p.socket.Get()), 0);
  p.socket.Close();
}

void ClearTurn(PlayerSlot& p) {
  p.hasAudio = 0;
  p.inLength = 0;
  p.outLength = 0;
}

}  // namespace

bool IsJoined(int slot) {
  return players[static_cast<size_t>(slot)].number >= 0;
}

void ResetPlayers() {
  std::unique_lock<std::mutex> lock(tableLock);
  EndMixingWait(lock);
  for (auto& p : players) {
    p.socket.Close();
    std::memset(p.name, 0, sizeof p.name);
    p.address.reset();
    p.number = -1;
    p.port = 0;
    ClearTurn(p);
  }
  clientCount = 0;
  closedSocketDrops = 0;
}

void JoinPlayer(int slot, const char* name) {
  PlayerSlot& p = players[static_cast<size_t>(slot)];
  const bool rejoin = IsJoined(slot);
  const auto port = net::GetPlayerPort(slot);
  // Looked up here, once, and never by the mixing thread: a slow name service holds up this
  // join only, never a turn, and a turn never holds up a join.
  const std::optional<in_addr> address = ResolvePlayer(name);
  // Bound before the slot is published, so the mixing thread never sees a half-made slot. A
  // returning player keeps the socket it has.
  const bool keepSocket = rejoin && p.socket.IsOpen();
  net::Socket bound(keepSocket ? -1 : net::BindUdpPort(port));
  net::RaiseReceiveBuffer(bound.Get(), kQueuedVoiceDatagrams, net::kHeadSize + kMaxPayloadSize);
  {
    std::lock_guard<std::mutex> lock(tableLock);
    p.number = slot;
    std::strncpy(p.name, name, kNameSize - 1);
    p.name[kNameSize - 1] = '\0';
    p.address = address;
    p.port = port;
    if (!keepSocket) p.socket = std::move(bound);
    ClearTurn(p);
  }
  if (!p.socket.IsOpen()) Log("cannot create player %d socket.\n", slot);
  Log("\n*Player %d at %s:%d joined the game (asked as %d).  Socket %d.\n", p.number, p.name,
      p.port, slot, static_cast<int>(p.socket.Get()));

  // The welcome names the port this slot listens on, so a client is never sent to a port where
  // another player's slot, or no slot at all, listens.
  uint8_t welcome[net::kWelcomeSize] = {};
  welcome[0] = net::kMarker;
  welcome[1] = net::type::kWelcome;
  net::StoreInt32LE(welcome, 1, p.port);
  SendToClient(p, welcome, net::kWelcomeSize);

  if (!rejoin) {
    {
      std::lock_guard<std::mutex> lock(tableLock);
      clientCount.fetch_add(1);
    }
    WakeMixingThread();
  }
  Log("Number of clients: %d\n", clientCount.load());
}

void LeavePlayer(int slot) {
  if (!IsJoined(slot)) return;
  PlayerSlot& p = players[static_cast<size_t>(slot)];
  SendToClient(p, net::type::kRemoved);
  {
    std::unique_lock<std::mutex> lock(tableLock);
    EndMixingWait(lock);
    std::memset(p.name, 0, sizeof p.name);
    p.address.reset();
    CloseSlotSocket(p);
    p.number = -1;
    p.port = 0;
    ClearTurn(p);
    clientCount.fetch_sub(1);
  }
  WakeMixingThread();
  Log("Player %d left the game.\n", slot);
}

void NotifyTalk(int slot, bool on) {
  Log(on ? "Chat: %d.\n" : "Stop chat: %d.\n", slot);
  SendToClient(players[static_cast<size_t>(slot)], on ? net::type::kTalkOn : net::type::kTalkOff);
}

void ClosePlayerSockets() {
  std::unique_lock<std::mutex> lock(tableLock);
  EndMixingWait(lock);
  for (auto& p : players) CloseSlotSocket(p);
}

int64_t CountPlayerDrops() {
  int64_t drops = closedSocketDrops;
  for (const auto& p : players) drops += std::max<int64_t>(net::GetDroppedCount(p.socket.Get()), 0);
  return drops;
}

}  // namespace mixer
