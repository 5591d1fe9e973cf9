// The codec's tables against the literal arithmetic, entry by entry and not by sampling: every
// pair of samples, every first-half value, every state of the encoder's group step and every
// state the decoder can reach, each with every code word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "codec/voice_codec.h"
#include "codec/voice_codec_tables.h"
#include "tests/support/reference_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;
using StateKey = std::pair<int32_t, int32_t>;  // previous level, level index

StateKey KeyOf(const reference::DecoderState& s) {
  return {s.previousLevel, s.levelIndex};
}

reference::DecoderState ApplyCodeWord(reference::DecoderState state, int c, Bytes* samples) {
  const auto out = reference::DecodeCodeWord(c >> 2, (c >> 1) & 1, c & 1, state);
  if (samples) samples->assign(out.begin(), out.end());
  return state;
}

// Code words of five bits, most significant bit first, in as many bytes as they need.
Bytes Pack(const std::vector<int>& words) {
  Bytes out((words.size() * 5 + 7) / 8, 0);
  size_t bit = 0;
  for (int w : words) {
    for (int i = 4; i >= 0; --i, ++bit)
      if ((w >> i) & 1) out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  }
  return out;
}

class VoiceTablesTest : public ::testing::Test {
 protected:
  const codec::VoiceTables& t = codec::GetVoiceTables();

  // The states the decoder rows stand for, by row.
  std::map<StateKey, int> RowsByState() const {
    std::map<StateKey, int> rows;
    for (int row = 0; row < codec::kDecoderRows; ++row) {
      codec::DecoderState s;
      if (codec::DescribeDecoderRow(t, row, s)) rows[{s.previousLevel, s.levelIndex}] = row;
    }
    return rows;
  }
};

TEST_F(VoiceTablesTest, PairValuesFollowTheLiteralArithmetic) {
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      const int i = codec::ComputePairIndex(x, y);
      ASSERT_EQ(t.firstHalf[i], reference::ComputeFirstHalf(x, y)) << "samples " << x << ", " << y;
      ASSERT_EQ(t.secondHalf[i], reference::ComputeSecondHalf(x, y))
          << "samples " << x << ", " << y;
    }
  }
}

TEST_F(VoiceTablesTest, NearestLevelFollowsTheScanOfAllLevels) {
  for (int a = 0; a < 256; ++a) ASSERT_EQ(t.nearestLevel[a], reference::FindNearestLevel(a)) << a;
}

// The encoder's step for one group, from every level index with every first-half and second-half
// value: the code word and the level index it leaves.
TEST_F(VoiceTablesTest, GroupStepFollowsTheLiteralArithmetic) {
  for (int32_t e = 0; e < codec::kLevelCount; ++e) {
    for (int32_t a = 0; a < 256; ++a) {
      for (int32_t b = 0; b < 256; ++b) {
        const codec::GroupCode got = codec::EncodeGroup(t, a, b, e);
        const reference::GroupBits want = reference::EncodeGroup(a, b, e);
        ASSERT_EQ(got.codeWord, want.k << 2 | want.d << 1 | want.s)
            << "e " << e << ", a " << a << ", b " << b;
        ASSERT_EQ(got.levelIndex, want.levelIndex) << "e " << e << ", a " << a << ", b " << b;
      }
    }
  }
}

// Each row's samples for every code word, and the state the code word leads to is a row's state
// again; with the start state a row too, no stream can lead the decoder outside its tables.
TEST_F(VoiceTablesTest, DecoderRowsFollowTheLiteralArithmetic) {
  const auto rows = RowsByState();
  ASSERT_EQ(rows.count(KeyOf(reference::kDecoderStart)), 1u);
  EXPECT_EQ(rows.at(KeyOf(reference::kDecoderStart)), codec::kStartRow);

  for (const auto& [key, row] : rows) {
    for (int c = 0; c < 32; ++c) {
      Bytes want;
      const auto next = ApplyCodeWord({key.first, key.second}, c, &want);
      EXPECT_EQ(Bytes(t.decoded[row][c], t.decoded[row][c] + 4), want)
          << "previous " << key.first << ", index " << key.second << ", code word " << c;
      EXPECT_EQ(rows.count(KeyOf(next)), 1u)
          << "previous " << key.first << ", index " << key.second << ", code word " << c;
    }
  }
}

// DecodeVoice from every state the decoder can reach, each followed by every pair of code words:
// the first shows the samples from that state, the second the state the first led to. Each
// state is reached by its shortest run of code words from the start, so the decoder's moves
// between rows, plain and held at either end, meet every case.
TEST_F(VoiceTablesTest, DecodeVoiceWalksEveryStateLikeTheReference) {
  std::map<StateKey, std::vector<int>> runs{{KeyOf(reference::kDecoderStart), {}}};
  std::deque<reference::DecoderState> queue{reference::kDecoderStart};
  while (!queue.empty()) {
    const reference::DecoderState state = queue.front();
    queue.pop_front();
    for (int c = 0; c < 32; ++c) {
      const auto next = ApplyCodeWord(state, c, nullptr);
      if (runs.count(KeyOf(next)) != 0) continue;
      auto run = runs.at(KeyOf(state));
      run.push_back(c);
      runs.emplace(KeyOf(next), std::move(run));
      queue.push_back(next);
    }
  }
  for (const auto& [key, row] : RowsByState())
    EXPECT_EQ(runs.count(key), 1u) << "row " << row << " is never reached";

  for (const auto& [key, run] : runs) {
    for (int pair = 0; pair < 32 * 32; ++pair) {
      auto words = run;
      words.push_back(pair >> 5);
      words.push_back(pair & 31);
      const Bytes stream = Pack(words);
      const auto length = static_cast<int32_t>(stream.size());
      Bytes got(static_cast<size_t>(codec::DecodedSampleCount(length)));
      int32_t count = 0;
      codec::DecodeVoice(stream.data(), length, got.data(), count);
      ASSERT_EQ(got, reference::Decode(stream, length))
          << "previous " << key.first << ", index " << key.second << ", code words " << (pair >> 5)
          << " " << (pair & 31);
    }
  }
}

}  // namespace
