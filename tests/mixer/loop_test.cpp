// The mixing loop over real loopback sockets: turns run by hand on this thread, then the mixing
// thread itself running beside joins, leaves and voice.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "codec/voice_codec.h"
#include "mixer/mixing_loop.h"
#include "mixer/player_table.h"
#include "tests/mixer/mixer_support.h"

namespace {

using mixertest::Bytes;
using mixertest::Decode;
using mixertest::Encode;
using mixertest::Listener;
using mixertest::VoiceDatagram;

// Deterministic speech-like samples.
Bytes Samples(int count, uint32_t seed) {
  Bytes s(static_cast<size_t>(count));
  for (auto& b : s) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(96 + (seed >> 16) % 64);
  }
  return s;
}

// What a listener receives for these decoded blocks heard in one turn, in slot order.
Bytes ExpectedMix(const std::vector<Bytes>& blocks) {
  Bytes mix;
  for (const auto& block : blocks) {
    if (block.size() > mix.size()) mix.resize(block.size());
    std::copy(block.begin(), block.end(), mix.begin());
  }
  return VoiceDatagram(Encode(mix));
}

std::string Host(int slot) {
  return "127.0.0." + std::to_string(slot + 1);
}

class MixingTurns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { codec::InitVoiceCodec(); }
  void SetUp() override { mixer::ResetPlayers(); }
  void TearDown() override {
    mixer::strictVoice = false;
    mixer::ResetPlayers();
  }

  // Joins slot from 127.0.0.(slot + 1), whose audio port 40039 the returned listener holds.
  std::unique_ptr<Listener> Join(int slot) {
    auto listener = std::make_unique<Listener>(Host(slot).c_str(), 40039);
    EXPECT_TRUE(listener->ok());
    mixer::JoinPlayer(slot, Host(slot).c_str());
    return listener;
  }

  // Sends a datagram to slot's port and waits until the slot's socket has it.
  void Speak(int slot, const Bytes& datagram, const char* from = "127.0.0.1") {
    mixertest::SendTo(static_cast<uint16_t>(40051 + slot), datagram, "127.0.0.1", from);
    pollfd p{mixer::players[slot].socket.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
  }

  bool Turn() {
    const bool took = mixer::ReceiveAll();
    mixer::MixAndSend();
    return took;
  }

  mixertest::LogCapture log_;
};

TEST_F(MixingTurns, ChunkGoesBackReencodedToEveryPlayer) {
  auto a = Join(0);
  auto b = Join(1);
  const Bytes payload = Encode(Samples(11024, 1));
  ASSERT_EQ(payload.size(), 1722u);
  Speak(0, VoiceDatagram(payload));

  ASSERT_TRUE(mixer::ReceiveAll());
  EXPECT_EQ(mixer::players[0].inLength, 11024);
  EXPECT_EQ(mixer::players[0].hasAudio, -1);
  mixer::MixAndSend();
  const Bytes expected = ExpectedMix({Decode(payload)});
  ASSERT_EQ(expected.size(), 1724u);
  EXPECT_EQ(a->Take(), expected) << "the speaker hears itself";
  EXPECT_EQ(b->Take(), expected);
  for (int slot : {0, 1}) {
    EXPECT_EQ(mixer::players[slot].hasAudio, 0);
    EXPECT_EQ(mixer::players[slot].inLength, 0);
    EXPECT_EQ(mixer::players[slot].outLength, 0);
  }
}

TEST_F(MixingTurns, TwoSpeakersInOneTurnGiveTheHigherSlotFirst) {
  auto a = Join(0);
  auto b = Join(1);
  auto c = Join(2);
  const Bytes longer = Encode(Samples(4000, 2));
  const Bytes shorter = Encode(Samples(1600, 3));
  Speak(0, VoiceDatagram(longer));
  Speak(1, VoiceDatagram(shorter));
  Turn();
  const Bytes expected = ExpectedMix({Decode(longer), Decode(shorter)});
  for (auto* listener : {a.get(), b.get(), c.get()}) EXPECT_EQ(listener->Take(), expected);
}

TEST_F(MixingTurns, QueuedDatagramsGoOnePerTurn) {
  auto a = Join(0);
  std::vector<Bytes> payloads;
  for (uint32_t i = 0; i < 3; ++i) {
    payloads.push_back(Encode(Samples(1000 + 4 * static_cast<int>(i), 10 + i)));
    Speak(0, VoiceDatagram(payloads.back()));
  }
  for (const auto& payload : payloads) {
    ASSERT_TRUE(Turn());
    EXPECT_EQ(a->Take(), ExpectedMix({Decode(payload)}));
    EXPECT_TRUE(a->Quiet(0));
  }
  EXPECT_FALSE(Turn());
  EXPECT_TRUE(a->Quiet());
}

