// The adding mix over real loopback sockets: turns run by hand at made-up times on this thread,
// then the mixing thread itself in that mode.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "codec/voice_codec.h"
#include "mixer/frame_mix.h"
#include "mixer/mixing_loop.h"
#include "mixer/player_table.h"
#include "tests/mixer/mixer_support.h"

namespace {

using mixertest::Bytes;
using mixertest::Decode;
using mixertest::Encode;
using mixertest::Listener;
using mixertest::VoiceDatagram;
using Time = mixer::FrameClock::Time;

// A tone-like block of count samples, its own for each seed.
Bytes Samples(int count, int seed) {
  Bytes s(static_cast<size_t>(count));
  for (size_t n = 0; n < s.size(); ++n) {
    s[n] = static_cast<uint8_t>(128 + 40 * ((static_cast<int>(n) / (8 + seed)) % 2 == 0 ? 1 : -1));
  }
  return s;
}

// The datagram a listener gets for these payloads summed in one frame.
Bytes ExpectedFrame(const std::vector<Bytes>& payloads) {
  std::vector<int> sums;
  for (const Bytes& p : payloads) {
    const Bytes block = Decode(p);
    if (block.size() > sums.size()) sums.resize(block.size(), 0);
    for (size_t n = 0; n < block.size(); ++n) sums[n] += block[n] - 128;
  }
  Bytes frame(sums.size());
  for (size_t n = 0; n < sums.size(); ++n) {
    frame[n] = static_cast<uint8_t>(std::clamp(128 + sums[n], 0, 255));
  }
  return VoiceDatagram(Encode(frame));
}

std::string Host(int slot) {
  return "127.0.0." + std::to_string(slot + 1);
}

class AddingTurns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { codec::InitVoiceCodec(); }
  void SetUp() override {
    mixer::ResetPlayers();
    mixer::ClearVoiceQueues();
    for (int slot = 0; slot < 3; ++slot) {
      ears_.push_back(std::make_unique<Listener>(Host(slot).c_str(), 40039));
      ASSERT_TRUE(ears_.back()->ok());
      mixer::JoinPlayer(slot, Host(slot).c_str());
    }
  }
  void TearDown() override {
    mixer::mixMode = mixer::MixMode::kCopy;
    mixer::ResetPlayers();
    mixer::ClearVoiceQueues();
  }

