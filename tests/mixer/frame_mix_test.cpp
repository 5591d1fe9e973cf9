// The adding mix without sockets: queues filled by hand, frames summed over the player table, and
// the frame clock driven with made-up times.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "kestrune/version.h"
#include "mixer/frame_mix.h"
#include "mixer/main_window.h"
#include "mixer/player_table.h"

namespace {

using Bytes = std::vector<uint8_t>;
using mixer::kFrameSamples;
using mixer::kQueueBacklog;

// What a queue holds, oldest first.
Bytes Queued(int slot) {
  const auto& q = mixer::voiceQueues[static_cast<size_t>(slot)];
  Bytes out;
  for (int32_t n = 0; n < q.length; ++n) {
    out.push_back(q.samples[static_cast<size_t>((q.start + n) % mixer::kVoiceQueueSize)]);
  }
  return out;
}

Bytes Noise(size_t count, std::mt19937& random) {
  Bytes b(count);
  for (auto& s : b) s = static_cast<uint8_t>(random());
  return b;
}

class Adding : public ::testing::Test {
 protected:
  void SetUp() override {
    mixer::ResetPlayers();
    mixer::ClearVoiceQueues();
    for (int slot = 0; slot < 8; ++slot) mixer::players[static_cast<size_t>(slot)].number = slot;
  }
  void TearDown() override {
    mixer::ResetPlayers();
    mixer::ClearVoiceQueues();
    mixer::mixMode = mixer::MixMode::kCopy;
  }

  void Queue(int slot, const Bytes& samples) {
    mixer::QueueVoice(slot, samples.data(), static_cast<int32_t>(samples.size()));
  }

  Bytes Sum() {
    Bytes out(kFrameSamples, 0xEE);
    out.resize(static_cast<size_t>(mixer::SumFrame(out.data())));
    return out;
  }
};

// Each row queues blocks of one level for some slots and gives the frame expected: runs of
// (count, level) in order.
TEST_F(Adding, SumsAroundTheZeroLineAndClips) {
  struct Block {
    int slot;
    int length;
    uint8_t level;
  };
  struct Run {
    int count;
    uint8_t level;
  };
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    std::vector<Run> frame;
  } const cases[] = {
      {"nobody queued", {}, {}},
      {"one player is heard as it is", {{2, 4000, 77}}, {{4000, 77}}},
      {"two players add their distances from 128", {{0, 800, 100}, {5, 800, 200}}, {{800, 172}}},
      {"silence adds nothing", {{0, 800, 128}, {1, 800, 90}, {7, 800, 128}}, {{800, 90}}},
      {"loud sums clip at the top", {{0, 400, 250}, {1, 400, 250}}, {{400, 255}}},
      {"loud sums clip at the bottom", {{0, 400, 10}, {1, 400, 10}}, {{400, 0}}},
      {"opposite voices cancel", {{3, 400, 200}, {4, 400, 56}}, {{400, 128}}},
      {"a shorter block adds to the start only",
       {{0, 1000, 150}, {3, 400, 140}},
       {{400, 162}, {600, 150}}},
      {"a frame takes a frame's worth", {{6, kFrameSamples + 500, 99}}, {{kFrameSamples, 99}}},
      {"every slot of the table adds",
       {{0, 100, 129},
        {1, 100, 129},
        {2, 100, 129},
        {3, 100, 129},
        {4, 100, 129},
        {5, 100, 129},
        {6, 100, 129},
        {7, 100, 129}},
       {{100, 136}}},
  };
  for (const Case& c : cases) {
    SetUp();
    for (const Block& b : c.blocks) Queue(b.slot, Bytes(static_cast<size_t>(b.length), b.level));
    Bytes expected;
    for (const Run& r : c.frame)
      expected.insert(expected.end(), static_cast<size_t>(r.count), r.level);
    EXPECT_EQ(Sum(), expected) << c.what;
  }
}

TEST_F(Adding, AlonePlayerGetsItsOwnSamplesBack) {
  std::mt19937 random(7);
  const Bytes voice = Noise(kFrameSamples, random);
  Queue(4, voice);
  EXPECT_EQ(Sum(), voice);
  EXPECT_EQ(Sum(), Bytes()) << "a frame is taken once";
}