TEST_F(MixingTurns, NothingHeardSendsNothing) {
  EXPECT_FALSE(Turn()) << "no players";
  auto a = Join(0);
  EXPECT_FALSE(Turn());
  Speak(0, {1, 5});  // empty voice: heard, but no samples to send
  EXPECT_TRUE(Turn());
  EXPECT_TRUE(a->Quiet());
}

TEST_F(MixingTurns, OnlyMarkedVoiceThatFitsIsTaken) {
  auto a = Join(0);
  struct Row {
    const char* what;
    Bytes datagram;
  };
  const Bytes biggest = Samples(7812, 5);  // decodes to exactly 50,000 samples
  const std::vector<Row> dropped = {
      {"talk on type", {1, 2, 9, 9, 9, 9}},
      {"no marker", {0, 5, 9, 9, 9, 9}},
      {"payload one byte too long", VoiceDatagram(Samples(7813, 6))},
  };
  for (const auto& row : dropped) {
    Speak(0, row.datagram);
    EXPECT_TRUE(Turn()) << row.what;
    EXPECT_TRUE(a->Quiet()) << row.what;
  }
  Speak(0, VoiceDatagram(biggest));
  ASSERT_TRUE(mixer::ReceiveAll());
  EXPECT_EQ(mixer::players[0].inLength, 50000);
  mixer::MixAndSend();
  EXPECT_EQ(a->Take(), ExpectedMix({Decode(biggest)}));
}

// A turn at every slot, taken on one socket bound to every address: one datagram for each
// listener, in ascending slot order, each sent to the address its player joined from, all with
// the same bytes.
// Slot 0 joined from 127.0.0.1; 127.0.0.9 is a stranger sending to its port.
TEST_F(MixingTurns, StrictVoiceTakesOnlyThePlayersOwnAddress) {
  struct Row {
    bool strict;
    const char* from;
    bool heard;
  };
  auto a = Join(0);
  const Bytes payload = Encode(Samples(1600, 4));
  for (const Row& row : {Row{false, "127.0.0.9", true}, Row{true, "127.0.0.1", true},
                         Row{true, "127.0.0.9", false}}) {
    SCOPED_TRACE(std::string(row.strict ? "strict, from " : "open, from ") + row.from);
    mixer::strictVoice = row.strict;
    Speak(0, VoiceDatagram(payload), row.from);
    EXPECT_TRUE(Turn()) << "the datagram is taken off the socket either way";
    if (row.heard) {
      EXPECT_EQ(a->Take(), ExpectedMix({Decode(payload)}));
    } else {
      EXPECT_TRUE(a->Quiet());
    }
  }
}

TEST_F(MixingTurns, FullTurnGoesToEveryListenerInSlotOrder) {
  Listener everyone("0.0.0.0", 40039);
  ASSERT_TRUE(everyone.ok());
  for (int slot = net::kSlotCount - 1; slot >= 0; --slot)
    mixer::JoinPlayer(slot, Host(slot).c_str());
  const Bytes low = Encode(Samples(800, 20));
  const Bytes high = Encode(Samples(400, 21));
  Speak(3, VoiceDatagram(low));
  Speak(90, VoiceDatagram(high));
  ASSERT_TRUE(Turn());
  const Bytes expected = ExpectedMix({Decode(low), Decode(high)});
  for (int slot = 0; slot < net::kSlotCount; ++slot) {
    const auto got = everyone.TakeAddressed();
    ASSERT_TRUE(got) << slot;
    EXPECT_EQ(got->first, Host(slot));
    EXPECT_EQ(got->second, expected) << slot;
  }
  EXPECT_TRUE(everyone.Quiet());
  EXPECT_EQ(mixer::refusedMixes, 0);
}

// What a player's socket drops while the mixing thread does not take its voice is counted, and
// still counted once the player has left and the socket is gone.
TEST_F(MixingTurns, DropsOnPlayerSocketsAreCountedPastTheirClose) {
  auto a = Join(0);
  EXPECT_EQ(mixer::CountPlayerDrops(), 0);
  const Bytes biggest = VoiceDatagram(Bytes(mixer::kMaxPayloadSize, 0x5A));
  const int sent = 10 * mixer::kQueuedVoiceDatagrams;
  for (int i = 0; i < sent; ++i) mixertest::SendTo(40051, biggest);
  int taken = 0;
  while (Turn()) {
    ASSERT_TRUE(a->Take());
    ++taken;
  }
  EXPECT_GE(taken, mixer::kQueuedVoiceDatagrams) << "the socket kept less than it has room for";
  EXPECT_EQ(mixer::CountPlayerDrops(), sent - taken);
  mixer::LeavePlayer(0);
  EXPECT_EQ(mixer::CountPlayerDrops(), sent - taken);
}

