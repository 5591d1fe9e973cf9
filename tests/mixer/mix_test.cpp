// How a listener's output is built from the blocks heard in one turn, and the window's text and
// commands. No sockets: slots are filled by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestrune/version.h"
#include "mixer/main_window.h"
#include "mixer/mixing_loop.h"
#include "mixer/player_table.h"

namespace {

class Combining : public ::testing::Test {
 protected:
  void SetUp() override {
    mixer::ResetPlayers();
    for (int slot = 0; slot < 8; ++slot) mixer::players[slot].number = slot;
  }
  void TearDown() override { mixer::ResetPlayers(); }

  // Slot heard this turn with length samples, each sample the value fill.
  void Heard(int slot, int length, uint8_t fill) {
    auto& p = mixer::players[slot];
    std::memset(p.inBuffer, fill, static_cast<size_t>(length));
    p.inLength = length;
    p.hasAudio = -1;
  }

  std::vector<uint8_t> Out(int slot) {
    const auto& p = mixer::players[slot];
    return {p.outBuffer, p.outBuffer + p.outLength};
  }
};

// Blocks are copied, not added: the highest slot's block comes first, then the rest of any
// longer block heard from a lower slot.
TEST_F(Combining, LaterSlotsOverwriteEarlierOnes) {
  Heard(0, 1000, 10);
  Heard(2, 600, 20);
  Heard(5, 800, 50);
  std::vector<uint8_t> expected(1000, 10);
  std::fill(expected.begin(), expected.begin() + 800, 50);
  for (int listener : {0, 3, 5, 7}) {
    mixer::BuildMix(listener);
    EXPECT_EQ(Out(listener), expected) << listener;
  }
}

TEST_F(Combining, UnheardAndFreeSlotsAddNothing) {
  Heard(1, 400, 11);
  mixer::players[6].inLength = 900;  // decoded earlier but not heard this turn
  Heard(7, 2000, 77);
  mixer::players[7].number = -1;  // left
  mixer::BuildMix(2);
  EXPECT_EQ(Out(2), std::vector<uint8_t>(400, 11));
}

TEST_F(Combining, EmptyVoiceCountsAsHeardWithNothingToSend) {
  Heard(4, 0, 0);
  mixer::BuildMix(4);
  EXPECT_EQ(mixer::players[4].outLength, 0);
}

// BuildMix copies only what a higher slot has not covered; the plain way copies every heard
// block over the start of the buffer in ascending slot order. Both must give the same samples.
TEST_F(Combining, MatchesCopyingEveryBlockInOrder) {
  const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed to repeat)");
  for (int round = 0; round < 200; ++round) {
    mixer::ResetPlayers();
    std::vector<uint8_t> plain;
    for (int slot = 0; slot < net::kSlotCount; ++slot) {
      if (random() % 3 == 0) continue;
      auto& p = mixer::players[slot];
      p.number = slot;
      // Lengths are what a decode gives: multiples of 4, now and then empty or the most.
      const int length = random() % 8 == 0 ? 0
                         : random() % 8 == 0
                             ? mixer::kSampleBufferSize
                             : 4 * static_cast<int>(random() % (mixer::kSampleBufferSize / 4));
      for (int i = 0; i < length; ++i) p.inBuffer[i] = static_cast<uint8_t>(random());
      p.inLength = length;
      if (random() % 4 == 0) continue;  // joined but not heard this turn
      p.hasAudio = -1;
      if (static_cast<size_t>(length) > plain.size()) plain.resize(static_cast<size_t>(length));
      std::copy(p.inBuffer, p.inBuffer + length, plain.begin());
    }
    const int listener = static_cast<int>(random() % net::kSlotCount);
    mixer::players[listener].number = listener;
    mixer::BuildMix(listener);
    ASSERT_EQ(Out(listener), plain) << "round " << round;
  }
}

TEST(MixerWindow, TextShowsTheGameServer) {
  struct Row {
    const char* address;
    const char* text;
  };
  for (const Row& row :
       {Row{"", "Kestrune Server Mixing Application\nVersion w32-" KESTRUNE_VERSION "\n"},
        Row{"10.0.0.7",
            "Kestrune Server Mixing Application\nVersion w32-" KESTRUNE_VERSION "\n10.0.0.7"},
        Row{"10.0.0.9",
            "Kestrune Server Mixing Application\nVersion w32-" KESTRUNE_VERSION "\n10.0.0.9"}}) {
    EXPECT_EQ(mixer::ComposeWindowText(row.address), row.text);
  }
}

TEST(MixerWindow, Commands) {
  EXPECT_EQ(mixer::MainWindowCommand(104), mixer::CommandResult::kOpenAbout);
  EXPECT_EQ(mixer::MainWindowCommand(105), mixer::CommandResult::kDestroyWindow);
  for (int other : {0, 1, 2, 103, 106}) {
    EXPECT_EQ(mixer::MainWindowCommand(other), mixer::CommandResult::kNotOurs) << other;
  }
}

}  // namespace
