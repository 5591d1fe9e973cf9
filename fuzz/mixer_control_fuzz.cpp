// The mixer's control channel: each input is a run of up to 16 datagrams from the game server,
// sent over loopback to the real control socket (port 40050) and taken by HandleControl, as the
// main loop takes them. Every input starts from an empty player table and no game server.
//
// Joins name hosts that are looked up and welcomed, so the target refuses to run outside a
// network namespace of its own (tests/netns-run): there nothing leaves the machine, and the fixed
// ports it binds collide with nobody. What the mixer sends back on loopback is taken and must
// have the shapes it promises; after every datagram the player table must be consistent.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "mixer/control.h"
#include "mixer/log.h"
#include "mixer/player_table.h"
#include "net/wire.h"

namespace {

int sender = -1;         // the game server's socket, on 127.0.0.1
int gameServer = -1;     // port 40030: acknowledgements
int clientControl = -1;  // port 40040: welcomes, talk on and off, removed, for joins on loopback

void CheckTable() {
  int joined = 0;
  for (int slot = 0; slot < net::kSlotCount; ++slot) {
    const mixer::PlayerSlot& p = mixer::players[static_cast<size_t>(slot)];
    if (!mixer::IsJoined(slot)) {
      FUZZ_CHECK(p.number == -1 && p.port == 0 && !p.socket.IsOpen() && p.name[0] == '\0');
      continue;
    }
    ++joined;
    FUZZ_CHECK(p.number == slot);
    FUZZ_CHECK(p.port == net::GetPlayerPort(slot));
    FUZZ_CHECK(::strnlen(p.name, mixer::kNameSize) <= static_cast<size_t>(net::kMaxNameLength));
  }
  FUZZ_CHECK(mixer::clientCount.load() == joined);
}

void CheckReplies() {
  fuzz::Drain(gameServer, [](const fuzz::Bytes& ack) {
    FUZZ_CHECK(ack.size() == 2 && ack[0] == net::kMarker);
    FUZZ_CHECK(ack[1] <= net::control::kTalkOff || ack[1] == net::control::kAnnounce);
  });
  fuzz::Drain(clientControl, [](const fuzz::Bytes& message) {
    FUZZ_CHECK(message.size() >= 2 && message[0] == net::kMarker);
    if (message[1] == net::type::kWelcome) {
      FUZZ_CHECK(message.size() == net::kWelcomeSize);
      const int32_t port = net::ReadInt32LE(message.data(), 2);
      FUZZ_CHECK(port >= net::GetPlayerPort(0) && port < net::GetPlayerPort(net::kSlotCount));
    } else {
      FUZZ_CHECK(message.size() == net::kHeadSize);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!fuzz::InPrivateNetwork() || !fuzz::HostLookupsStayInside()) {
    std::fprintf(stderr,
                 "fuzz_mixer_control: run it under tests/netns-run, on a system that looks host "
                 "names up in files and DNS only: its joins name hosts that are looked up and "
                 "sent to\n");
    std::exit(1);
  }
  mixer::SetLogFile(std::fopen("/dev/null", "w"));
  sender = fuzz::BindLoopback(0);
  gameServer = fuzz::BindLoopback(net::kGameServerPort);
  clientControl = fuzz::BindLoopback(net::kClientControlPort);
  if (mixer::StartControl() < 0) {
    std::fprintf(stderr, "fuzz_mixer_control: cannot bind the control port\n");
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mixer::ResetPlayers();
  mixer::gameServerAddress.clear();
  FuzzedDataProvider input(data, size);
  for (const fuzz::Bytes& datagram : fuzz::SplitDatagrams(input, 16, fuzz::kMaxUdpPayload)) {
    fuzz::SendLoopback(sender, net::kMixerControlPort, datagram);
    fuzz::AwaitDatagram(mixer::controlSocket.Get());
    mixer::HandleControl();
    CheckTable();
    FUZZ_CHECK(mixer::gameServerAddress.empty() || mixer::gameServerAddress == "127.0.0.1");
  }
  CheckReplies();
  return 0;
}