// Slots need not be given in order, nor be the lowest ones: every joined slot is served.
TEST_F(MixingTurns, ScatteredSlotsAreAllServed) {
  auto a = Join(3);
  auto b = Join(7);
  ASSERT_EQ(mixer::clientCount, 2);
  const Bytes payload = Encode(Samples(800, 7));
  Speak(7, VoiceDatagram(payload));
  Turn();
  EXPECT_EQ(a->Take(), ExpectedMix({Decode(payload)}));
  EXPECT_EQ(b->Take(), ExpectedMix({Decode(payload)}));
}

TEST_F(MixingTurns, PlayerWithoutSocketStillHearsTheOthers) {
  Listener squatter("0.0.0.0", 40052);
  auto a = Join(0);
  auto b = Join(1);
  ASSERT_FALSE(mixer::players[1].socket.IsOpen());
  const Bytes payload = Encode(Samples(400, 8));
  Speak(0, VoiceDatagram(payload));
  Turn();
  EXPECT_EQ(b->Take(), ExpectedMix({Decode(payload)}));
  EXPECT_TRUE(a->Take());
}

// A player joined by host name. The name lives in a hosts file of this test's own, mounted over
// /etc/hosts in a private mount namespace, so the test can make it stop resolving (or resolve
// elsewhere) while the player stays joined.
class NamedPlayer : public MixingTurns {
 protected:
  static constexpr const char* kName = "kestrune-player.invalid";

  void SetUp() override {
    MixingTurns::SetUp();
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "no private mount namespace here (needs root): " << std::strerror(errno);
    }
    char path[] = "/tmp/kestrune-hosts-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0) << std::strerror(errno);
    ::close(file);
    hostsFile_ = path;
    WriteHosts("127.0.0.5");
    ASSERT_EQ(::mount(hostsFile_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2("/etc/hosts", MNT_DETACH);
    if (!hostsFile_.empty()) ::unlink(hostsFile_.c_str());
    MixingTurns::TearDown();
  }

  // kName resolves to address from now on; to nothing when address is empty.
  void WriteHosts(const std::string& address) {
    std::ofstream hosts(hostsFile_, std::ios::trunc);
    hosts << "127.0.0.1 localhost\n";
    if (!address.empty()) hosts << address << " " << kName << "\n";
  }

  std::string hostsFile_;
  bool mounted_ = false;
};

// The name is looked up at the join, once: when it stops resolving, the talk notice, the voice
// and the removal still reach the address found then. A join is where it is looked up again.
TEST_F(NamedPlayer, KeepsTheAddressFoundAtJoin) {
  Listener control("127.0.0.5", 40040);
  Listener audio("127.0.0.5", 40039);
  ASSERT_TRUE(control.ok() && audio.ok());
  mixer::JoinPlayer(0, kName);
  EXPECT_EQ(control.Take(), Bytes({1, 1, 0x73, 0x9C, 0, 0, 0}));
  EXPECT_NE(log_.Take().find(std::string(" at ") + kName + ":40051 joined"), std::string::npos);

  WriteHosts("");
  in_addr address{};
  ASSERT_FALSE(net::ResolveHost(kName, address)) << "the name still resolves";
  mixer::NotifyTalk(0, true);
  EXPECT_EQ(control.Take(), Bytes({1, 2}));
  const Bytes payload = Encode(Samples(1200, 12));
  Speak(0, VoiceDatagram(payload));
  Turn();
  EXPECT_EQ(audio.Take(), ExpectedMix({Decode(payload)}));

  // Coming back from elsewhere: the new join finds the new address.
  Listener moved("127.0.0.6", 40040);
  WriteHosts("127.0.0.6");
  mixer::JoinPlayer(0, kName);
  EXPECT_EQ(moved.Take(), Bytes({1, 1, 0x73, 0x9C, 0, 0, 0}));
  mixer::LeavePlayer(0);
  EXPECT_EQ(moved.Take(), Bytes({1, 153}));
  EXPECT_TRUE(control.Quiet());
}

// The mixing thread itself, beside joins and leaves on this thread: the run that the thread
// sanitizer checks. The player of slot 1 leaves and comes back at once, while the thread may be
// waiting on the slot's old socket.
TEST_F(MixingTurns, ThreadServesPlayersWhileTheyComeAndGo) {
  mixer::stopMixing = 0;
  auto done = std::async(std::launch::async, mixer::MixingThread);
  auto a = Join(0);
  const Bytes payload = Encode(Samples(2000, 9));
  for (int round = 0; round < 3; ++round) {
    auto b = Join(1);
    ASSERT_TRUE(mixer::players[1].socket.IsOpen()) << "port of the slot left last round still held";
    mixertest::SendTo(40052, VoiceDatagram(payload));
    EXPECT_EQ(a->Take(), ExpectedMix({Decode(payload)})) << round;
    EXPECT_EQ(b->Take(), ExpectedMix({Decode(payload)})) << round;
    mixer::LeavePlayer(1);
  }
  mixer::stopMixing = 1;
  mixer::WakeMixingThread();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
}

}  // namespace