  // Sends payload as voice to slot's port and waits until the slot's socket has it.
  void Speak(int slot, const Bytes& payload) {
    mixertest::SendTo(static_cast<uint16_t>(40051 + slot), VoiceDatagram(payload));
    pollfd p{mixer::players[static_cast<size_t>(slot)].socket.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
  }

  // Runs turns at now until one takes nothing: everything waiting has been queued.
  void Turns(Time now) {
    while (mixer::AddingTurn(clock_, now)) {
    }
  }

  // Every player gets expected, once.
  void EveryoneHears(const Bytes& expected, const char* when) {
    for (size_t slot = 0; slot < ears_.size(); ++slot) {
      EXPECT_EQ(ears_[slot]->Take(), std::optional<Bytes>(expected)) << when << ", slot " << slot;
      EXPECT_TRUE(ears_[slot]->Quiet(50)) << when << ", slot " << slot;
    }
  }

  void NobodyHears(const char* when) {
    for (size_t slot = 0; slot < ears_.size(); ++slot) {
      EXPECT_TRUE(ears_[slot]->Quiet(50)) << when << ", slot " << slot;
    }
  }

  std::vector<std::unique_ptr<Listener>> ears_;
  mixer::FrameClock clock_;
  const Time t0_{std::chrono::seconds(100)};
  mixertest::LogCapture log_;
};

// Two players talk at once: every player gets one frame holding both, at the tick, not before;
// the tick after, with nothing queued, sends nothing and stops the clock.
TEST_F(AddingTurns, TwoTalkersMakeOneSummedFramePerPlayer) {
  const Bytes a = Encode(Samples(11024, 1));
  const Bytes b = Encode(Samples(11024, 5));
  Speak(0, a);
  Speak(1, b);
  Turns(t0_);
  EXPECT_TRUE(clock_.Running());
  NobodyHears("before the first tick");
  Turns(t0_ + mixer::kClockSlack);
  EveryoneHears(ExpectedFrame({a, b}), "first tick");
  Turns(t0_ + mixer::kClockSlack + mixer::kFramePeriod);
  NobodyHears("tick with nothing queued");
  EXPECT_FALSE(clock_.Running());
}

// Talker 1's second frame comes after the second tick: that tick carries talker 0 alone, and from
// then on talker 1 is a frame behind, with none of its frames or talker 0's lost.
TEST_F(AddingTurns, LateTalkerIsAbsorbedByItsQueue) {
  std::vector<Bytes> zero, one;
  for (int n = 0; n < 4; ++n) {
    zero.push_back(Encode(Samples(11024, n)));
    one.push_back(Encode(Samples(11024, 10 + n)));
  }
  const auto tick = [&](int n) { return t0_ + mixer::kClockSlack + n * mixer::kFramePeriod; };
  Speak(0, zero[0]);
  Speak(1, one[0]);
  Turns(t0_);
  Turns(tick(0));
  EveryoneHears(ExpectedFrame({zero[0], one[0]}), "tick 0");
  Speak(0, zero[1]);
  Turns(tick(1) - std::chrono::milliseconds(10));
  Turns(tick(1));
  EveryoneHears(ExpectedFrame({zero[1]}), "tick 1, talker 1 late");
  Speak(1, one[1]);
  Speak(0, zero[2]);
  Speak(1, one[2]);
  Turns(tick(2) - std::chrono::milliseconds(10));
  Turns(tick(2));
  EveryoneHears(ExpectedFrame({zero[2], one[1]}), "tick 2");
  Speak(0, zero[3]);
  Speak(1, one[3]);
  Turns(tick(3));
  EveryoneHears(ExpectedFrame({zero[3], one[2]}), "tick 3");
  Turns(tick(4));
  EveryoneHears(ExpectedFrame({one[3]}), "tick 4");
  Turns(tick(5));
  NobodyHears("tick 5");
}

// Clients whose chunks differ in length: a frame takes a frame's worth of each queue, whatever
// the blocks it arrived in, and the frame is as long as the longest share.
TEST_F(AddingTurns, BlocksOfOtherLengthsAreTakenByTheFrame) {
  const Bytes small = Samples(8000, 2);
  const Bytes a = Encode(small);
  const Bytes b = Encode(Samples(4000, 3));
  Speak(0, a);
  Speak(0, a);
  Speak(1, b);
  Turns(t0_);
  Turns(t0_ + mixer::kClockSlack);
  // Talker 0's first 11,024 samples: its first block and the start of its second.
  Bytes twice = Decode(a);
  const Bytes second = Decode(a);
  twice.insert(twice.end(), second.begin(), second.end());
  twice.resize(11024);
  std::vector<int> sums(twice.size());
  const Bytes other = Decode(b);
  for (size_t n = 0; n < twice.size(); ++n) {
    sums[n] = twice[n] - 128 + (n < other.size() ? other[n] - 128 : 0);
  }
  Bytes frame(sums.size());
  for (size_t n = 0; n < sums.size(); ++n) {
    frame[n] = static_cast<uint8_t>(std::clamp(128 + sums[n], 0, 255));
  }
  EveryoneHears(VoiceDatagram(Encode(frame)), "first tick");
  // What is left of talker 0's second block makes the next frame alone.
  Turns(t0_ + mixer::kClockSlack + mixer::kFramePeriod);
  const Bytes rest(second.begin() + (11024 - static_cast<std::ptrdiff_t>(Decode(a).size())),
                   second.end());
  EveryoneHears(VoiceDatagram(Encode(rest)), "second tick");
}

// The mixing thread in the adding mode, with voice waiting before it starts and a player who
// leaves and comes back while it runs: the run the thread sanitizer checks.
TEST_F(AddingTurns, ThreadSendsTheSumAndServesPlayersWhoComeAndGo) {
  const Bytes a = Encode(Samples(11024, 4));
  const Bytes b = Encode(Samples(11024, 6));
  Speak(0, a);
  Speak(1, b);
  mixer::mixMode = mixer::MixMode::kAdd;
  mixer::stopMixing = 0;
  auto done = std::async(std::launch::async, mixer::MixingThread);
  for (size_t slot = 0; slot < ears_.size(); ++slot) {
    EXPECT_EQ(ears_[slot]->Take(), std::optional<Bytes>(ExpectedFrame({a, b}))) << slot;
  }
  for (int round = 0; round < 3; ++round) {
    mixer::LeavePlayer(1);
    mixer::JoinPlayer(1, Host(1).c_str());
    ASSERT_TRUE(mixer::players[1].socket.IsOpen()) << round;
    mixertest::SendTo(40052, VoiceDatagram(b));
    EXPECT_EQ(ears_[0]->Take(), std::optional<Bytes>(ExpectedFrame({b}))) << round;
  }
  mixer::stopMixing = 1;
  mixer::WakeMixingThread();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
}

}  // namespace
