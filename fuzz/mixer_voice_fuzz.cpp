// The mixer's voice path: three players joined on loopback; each input is up to three datagrams,
// one for each player's port (40051 + slot), sent over loopback and taken by one mixing turn as
// the mixing thread takes it (ReceiveAll, then MixAndSend). The combined voice the turn sends
// back to the players' audio port must be one voice datagram for each player, as long as the
// longest voice heard, whenever anybody was heard.
//
// The players' ports are fixed, so the target runs in a network namespace of its own
// (tests/netns-run), as the tests that bind them do.
#include <algorithm>

#include "codec/voice_codec.h"
#include "fuzz/fuzz_support.h"
#include "mixer/log.h"
#include "mixer/mixing_loop.h"
#include "mixer/player_table.h"
#include "net/wire.h"

namespace {

constexpr int kPlayers = 3;
int sender = -1;    // the players' clients, on 127.0.0.1
int listener = -1;  // port 40039: the combined voice

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!fuzz::InPrivateNetwork()) {
    std::fprintf(stderr, "fuzz_mixer_voice: run it under tests/netns-run (it binds fixed ports)\n");
    std::exit(1);
  }
  mixer::SetLogFile(std::fopen("/dev/null", "w"));
  sender = fuzz::BindLoopback(0);
  listener = fuzz::BindLoopback(net::kClientAudioPort);
  mixer::ResetPlayers();
  for (int slot = 0; slot < kPlayers; ++slot) {
    mixer::JoinPlayer(slot, "127.0.0.1");
    if (!mixer::players[static_cast<size_t>(slot)].socket.IsOpen()) {
      std::fprintf(stderr, "fuzz_mixer_voice: cannot bind player %d's port\n", slot);
      std::exit(1);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto datagrams = fuzz::SplitDatagrams(input, kPlayers, fuzz::kMaxUdpPayload);
  int32_t longest = 0;  // samples in the longest voice heard
  for (const fuzz::Bytes& d : datagrams) {
    const auto payload = static_cast<int32_t>(d.size()) - net::kHeadSize;
    if (payload >= 0 && payload <= mixer::kMaxPayloadSize && d[0] == net::kMarker &&
        d[1] == net::type::kVoice)
      longest = std::max(longest, codec::DecodedSampleCount(payload));
  }
  for (size_t slot = 0; slot < datagrams.size(); ++slot) {
    fuzz::SendLoopback(sender, net::GetPlayerPort(static_cast<int>(slot)), datagrams[slot]);
    fuzz::AwaitDatagram(mixer::players[slot].socket.Get());
  }
  {
    std::lock_guard<std::mutex> lock(mixer::tableLock);
    FUZZ_CHECK(mixer::ReceiveAll() == !datagrams.empty());
  }
  mixer::MixAndSend();
  int mixes = 0;
  fuzz::Drain(listener, [&](const fuzz::Bytes& mix) {
    ++mixes;
    FUZZ_CHECK(mix.size() ==
               static_cast<size_t>(net::kHeadSize + codec::EncodedBufferSize(longest) - 1));
    FUZZ_CHECK(mix[0] == net::kMarker && mix[1] == net::type::kVoice);
  });
  FUZZ_CHECK(mixes == (longest > 0 ? kPlayers : 0));
  for (int slot = 0; slot < kPlayers; ++slot) {
    const mixer::PlayerSlot& p = mixer::players[static_cast<size_t>(slot)];
    FUZZ_CHECK(p.hasAudio == 0 && p.inLength == 0 && p.outLength == 0);
  }
  return 0;
}
