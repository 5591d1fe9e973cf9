#include "mixer/player_table.h"

#include <cstring>

#include "mixer/log.h"
#include "mixer/mixing_loop.h"

namespace mixer {

std::array<PlayerSlot, net::kSlotCount> players;
std::atomic<int32_t> clientCount{0};
std::mutex tableLock;

namespace {

void SendToClient(const char* name, uint8_t type) {
  const uint8_t message[net::kHeadSize] = {net::kMarker, type};
  net::SendDatagram(name, net::kClientControlPort, message, net::kHeadSize);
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
  // Before the first reset the table is static zeros, and socket 0 would name standard input.
  static bool resetBefore = false;
  std::unique_lock<std::mutex> lock(tableLock);
  EndMixingWait(lock);
  for (auto& p : players) {
    if (resetBefore) net::CloseSocket(p.socket);
    std::memset(p.name, 0, sizeof p.name);
    p.number = -1;
    p.port = 0;
    p.socket = -1;
    ClearTurn(p);
  }
  clientCount = 0;
  resetBefore = true;
}

void JoinPlayer(int slot, const char* name) {
  PlayerSlot& p = players[static_cast<size_t>(slot)];
  const bool rejoin = IsJoined(slot);
  const auto port = static_cast<uint16_t>(net::PlayerPort(slot));
  // Bound before the slot is published, so the mixing thread never sees a half-made slot. A
  // returning player keeps the socket it has.
  const int socket = rejoin && p.socket >= 0 ? p.socket : net::BindUdpPort(port);
  {
    std::lock_guard<std::mutex> lock(tableLock);
    p.number = slot;
    std::strncpy(p.name, name, kNameSize - 1);
    p.name[kNameSize - 1] = '\0';
    p.port = port;
    p.socket = socket;
    ClearTurn(p);
  }
  if (socket == -1) Log("cannot create player %d socket.\n", slot);
  Log("\n*Player %d at %s:%d joined the game (asked as %d).  Socket %d.\n", p.number, p.name,
      p.port, slot, p.socket);

  // The welcome names the port this slot listens on, so a client is never sent to a port where
  // another player's slot, or no slot at all, listens.
  uint8_t welcome[net::kWelcomeSize] = {};
  welcome[0] = net::kMarker;
  welcome[1] = net::type::kWelcome;
  net::StoreInt32LE(welcome, 1, p.port);
  net::SendDatagram(p.name, net::kClientControlPort, welcome, net::kWelcomeSize);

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
  SendToClient(p.name, net::type::kRemoved);
  {
    std::unique_lock<std::mutex> lock(tableLock);
    EndMixingWait(lock);
    std::memset(p.name, 0, sizeof p.name);
    net::CloseSocket(p.socket);
    p.socket = -1;
    p.number = -1;
    p.port = 0;
    ClearTurn(p);
    clientCount.fetch_sub(1);
  }
  WakeMixingThread();
}

void NotifyTalk(int slot, bool on) {
  Log(on ? "Chat: %d.\n" : "Stop chat: %d.\n", slot);
  // Only the main thread writes names, so reading this one needs no lock.
  SendToClient(players[static_cast<size_t>(slot)].name,
               on ? net::type::kTalkOn : net::type::kTalkOff);
}

void ClosePlayerSockets() {
  std::unique_lock<std::mutex> lock(tableLock);
  EndMixingWait(lock);
  for (auto& p : players) {
    net::CloseSocket(p.socket);
    p.socket = -1;
  }
}

}  // namespace mixer
