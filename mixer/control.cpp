/*
 * Runs the control channel. StartControl clears the player table, the announcer and the stranger
 * log, then binds the socket. HandleControl receives one datagram into a reused static record and
 * passes it to DispatchControl. DispatchControl drops anything from an untrusted sender, decodes
 * the type and hands joins, leaves and talk keys to the player table, then acknowledges. An
 * announce sets gameServerAddress before its acknowledgement is sent, so that acknowledgement
 * already goes to the new server. StopControl sends its notice while the socket layer is still up.
 */
#include "mixer/control.h"

#include <algorithm>
#include <vector>

#include "mixer/log.h"
#include "mixer/main_window.h"
#include "mixer/player_table.h"

namespace mixer {

net::Socket controlSocket;
std::string gameServerAddress;
std::optional<in_addr> trustedGameServer;

namespace {

// Slots arrive as signed int32, so negative values are refused along with those at or past
// kSlotCount.
bool IsInSlotRange(int32_t slot) {
  return slot >= 0 && slot < net::kSlotCount;
}

void SendToGameServer(uint8_t type) {
  // The acknowledgement is only the head: the marker, the type, and zeros in any further head
  // bytes.
  const uint8_t message[net::kHeadSize] = {net::kMarker, type};
  net::SendDatagram(gameServerAddress.c_str(), net::kGameServerPort, message, net::kHeadSize);
}

// Strangers already logged this run, at most kLoggedStrangers.
std::vector<uint32_t> loggedStrangers;

// True when the datagram may be handled; logs a stranger the first time it is seen.
bool IsTrustedSender(const sockaddr_in& sender) {
  // With no trusted address every sender passes; with one, only that exact IPv4 address does.
  if (!trustedGameServer || sender.sin_addr.s_addr == trustedGameServer->s_addr) return true;
  const uint32_t stranger = sender.sin_addr.s_addr;
  // The cap is tested before the search, so a full list costs no lookup and never grows.
  if (loggedStrangers.size() < static_cast<size_t>(kLoggedStrangers) &&
      std::find(loggedStrangers.begin(), loggedStrangers.end(), stranger) ==
          loggedStrangers.end()) {
    loggedStrangers.push_back(stranger);
    Log("Ignored control from %s.\n", net::FormatDottedAddress(sender.sin_addr).c_str());
  }
  return false;
}

}  // namespace

net::SocketHandle StartControl() {
  ResetPlayers();
  gameServerAddress.clear();
  loggedStrangers.clear();
  controlSocket = net::Socket(net::BindUdpPort(net::kMixerControlPort));
  net::RaiseReceiveBuffer(controlSocket.Get(), kQueuedControlMessages, net::kFieldSpan);
  return controlSocket.Get();
}

int64_t CountControlDrops() {
  // A negative count from GetDroppedCount is reported as 0.
  return std::max<int64_t>(net::GetDroppedCount(controlSocket.Get()), 0);
}

void HandleControl() {
  // One record for the whole run: it is 50 KB and only the main thread receives here.
  static net::MixerDatagram record;
  net::ReceiveDatagram(controlSocket.Get(), record);
  DispatchControl(record);
}

void DispatchControl(const net::MixerDatagram& record) {
  // The sender is checked before data[0] is read, so a stranger's datagram is never decoded.
  if (record.count < 0 || !IsTrustedSender(record.sender)) return;
  const uint8_t type = record.data[0];
  switch (type) {
    case net::control::kJoin: {
      net::Name name;
      const int length = net::CopyNameFrom(record.data, record.count, 1, name);
      if (length < 0) return;
      // The name's NUL sits at offset 1 + length, so the slot follows it: for the name "Ann", the
      // NUL is at 4 and the slot at 5.
      const int32_t slot = net::ReadInt32LE(record.data, length + 2);
      if (!IsInSlotRange(slot)) return;
      JoinPlayer(slot, name.data());
      break;
    }
    // These three types share one layout, an int32 slot at offset 1.
    case net::control::kLeave:
    case net::control::kTalkOn:
    case net::control::kTalkOff: {
      const int32_t slot = net::ReadInt32LE(record.data, 1);
      if (!IsInSlotRange(slot)) return;
      if (type == net::control::kLeave) {
        LeavePlayer(slot);
      } else {
        NotifyTalk(slot, type == net::control::kTalkOn);
      }
      break;
    }
    case net::control::kAnnounce:
      // The game server's address comes from the datagram's source, not from its payload.
      gameServerAddress = net::FormatDottedAddress(record.sender.sin_addr);
      Log("Server IP: %s\n", gameServerAddress.c_str());
      break;
    default:
      return;
  }
  // Reached only by handled messages, after their effect has run.
  SendToGameServer(type);
  // Skipped when there is no main window.
  if (type == net::control::kAnnounce && mainWindow != nullptr) mainWindow->InvalidateMainWindow();
}

void StopControl() {
  SendToGameServer(net::type::kShutdown);
  controlSocket.Close();
  net::StopSocketLayer();
}

}  // namespace mixer
