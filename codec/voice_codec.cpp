#include "codec/voice_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/voice_codec_tables.h"

namespace codec {
namespace {

// The two weights that are single-precision constants widened to double; the others are the
// nearest doubles of their decimals.
constexpr double kUnchangedWeight = static_cast<double>(0.7f);
constexpr double kStepBlend = static_cast<double>(0.2f);

int32_t HoldIndex(int32_t e) {
  return std::clamp(e, 0, kLevelCount - 1);
}

// The group arithmetic, one double operation at a time. It runs only while the tables are built.

int32_t ComputeFirstHalf(double s0, double s1) {
  return static_cast<int32_t>(s0 * 0.85 + s1 * 0.15);
}

int32_t ComputeSecondHalf(double s2, double s3) {
  return static_cast<int32_t>(s2 * 0.8 + s3 * 0.2);
}

// Scans all 32 levels; only a strictly nearer level replaces the best, so ties keep the lower.
int32_t FindNearestLevel(const VoiceTables& t, int32_t a) {
  int32_t best = 999;
  int32_t m = 0;
  for (int32_t i = 0; i < kLevelCount; ++i) {
    if (std::abs(a - t.level[i]) < best) {
      best = std::abs(a - t.level[i]);
      m = i;
    }
  }
  return m;
}

// The four samples of code word c decoded from state (previous, e), indexes held at the ends.
void DecodeCodeWord(const VoiceTables& t, int32_t previous, int32_t e, int c, uint8_t* samples) {
  const int32_t k = c >> 2;
  const int d = (c >> 1) & 1;
  const int s = c & 1;
  const int32_t e1 = HoldIndex(e + k - 3);
  const int32_t distance = std::abs(e1 - e);
  const double w = distance != 0 ? 0.7 / distance : kUnchangedWeight;
  const double p = previous;
  const double l = t.level[e1];
  double v = 0.5;
  int32_t stepSize;
  if (s) {
    stepSize = t.step[HoldIndex(d ? e1 + 1 : e1 - 1)];
    v = kStepBlend;
  } else {
    stepSize = static_cast<int32_t>(t.step[e1] * 0.3);
  }
  const double target = d ? l + stepSize : l - stepSize;

  samples[0] = static_cast<uint8_t>(static_cast<int32_t>(p * w + l * (1 - w)));
  samples[1] = static_cast<uint8_t>(static_cast<int32_t>(p * 0.2 + l * 0.8));
  samples[2] = static_cast<uint8_t>(static_cast<int32_t>(l * v + target * (1 - v)));
  samples[3] = static_cast<uint8_t>(static_cast<int32_t>(l * 0.1 + target * 0.9));
}

void FillTables(VoiceTables& t) {
  for (int k = 0; k < kLevelCount; ++k) t.level[k] = 8 * k + 4;
  for (int k = 0; k < kLevelCount - 1; ++k) t.step[k] = t.level[k + 1] - t.level[k];
  t.step[kLevelCount - 1] = t.step[kLevelCount - 2];

  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      t.firstHalf[ComputePairIndex(x, y)] = static_cast<uint8_t>(ComputeFirstHalf(x, y));
      t.secondHalf[ComputePairIndex(x, y)] = static_cast<uint8_t>(ComputeSecondHalf(x, y));
    }
    t.nearestLevel[x] = static_cast<uint8_t>(FindNearestLevel(t, x));
    t.levelsBelow[x] = 0;
    for (int i = 0; i < kLevelCount; ++i)
      if (t.level[i] < x) ++t.levelsBelow[x];
  }
  for (int difference = -255; difference <= 255; ++difference) {
    uint32_t& exceeded = t.stepExceeded[difference + 255];
    exceeded = 0;
    for (int i = 0; i < kLevelCount; ++i)
      if (std::abs(difference) > t.step[i]) exceeded |= uint32_t{1} << i;
  }

