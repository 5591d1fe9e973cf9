/*
 * Encodes 8-bit samples four at a time into 5-bit code words, and decodes each word back into four
 * samples. Both sides move an index over one table of 32 levels. Encode blends each group into two
 * values with ComputeFirstHalf and ComputeSecondHalf, lets EncodeGroup pick the word and the next
 * index, and packs the bits most significant first. Decode unpacks five bits at a time into
 * DecodeCodeWord, whose DecoderState carries the last level and index from one word to the next.
 * Both sides start at index 16.
 */
#include "tests/support/reference_codec.h"

#include <cstdlib>

namespace reference {
namespace {

// Built once at start-up: level[k] = 8k + 4 (4, 12, ..., 252), so every step is 8, and mask[j]
// picks bit 7 - j, so mask[0] is the top bit; step[31] copies step[30] because there is no level
// 32.
struct Tables {
  int32_t level[32];
  int32_t step[32];
  uint8_t mask[8];
  Tables() {
    for (int j = 0; j < 8; ++j) mask[j] = static_cast<uint8_t>(0x80 >> j);
    for (int k = 0; k < 32; ++k) level[k] = 8 * k + 4;
    for (int k = 0; k < 31; ++k) step[k] = level[k + 1] - level[k];
    step[31] = step[30];
  }
};
const Tables t;

// Keeps a damaged stream's level index inside the tables, at the nearer end.
int32_t Hold(int32_t e) {
  return e < 0 ? 0 : (e > 31 ? 31 : e);
}

}  // namespace

// Truncates toward zero: s0 = 100 and s1 = 200 give 85 + 30 = 115.
int32_t ComputeFirstHalf(int32_t s0, int32_t s1) {
  const double a0 = s0 * 0.85;
  const double a1 = s1 * 0.15;
  return static_cast<int32_t>(a0 + a1);
}

int32_t ComputeSecondHalf(int32_t s2, int32_t s3) {
  const double b0 = s2 * 0.8;
  const double b1 = s3 * 0.2;
  return static_cast<int32_t>(b0 + b1);
}

// The strict < keeps the lower index on a tie: a = 8 is 4 away from both 4 and 12, so it gives
// index 0.
int32_t FindNearestLevel(int32_t a) {
  int32_t best = 999;
  int32_t m = 0;
  for (int32_t i = 0; i < 32; ++i) {
    if (std::abs(a - t.level[i]) < best) {
      best = std::abs(a - t.level[i]);
      m = i;
    }
  }
  return m;
}

GroupBits EncodeGroup(int32_t a, int32_t b, int32_t levelIndex) {
  const int32_t e = levelIndex;
  const int32_t m = FindNearestLevel(a);
  // k is the index change plus 3, clamped so it fits three bits, and e1 is where the index lands:
  // from e = 16 and a = 115 (nearest level 116, index 14), k = 1 and e1 = 14.
  int32_t k = m - e + 3;
  if (k < 0) k = 0;
  if (k > 7) k = 7;
  const int32_t e1 = e + k - 3;
  // d tells whether the second value lies above e1's level, and s whether the two values differ by
  // more than one step; with s set, the index moves one more place in d's direction.
  const int d = t.level[e1] < b ? 1 : 0;
  const int s = std::abs(a - b) > t.step[e1] ? 1 : 0;
  int32_t e2 = e1;
  if (s == 1 && d == 1) e2 = e1 + 1;
  if (s == 1 && d == 0) e2 = e1 - 1;
  return {k, d, s, e2};
}

std::array<uint8_t, 4> DecodeCodeWord(int32_t k, int d, int s, DecoderState& state) {
  const int32_t e = state.levelIndex;
  const int32_t previous = state.previousLevel;
  // Undoes the encoder's k = e1 - e + 3 to recover the index the encoder landed on.
  const int32_t e1 = Hold(e + k - 3);
  const int32_t dist = std::abs(e1 - e);
  double w;
  // The first sample leans toward the previous level by 0.7 / dist, so a jump of 2 indexes gives
  // 0.35; with no jump, w is the float 0.7 widened to double, slightly below 0.7.
  if (dist != 0) {
    w = 0.7 / dist;
  } else {
    w = static_cast<double>(0.7f);
  }
  const int32_t l = t.level[e1];
  const double oneMinusW = 1 - w;
  const double out0a = previous * w;
  const double out0b = l * oneMinusW;
  const int32_t out0 = static_cast<int32_t>(out0a + out0b);
  const double out1a = previous * 0.2;
  const double out1b = l * 0.8;
  const int32_t out1 = static_cast<int32_t>(out1a + out1b);
  int32_t e2;
  int32_t stepSize;
  double v;
  if (s == 1) {
    e2 = Hold(d == 1 ? e1 + 1 : e1 - 1);
    stepSize = t.step[e2];
    v = static_cast<double>(0.2f);
  } else {
    e2 = e1;
    // Without a step bit the sample moves 0.3 of a step, truncated: 8 * 0.3 gives 2.
    stepSize = static_cast<int32_t>(t.step[e1] * 0.3);
    v = 0.5;
  }
  const int32_t target = d == 1 ? l + stepSize : l - stepSize;
  const double oneMinusV = 1 - v;
  const double out2a = l * v;
  const double out2b = target * oneMinusV;
  const int32_t out2 = static_cast<int32_t>(out2a + out2b);
  const double out3a = l * 0.1;
  const double out3b = target * 0.9;
  const int32_t out3 = static_cast<int32_t>(out3a + out3b);
  // The next word blends from this word's level l, not from any output sample.
  state = {l, e2};
  return {static_cast<uint8_t>(out0 & 0xFF), static_cast<uint8_t>(out1 & 0xFF),
          static_cast<uint8_t>(out2 & 0xFF), static_cast<uint8_t>(out3 & 0xFF)};
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& samples, int32_t& streamLength) {
  const auto n = static_cast<int32_t>(samples.size());
  // One byte for every 5 bits of the groups, plus the byte after them: 11024 samples give 2756 * 5
  // / 8 + 1 = 1723 bytes. Only out[0] and each byte put moves on to are zeroed; the rest keep
  // 0xEE.
  std::vector<uint8_t> out(static_cast<size_t>((n > 2 ? (n + 1) / 4 : 0) * 5 / 8 + 1), 0xEE);
  out[0] = 0;
  int32_t byte = 0;
  int32_t bit = 7;
  int32_t e = 16;
  int32_t groups = 0;
  auto put = [&](int value) {
    // bit counts down from 7, so mask[7 - bit] fills each byte from its top bit.
    if (value) out[static_cast<size_t>(byte)] |= t.mask[7 - bit];
    if (bit == 0) {
      bit = 7;
      ++byte;
      out[static_cast<size_t>(byte)] = 0;
    } else {
      --bit;
    }
  };
  // Needs at least three samples; when a count is 4j + 1 or 4j + 2, the one or two samples after
  // the last whole group are not encoded.
  if (n - 2 > 0) {
    int32_t p = 0;
    do {
      const int32_t s0 = samples[static_cast<size_t>(p)];
      const int32_t s1 = samples[static_cast<size_t>(p + 1)];
      const int32_t s2 = samples[static_cast<size_t>(p + 2)];
      // A count of 4j + 3 has no fourth sample in its last group: the third stands in for it.
      const int32_t s3 = p + 3 < n ? samples[static_cast<size_t>(p + 3)] : s2;
      const GroupBits g = EncodeGroup(ComputeFirstHalf(s0, s1), ComputeSecondHalf(s2, s3), e);
      e = g.levelIndex;
      // k's three bits, high to low; put treats any nonzero value as 1.
      put(g.k & t.mask[5]);
      put(g.k & t.mask[6]);
      put(g.k & t.mask[7]);
      put(g.d);
      put(g.s);
      ++groups;
      p += 4;
    } while (p < n - 2);
  }
  // Counts only whole bytes: 2756 groups are 13780 bits, and 2756 * 0.625 truncates to 1722.
  streamLength = static_cast<int32_t>(groups * 0.625);
  return out;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& stream, int32_t streamLength) {
  std::vector<uint8_t> samples;
  DecoderState state = kDecoderStart;
  int32_t byte = 0;
  int32_t bit = 7;
  auto get = [&]() {
    int value = 0;
    // Bits past streamLength read as 0, so the last code word may be completed with zeros.
    if (byte < streamLength && (stream[static_cast<size_t>(byte)] & t.mask[7 - bit]) != 0)
      value = 1;
    if (bit == 0) {
      bit = 7;
      ++byte;
    } else {
      --bit;
    }
    return value;
  };
  if (streamLength <= 0) return samples;
  // Runs while any counted byte is unread: 1722 bytes give 2756 words and 11024 samples, and the
  // last word takes four zero bits.
  while (byte < streamLength) {
    const int k2 = get();
    const int k1 = get();
    const int k0 = get();
    const int32_t k = k2 * 4 + k1 * 2 + k0;
    const int d = get();
    const int s = get();
    for (uint8_t sample : DecodeCodeWord(k, d, s, state)) samples.push_back(sample);
  }
  return samples;
}

}  // namespace reference
