// The jitter ring on the receiving side: when playing starts, wrap-around, and frames that
// would not fit.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "client/audio/playback.h"
#include "client/shell/settings.h"
#include "codec/voice_codec.h"

namespace {

class JitterRing : public ::testing::Test {
 protected:
  void SetUp() override {
    codec::InitVoiceCodec();
    client::ResetRing(0, 0);
    client::JitterBufferSize = 0;
  }
  // One encoded chunk: 1,722 payload bytes, 11,024 samples once decoded.
  std::vector<uint8_t> chunk_ = std::vector<uint8_t>(1722, 0x53);

  void Arrive(int frames) {
    for (int i = 0; i < frames; ++i)
      client::StoreVoiceFrame(chunk_.data(), static_cast<int32_t>(chunk_.size()));
  }
};

TEST_F(JitterRing, PlayingStartsOnceMoreFramesThanTheThresholdWait) {
  struct Row {
    int32_t jitter;
    int startIndex;  // both indexes start here
    int framesToStart;
  };
  // From a drained ring: threshold 4 needs 5 frames, threshold 14 needs 15. With both indexes
  // at 27 the write index wraps to 0 after three frames, and read - write = 27 > 4. The settings
  // file may hold any number: a negative one gives a threshold below 1, so the first frame plays.
  for (const Row& r : {Row{0, 0, 5}, Row{5, 0, 15}, Row{0, 27, 3}, Row{1, 10, 7},
                       Row{std::numeric_limits<int32_t>::min(), 0, 1}}) {
    SCOPED_TRACE(::testing::Message() << "jitter " << r.jitter << " from " << r.startIndex);
    client::ResetRing(r.startIndex, r.startIndex);
    client::JitterBufferSize = r.jitter;
    Arrive(r.framesToStart - 1);
    EXPECT_FALSE(client::ViewRing().playing);
    Arrive(1);
    EXPECT_TRUE(client::ViewRing().playing);
  }
}

// 2 x setting + 4 slots is more than the ring holds however often it wraps: it never plays (the
// threshold must not wrap around to a small number).
TEST_F(JitterRing, AHugeJitterSettingNeverStartsPlaying) {
  client::JitterBufferSize = std::numeric_limits<int32_t>::max();
  Arrive(2 * client::kRingSlots);
  EXPECT_FALSE(client::ViewRing().playing);
}

TEST_F(JitterRing, FramesFillSlotsInOrderAndWrap) {
  client::ResetRing(28, 28);
  Arrive(3);
  const auto view = client::ViewRing();
  EXPECT_EQ(view.writeIndex, 1);
  EXPECT_EQ(view.lengths[28], 11024);
  EXPECT_EQ(view.lengths[29], 11024);
  EXPECT_EQ(view.lengths[0], 11024);
  EXPECT_EQ(view.lengths[1], 0);
}

TEST_F(JitterRing, EmptyAndOversizedPayloads) {
  client::StoreVoiceFrame(chunk_.data(), 0);  // a 2-byte datagram: a frame of length 0
  auto view = client::ViewRing();
  EXPECT_EQ(view.writeIndex, 1);
  EXPECT_EQ(view.lengths[0], 0);

  // 2,343 payload bytes decode to 14,996 samples and fit a slot; 2,344 would give 15,004 and
  // are dropped whole, never written past the slot.
  std::vector<uint8_t> big(2344, 0x53);
  client::StoreVoiceFrame(big.data(), 2343);
  client::StoreVoiceFrame(big.data(), 2344);
  view = client::ViewRing();
  EXPECT_EQ(view.writeIndex, 2);
  EXPECT_EQ(view.lengths[1], 14996);
}

}  // namespace