  for (int row = 0; row < kDecoderRows; ++row) {
    DecoderState state;
    const bool reachable = DescribeDecoderRow(t, row, state);
    for (int c = 0; c < 32; ++c) {
      if (reachable) {
        DecodeCodeWord(t, state.previousLevel, state.levelIndex, c, t.decoded[row][c]);
      } else {
        std::fill_n(t.decoded[row][c], 4, uint8_t{0});
      }
    }
  }
}

// Built in place in static storage on first use; the language makes that first use thread-safe.
struct TableStore {
  VoiceTables tables;
  TableStore() { FillTables(tables); }
};

// The decoder's walk through the state rows of VoiceTables::decoded, row r starting at byte 128r.
// The level index e is kept in bytes like the rows (row 3e starts at byte 384e), less 384 so that
// the range 1..30 is one unsigned comparison. Every move of a code word is then one addition: e
// goes by k - 3 to e1, then one more place up or down when the step bit is set to e2, and the
// next row is 3 * e2 + (e2 - e1 + 1). While e2 lands within 1..30, e1 (at most one place from it)
// lies within 0..31 and nothing was held; any other code word goes the plain way, which holds e1
// and e2 inside the scale.
constexpr uint32_t kRowBytes = 32 * 4;
constexpr uint32_t kIndexBytes = 3 * kRowBytes;
constexpr int32_t kLowestPlainIndex = 1;
constexpr int32_t kHighestPlainIndex = kLevelCount - 2;

constexpr int32_t GetStepMove(int c) {
  const bool d = (c >> 1) & 1;
  const bool s = c & 1;
  return s ? (d ? 1 : -1) : 0;
}

// The moves of each code word as byte offsets, which wrap modulo 2^32: a move down is the
// addition of a large unsigned value.
struct WordMoves {
  uint32_t toE2[32];
  uint32_t toRow[32];
};

constexpr WordMoves kWordMoves = [] {
  WordMoves m{};
  for (int c = 0; c < 32; ++c) {
    const int32_t toE1 = (c >> 2) - 3;
    const int32_t toE2 = toE1 + GetStepMove(c);
    const int32_t row = 3 * (kLowestPlainIndex + toE2) + (toE2 - toE1 + 1);
    m.toE2[c] = static_cast<uint32_t>(static_cast<int32_t>(kIndexBytes) * toE2);
    m.toRow[c] = static_cast<uint32_t>(static_cast<int32_t>(kRowBytes) * row);
  }
  return m;
}();

struct DecoderWalk {
  const uint8_t* rows;
  const uint8_t* row = rows + kRowBytes * kStartRow;
  uint32_t e = kIndexBytes * (kStartIndex - kLowestPlainIndex);

  [[gnu::always_inline]] uint8_t* Put(size_t c, uint8_t* out) {
    std::memcpy(out, row + 4 * c, 4);
    const uint32_t from = e;
    e = from + kWordMoves.toE2[c];
    if (e <= kIndexBytes * (kHighestPlainIndex - kLowestPlainIndex)) [[likely]] {
      row = rows + (from + kWordMoves.toRow[c]);
    } else {
      const int32_t before =
          static_cast<int32_t>(from) / static_cast<int32_t>(kIndexBytes) + kLowestPlainIndex;
      const int32_t e1 = HoldIndex(before + static_cast<int32_t>(c >> 2) - 3);
      const int32_t e2 = HoldIndex(e1 + GetStepMove(static_cast<int>(c)));
      row = rows + kRowBytes * static_cast<uint32_t>(ComputeDecoderRow(e1, e2));
      e = kIndexBytes * static_cast<uint32_t>(e2 - kLowestPlainIndex);
    }
    return out + 4;
  }

  // Eight code words from 40 bits, the first in the highest bits. Inlined at every caller so
  // that the walk's state stays in registers.
  [[gnu::always_inline]] uint8_t* PutBlock(uint64_t bits, uint8_t* out) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) out = Put(static_cast<size_t>(bits >> (35 - 5 * i)) & 31, out);
    return out;
  }
};