// A player who left adds nothing, and what it had queued is gone when it comes back.
TEST_F(Adding, LeftPlayersAddNothing) {
  Queue(1, Bytes(500, 100));
  Queue(2, Bytes(900, 160));
  mixer::players[2].number = -1;
  EXPECT_EQ(Sum(), Bytes(500, 100));
  EXPECT_TRUE(Queued(2).empty());
  mixer::players[2].number = 2;
  EXPECT_EQ(Sum(), Bytes());
}

// After a frame, a queue keeps at most kQueueBacklog samples, its newest: a talker who got ahead
// costs the listeners no more than a frame of delay.
TEST_F(Adding, QueuesKeepAFrameAtMostAfterATick) {
  std::mt19937 random(11);
  struct Case {
    int queued;
    int kept;
  } const cases[] = {
      {kFrameSamples / 2, 0},
      {kFrameSamples, 0},
      {kFrameSamples + 300, 300},
      {2 * kFrameSamples, kQueueBacklog},
      {4 * kFrameSamples + 16, kQueueBacklog},
  };
  for (const Case& c : cases) {
    SetUp();
    const Bytes voice = Noise(static_cast<size_t>(c.queued), random);
    Queue(0, voice);
    const Bytes frame = Sum();
    EXPECT_EQ(frame, Bytes(voice.begin(), voice.begin() + std::min(c.queued, kFrameSamples)))
        << c.queued;
    EXPECT_EQ(Queued(0), Bytes(voice.end() - c.kept, voice.end())) << c.queued;
  }
}

// Blocks of any length, pushed across the ring's end and past its size, come out in order; the
// oldest samples are the ones dropped.
TEST_F(Adding, QueueKeepsOrderAndDropsTheOldest) {
  std::mt19937 random(5);
  Bytes all;
  for (int length : {5000, 11024, 30000, 50000, 3, 11008, 40000, 70000}) {
    const Bytes block = Noise(static_cast<size_t>(length), random);
    Queue(3, block);
    all.insert(all.end(), block.begin(), block.end());
    const size_t kept = std::min(all.size(), static_cast<size_t>(mixer::kVoiceQueueSize));
    ASSERT_EQ(Queued(3), Bytes(all.end() - static_cast<std::ptrdiff_t>(kept), all.end())) << length;
  }
  Queue(3, {});
  EXPECT_EQ(Queued(3).size(), static_cast<size_t>(mixer::kVoiceQueueSize));
}

// Only voice heard this turn from a joined player is queued; every slot's turn is cleared.
TEST_F(Adding, HeardVoiceGoesToItsQueue) {
  auto heard = [](int slot, int length, uint8_t level, bool has) {
    auto& p = mixer::players[static_cast<size_t>(slot)];
    std::fill(p.inBuffer, p.inBuffer + length, level);
    p.inLength = length;
    p.hasAudio = has ? -1 : 0;
  };
  heard(0, 300, 140, true);
  heard(1, 200, 150, false);  // decoded in an earlier turn
  heard(9, 100, 160, true);   // not joined
  heard(2, 0, 0, true);       // an empty datagram
  mixer::QueueHeardVoice();
  EXPECT_EQ(Queued(0), Bytes(300, 140));
  for (int slot : {1, 2, 9}) EXPECT_TRUE(Queued(slot).empty()) << slot;
  for (int slot : {0, 1, 2, 9}) {
    EXPECT_EQ(mixer::players[static_cast<size_t>(slot)].hasAudio, 0) << slot;
    EXPECT_EQ(mixer::players[static_cast<size_t>(slot)].inLength, 0) << slot;
  }
  EXPECT_TRUE(mixer::AnyVoiceQueued());
}

