#include "codec/voice_codec.h"

#include <algorithm>
#include <cstdlib>

namespace codec {
namespace {

int32_t level[kLevelCount];
int32_t step[kLevelCount];
uint8_t mask[8];

// The two weights that are single-precision constants widened to double; the others are the
// nearest doubles of their decimals.
constexpr double kUnchangedWeight = static_cast<double>(0.7f);
constexpr double kStepBlend = static_cast<double>(0.2f);

int32_t HoldIndex(int32_t e) {
  return std::clamp(e, 0, kLevelCount - 1);
}

// Nearest level to a (0..255) with ties going to the lower index. Levels are 8k + 4, so a lies
// nearer level k + 1 than level k exactly when a > 8k + 8: the same index a scan of all 32
// levels with a strict "closer than the best so far" test finds.
int32_t NearestLevel(int32_t a) {
  return a <= 0 ? 0 : std::min((a - 1) >> 3, kLevelCount - 1);
}

// Writes bits most significant first; leaving bit 0 of a byte clears the next byte at once.
struct BitWriter {
  uint8_t* out;
  int32_t byte = 0;
  int32_t bit = 7;

  void Put(bool one) {
    if (one) out[byte] |= static_cast<uint8_t>(1u << bit);
    if (--bit < 0) {
      bit = 7;
      out[++byte] = 0;
    }
  }
};

struct BitReader {
  const uint8_t* in;
  int32_t length;
  int32_t byte = 0;
  int32_t bit = 7;

  int Get() {
    const int value = byte < length ? (in[byte] & mask[7 - bit]) != 0 : 0;
    if (--bit < 0) {
      bit = 7;
      ++byte;
    }
    return value;
  }
};

}  // namespace

void InitVoiceCodec() {
  for (int j = 0; j < 8; ++j) mask[j] = static_cast<uint8_t>(0x80 >> j);
  for (int k = 0; k < kLevelCount; ++k) level[k] = 8 * k + 4;
  for (int k = 0; k < kLevelCount - 1; ++k) step[k] = level[k + 1] - level[k];
  step[kLevelCount - 1] = step[kLevelCount - 2];
}

int32_t EncodeVoice(const uint8_t* samples, int32_t sampleCount, uint8_t* stream,
                    int32_t& streamLength) {
  stream[0] = 0;
  BitWriter writer{stream};
  int32_t e = 16;
  int32_t groups = 0;
  if (sampleCount - 2 > 0) {
    for (int32_t p = 0; p < sampleCount - 2; p += 4) {
      const double s0 = samples[p];
      const double s1 = samples[p + 1];
      const double s2 = samples[p + 2];
      const double s3 = p + 3 < sampleCount ? samples[p + 3] : s2;
      const int32_t a = static_cast<int32_t>(s0 * 0.85 + s1 * 0.15);
      const int32_t b = static_cast<int32_t>(s2 * 0.8 + s3 * 0.2);
      const int32_t m = NearestLevel(a);
      const int32_t k = std::clamp(m - e + 3, 0, 7);
      const int32_t e1 = e + k - 3;
      const bool d = level[e1] < b;
      const bool s = std::abs(a - b) > step[e1];
      e = s ? (d ? e1 + 1 : e1 - 1) : e1;
      writer.Put(k & mask[5]);
      writer.Put(k & mask[6]);
      writer.Put(k & mask[7]);
      writer.Put(d);
      writer.Put(s);
      ++groups;
    }
  }
  streamLength = static_cast<int32_t>(groups * 0.625);
  return 1;
}

int32_t DecodeVoice(const uint8_t* stream, int32_t streamLength, uint8_t* samples,
                    int32_t& sampleCount) {
  BitReader reader{stream, streamLength};
  int32_t e = 16;
  int32_t previous = 128;
  int32_t out = 0;
  while (reader.byte < streamLength) {
    int32_t k = reader.Get() << 2;
    k |= reader.Get() << 1;
    k |= reader.Get();
    const int d = reader.Get();
    const int s = reader.Get();

    const int32_t e1 = HoldIndex(e + k - 3);
    const int32_t distance = std::abs(e1 - e);
    const double w = distance != 0 ? 0.7 / distance : kUnchangedWeight;
    const double p = previous;
    const double l = level[e1];
    int32_t e2 = e1;
    double v = 0.5;
    int32_t stepSize;
    if (s) {
      e2 = HoldIndex(d ? e1 + 1 : e1 - 1);
      stepSize = step[e2];
      v = kStepBlend;
    } else {
      stepSize = static_cast<int32_t>(step[e1] * 0.3);
    }
    const double t = d ? l + stepSize : l - stepSize;

    samples[out++] = static_cast<uint8_t>(static_cast<int32_t>(p * w + l * (1 - w)));
    samples[out++] = static_cast<uint8_t>(static_cast<int32_t>(p * 0.2 + l * 0.8));
    samples[out++] = static_cast<uint8_t>(static_cast<int32_t>(l * v + t * (1 - v)));
    samples[out++] = static_cast<uint8_t>(static_cast<int32_t>(l * 0.1 + t * 0.9));

    previous = level[e1];
    e = e2;
  }
  sampleCount = out;
  return 1;
}

}  // namespace codec