// Five bytes as one 40-bit number, the first byte highest.
uint64_t ReadFiveBytes(const uint8_t* in) {
  return uint64_t{in[0]} << 32 | uint64_t{in[1]} << 24 | uint64_t{in[2]} << 16 |
         uint64_t{in[3]} << 8 | uint64_t{in[4]};
}

// The same where eight bytes may be read: written so that the compiler makes it one load.
uint64_t ReadFiveOfEightBytes(const uint8_t* in) {
  const uint64_t eight = uint64_t{in[0]} << 56 | uint64_t{in[1]} << 48 | uint64_t{in[2]} << 40 |
                         uint64_t{in[3]} << 32 | uint64_t{in[4]} << 24 | uint64_t{in[5]} << 16 |
                         uint64_t{in[6]} << 8 | uint64_t{in[7]};
  return eight >> 24;
}

}  // namespace

const VoiceTables& GetVoiceTables() {
  static const TableStore store;
  return store.tables;
}

void InitVoiceCodec() {
  GetVoiceTables();
}

int32_t EncodeVoice(const uint8_t* samples, int32_t sampleCount, uint8_t* stream,
                    int32_t& streamLength) {
  const VoiceTables& t = GetVoiceTables();
  // Groups with all four samples, then for a count of 4j + 3 one more whose missing fourth
  // sample is its third again.
  const int32_t whole = sampleCount > 2 ? sampleCount / 4 : 0;
  const int32_t groups = whole + (sampleCount > 2 && sampleCount % 4 == 3 ? 1 : 0);
  int32_t e = kStartIndex;
  const uint8_t* in = samples;
  uint8_t* out = stream;

  auto code = [&](uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
    const GroupCode g = EncodeGroup(t, t.firstHalf[ComputePairIndex(s0, s1)],
                                    t.secondHalf[ComputePairIndex(s2, s3)], e);
    e = g.levelIndex;
    return static_cast<uint64_t>(g.codeWord);
  };

  // Eight groups make five whole bytes.
  for (int32_t left = whole; left >= 8; left -= 8) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i, in += 4) bits = bits << 5 | code(in[0], in[1], in[2], in[3]);
    for (int i = 0; i < 5; ++i) *out++ = static_cast<uint8_t>(bits >> (32 - 8 * i));
  }
  // The last up to eight code words, then zeros: their counted bytes and always the byte after.
  uint64_t bits = 0;
  int pending = 0;
  for (; pending < whole % 8; ++pending, in += 4)
    bits = bits << 5 | code(in[0], in[1], in[2], in[3]);
  if (groups > whole) {
    bits = bits << 5 | code(in[0], in[1], in[2], in[2]);
    ++pending;
  }
  bits = bits << (40 - 5 * pending) << 8;
  for (int i = 0; i <= 5 * pending / 8; ++i) *out++ = static_cast<uint8_t>(bits >> (40 - 8 * i));

  streamLength = groups / 8 * 5 + groups % 8 * 5 / 8;
  return 1;
}

int32_t DecodeVoice(const uint8_t* stream, int32_t streamLength, uint8_t* samples,
                    int32_t& sampleCount) {
  if (streamLength <= 0) {
    sampleCount = 0;
    return 1;
  }
  DecoderWalk walk{&GetVoiceTables().decoded[0][0][0]};
  uint8_t* out = samples;
  const uint8_t* in = stream;
  int32_t left = streamLength;
  for (; left >= 8; left -= 5, in += 5) out = walk.PutBlock(ReadFiveOfEightBytes(in), out);
  for (; left >= 5; left -= 5, in += 5) out = walk.PutBlock(ReadFiveBytes(in), out);

  // A part block at the end: every code word that starts inside it, missing bits read as zeros.
  if (left > 0) {
    uint8_t padded[5] = {};
    std::memcpy(padded, in, static_cast<size_t>(left));
    uint8_t block[32];
    walk.PutBlock(ReadFiveBytes(padded), block);
    const int words = (8 * left + 4) / 5;
    std::memcpy(out, block, static_cast<size_t>(4 * words));
    out += 4 * words;
  }
  sampleCount = static_cast<int32_t>(out - samples);
  return 1;
}

}  // namespace codec