// Any mix of slots, lengths and levels against the plain sum: every sample is 128 plus the
// differences from 128 of the slots whose block reaches it, clipped to 0..255.
TEST_F(Adding, MatchesThePlainClippedSum) {
  const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed to repeat)");
  for (int round = 0; round < 100; ++round) {
    mixer::ResetPlayers();
    mixer::ClearVoiceQueues();
    std::vector<int> sums(kFrameSamples, 0);
    size_t length = 0;
    for (int slot = 0; slot < net::kSlotCount; ++slot) {
      if (random() % 4 != 0) continue;
      mixer::players[static_cast<size_t>(slot)].number = slot;
      const auto queued = static_cast<size_t>(random() % (2 * kFrameSamples + 1));
      // Quiet voices now and then, so that some sums stay clear of the limits.
      const bool quiet = random() % 2 == 0;
      Bytes voice = Noise(queued, random);
      if (quiet) {
        for (auto& s : voice) s = static_cast<uint8_t>(124 + s % 9);
      }
      Queue(slot, voice);
      const size_t taken = std::min(queued, static_cast<size_t>(kFrameSamples));
      for (size_t n = 0; n < taken; ++n) sums[n] += voice[n] - 128;
      length = std::max(length, taken);
    }
    Bytes expected(length);
    for (size_t n = 0; n < length; ++n) {
      expected[n] = static_cast<uint8_t>(std::clamp(128 + sums[n], 0, 255));
    }
    ASSERT_EQ(Sum(), expected) << "round " << round;
  }
}

TEST(FrameClock, TicksAPeriodApartFromSlackAfterTheFirstFrame) {
  using namespace std::chrono_literals;
  const mixer::FrameClock::Time t0{1000s};
  mixer::FrameClock clock;
  EXPECT_FALSE(clock.Running());
  EXPECT_FALSE(clock.Due(t0));
  clock.Start(t0);
  EXPECT_TRUE(clock.Running());
  EXPECT_FALSE(clock.Due(t0 + mixer::kClockSlack - 1ns));
  EXPECT_TRUE(clock.Due(t0 + mixer::kClockSlack));

  // A tick served late does not move the ones after it.
  const auto first = t0 + mixer::kClockSlack;
  clock.Advance(first + 30ms);
  EXPECT_EQ(clock.Next(), first + mixer::kFramePeriod);
  clock.Advance(first + mixer::kFramePeriod);
  EXPECT_EQ(clock.Next(), first + 2 * mixer::kFramePeriod);

  // Held up past the next tick: counted again from then, no frames sent back to back.
  const auto late = first + 5 * mixer::kFramePeriod;
  clock.Advance(late);
  EXPECT_EQ(clock.Next(), late + mixer::kFramePeriod);

  clock.Stop();
  EXPECT_FALSE(clock.Due(late + 10 * mixer::kFramePeriod));
}

TEST(MixMode, ParsesItsTwoNames) {
  struct Case {
    const char* text;
    bool ok;
    mixer::MixMode mode;
  } const cases[] = {
      {"copy", true, mixer::MixMode::kCopy},  {"add", true, mixer::MixMode::kAdd},
      {"ADD", false, mixer::MixMode::kCopy},  {"", false, mixer::MixMode::kCopy},
      {"adds", false, mixer::MixMode::kCopy},
  };
  for (const Case& c : cases) {
    mixer::MixMode mode = mixer::MixMode::kCopy;
    EXPECT_EQ(mixer::ParseMixMode(c.text, mode), c.ok) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
  }
}

// The window names the adding mix on a line of its own; the default's text has no such line.
TEST(MixMode, WindowNamesTheAddingMix) {
  const std::string heading = "Kestrune Server Mixing Application\nVersion w32-" KESTRUNE_VERSION;
  mixer::mixMode = mixer::MixMode::kAdd;
  EXPECT_EQ(mixer::ComposeWindowText("10.0.0.7"), heading + "\n10.0.0.7\nMix: add (voices summed)");
  EXPECT_EQ(mixer::ComposeWindowText(""), heading + "\n\nMix: add (voices summed)");
  mixer::mixMode = mixer::MixMode::kCopy;
  EXPECT_EQ(mixer::ComposeWindowText("10.0.0.7"), heading + "\n10.0.0.7");
}

}  // namespace
