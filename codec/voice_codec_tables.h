// The voice codec's precomputed tables. The encoder and decoder do no floating point of their
// own: every value they give comes from these tables, which are built once from the codec's
// double arithmetic (voice_codec.cpp, compiled with every operation rounded on its own). Callers
// of the codec need only voice_codec.h; this header is for the codec and for tests that hold
// every entry to the literal arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec/voice_codec.h"

namespace codec {

// A decoder state is the previous level P and the level index e. After the first code word P is
// level[j], j being the index the last code word moved to before its step move, and e is j - 1,
// j or j + 1 (held inside 0..31). Row 3e + (e - j + 1) stands for that state and the last row for
// the start state (P = 128, e = 16). Two rows name a j outside the scale (e = 0 with j = -1,
// e = 31 with j = 32): no stream reaches them and their entries stay zero.
inline constexpr int kDecoderRows = 3 * kLevelCount + 1;
inline constexpr int kStartRow = 3 * kLevelCount;
inline constexpr int32_t kStartLevel = 128;
inline constexpr int32_t kStartIndex = 16;

constexpr int ComputeDecoderRow(int32_t previousIndex, int32_t levelIndex) {
  return 3 * levelIndex + (levelIndex - previousIndex + 1);
}

struct VoiceTables {
  int32_t level[kLevelCount];
  int32_t step[kLevelCount];

  // Encoder: the first-half value of samples s0, s1 and the second-half value of s2, s3, each at
  // ComputePairIndex of its two samples, and the nearest level index of every first-half value
  // (ties to the lower index).
  uint8_t firstHalf[256 * 256];
  uint8_t secondHalf[256 * 256];
  uint8_t nearestLevel[256];

  // Encoder, so that a group's bits need no further table read once e1 is known: how many levels
  // lie strictly below each second-half value (level[e1] < b exactly when e1 < levelsBelow[b]),
  // and at a - b + 255 the set of indexes i whose step |a - b| exceeds, as bit i.
  uint8_t levelsBelow[256];
  uint32_t stepExceeded[2 * 255 + 1];

  // Decoder: the four samples of every code word from every state row.
  uint8_t decoded[kDecoderRows][32][4];
};

// Where the values of a pair of samples stand: the first sample in the low byte, as two samples
// read together from memory on a little-endian machine.
constexpr int ComputePairIndex(int first, int second) {
  return first | second << 8;
}

// The tables, built on first use in a thread-safe way (InitVoiceCodec builds them at start-up)
// and read-only afterwards.
const VoiceTables& GetVoiceTables();

struct DecoderState {
  int32_t previousLevel;
  int32_t levelIndex;
};

// The state a decoder row stands for; false for the two rows no stream reaches.
inline bool DescribeDecoderRow(const VoiceTables& t, int row, DecoderState& state) {
  if (row == kStartRow) {
    state = {kStartLevel, kStartIndex};
    return true;
  }
  const int32_t e = row / 3;
  const int32_t j = e + 1 - row % 3;
  if (j < 0 || j >= kLevelCount) return false;
  state = {t.level[j], e};
  return true;
}

struct GroupCode {
  int32_t codeWord;    // index change k, direction bit, step bit: kkkDS
  int32_t levelIndex;  // the level index for the next group
};

// One group: a and b are its first-half and second-half values, e the level index before it.
// For e within 0..31 the index stays within 0..31 whatever a and b are.
inline GroupCode EncodeGroup(const VoiceTables& t, int32_t a, int32_t b, int32_t e) {
  // The nearest level, limited to a move of 3 places down or 4 up. Speech mostly moves less than
  // that from one group to the next, so a well-predicted branch rather than a wait on e decides
  // e1 in most groups.
  const int32_t m = t.nearestLevel[a];
  int32_t e1 = m;
  if (static_cast<uint32_t>(m - e + 3) > 7) [[unlikely]]
    e1 = m < e ? e - 3 : e + 4;
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(e1 - t.levelsBelow[b]) >> 31);
  const int32_t s = static_cast<int32_t>(t.stepExceeded[a - b + 255] >> e1) & 1;
  // Plain arithmetic rather than a choice: d and s follow the signal, which no branch predicts.
  const int32_t e2 = e1 + 2 * (d & s) - s;
  return {(e1 - e + 3) << 2 | d << 1 | s, e2};
}

}  // namespace codec
