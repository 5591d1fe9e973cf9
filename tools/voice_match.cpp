#include "tools/voice_match.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "codec/voice_codec.h"

namespace tools {
namespace {

constexpr int kBlockFrames = 256;  // loudness envelope: one value per 256 frames (about 12 ms)
constexpr int kChunkFrames = kChunkBytes / 2;

// Mono, centred on zero.
std::vector<float> MixToMono(const std::vector<uint8_t>& samples) {
  std::vector<float> mono(samples.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i)
    mono[i] =
        (static_cast<float>(samples[2 * i]) + static_cast<float>(samples[2 * i + 1])) / 2 - 128.0f;
  return mono;
}

std::vector<float> MeasureEnvelope(const std::vector<float>& mono) {
  std::vector<float> envelope(mono.size() / kBlockFrames);
  for (size_t b = 0; b < envelope.size(); ++b) {
    float sum = 0;
    for (int i = 0; i < kBlockFrames; ++i) sum += std::fabs(mono[b * kBlockFrames + i]);
    envelope[b] = sum / kBlockFrames;
  }
  // Remove the mean so silence does not correlate with silence.
  if (!envelope.empty()) {
    const float mean = std::accumulate(envelope.begin(), envelope.end(), 0.0f) /
                       static_cast<float>(envelope.size());
    for (float& e : envelope) e -= mean;
  }
  return envelope;
}

// Pearson correlation of two runs of n values: each run's own mean is taken out, so the
// codec's small offset from the zero line does not count as likeness.
double Correlate(const float* a, const float* b, int n) {
  double sa = 0, sb = 0, ab = 0, aa = 0, bb = 0;
  for (int i = 0; i < n; ++i) {
    sa += a[i];
    sb += b[i];
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  const double cov = n * ab - sa * sb;
  const double va = n * aa - sa * sa;
  const double vb = n * bb - sb * sb;
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

}  // namespace

std::vector<uint8_t> CodecRoundTrip(const std::vector<uint8_t>& samples) {
  codec::InitVoiceCodec();
  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(kChunkBytes);
  std::vector<uint8_t> stream(static_cast<size_t>(codec::EncodedBufferSize(kChunkBytes)));
  std::vector<uint8_t> decoded(static_cast<size_t>(codec::DecodedSampleCount(kChunkBytes)));
  for (size_t at = 0; at < samples.size(); at += kChunkBytes) {
    const size_t n = std::min<size_t>(kChunkBytes, samples.size() - at);
    std::fill(chunk.begin(), chunk.end(), 128);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, chunk.begin());
    int32_t length = 0;
    int32_t count = 0;
    codec::EncodeVoice(chunk.data(), kChunkBytes, stream.data(), length);
    codec::DecodeVoice(stream.data(), length, decoded.data(), count);
    out.insert(out.end(), decoded.begin(), decoded.begin() + count);
  }
  return out;
}

VoiceMatch MatchVoice(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& heard,
                      double maxDelaySeconds) {
  VoiceMatch match;
  // Heard voice: every 64-byte stretch that is not all the silence fill.
  int64_t voiced = 0;
  for (size_t at = 0; at + 64 <= heard.size(); at += 64) {
    if (std::any_of(heard.begin() + static_cast<std::ptrdiff_t>(at),
                    heard.begin() + static_cast<std::ptrdiff_t>(at + 64),
                    [](uint8_t b) { return b != 0x80; }))
      voiced += 64;
  }
  match.heardSeconds = static_cast<double>(voiced) / kBytesPerSecond;

  const std::vector<float> ref = MixToMono(reference);
  const std::vector<float> got = MixToMono(heard);
  const std::vector<float> refEnvelope = MeasureEnvelope(ref);
  const std::vector<float> gotEnvelope = MeasureEnvelope(got);
  if (refEnvelope.empty() || gotEnvelope.empty()) return match;

  // A common delay from the envelopes, to the nearest block.
  const int maxLag = static_cast<int>(maxDelaySeconds * 22050 / kBlockFrames);
  int bestLag = 0;
  double best = -2;
  for (int lag = 0; lag <= maxLag && lag < static_cast<int>(gotEnvelope.size()); ++lag) {
    const int n =
        std::min(static_cast<int>(refEnvelope.size()), static_cast<int>(gotEnvelope.size()) - lag);
    if (n < 8) break;
    const double c = Correlate(refEnvelope.data(), gotEnvelope.data() + lag, n);
    if (c > best) {
      best = c;
      bestLag = lag;
    }
  }

  // Each chunk that carries sound, refined around that delay at the full rate. The player
  // writes each frame where its write cursor stands when its thread wakes, so a frame may sit up
  // to a scheduling delay off the common delay, and a late frame's tail may be overwritten by the
  // next one: each chunk is looked for within 100 ms, by its first half.
  std::vector<double> delays;
  double weighted = 0, weights = 0;
  const int around = 2205;
  const int compared = kChunkFrames / 2;
  for (size_t start = 0; start + kChunkFrames <= ref.size(); start += kChunkFrames) {
    const float* chunk = ref.data() + start;
    // Loudness around the chunk's own mean: coded silence sits a little below the zero line.
    double mean = 0;
    for (int i = 0; i < kChunkFrames; ++i) mean += chunk[i];
    mean /= kChunkFrames;
    double energy = 0;
    for (int i = 0; i < kChunkFrames; ++i) energy += (chunk[i] - mean) * (chunk[i] - mean);
    if (energy / kChunkFrames < 4.0) continue;  // silence, give or take the codec's hiss
    const int centre = static_cast<int>(start) + bestLag * kBlockFrames;
    // A chunk never sent (the speaker was not talking then) left only the silence fill there.
    if (centre < 0 || centre + kChunkFrames > static_cast<int>(got.size()) ||
        std::all_of(got.begin() + centre, got.begin() + centre + kChunkFrames,
                    [](float v) { return v == 0; })) {
      ++match.chunksMissing;
      continue;
    }
    ++match.chunksCompared;
    double chunkBest = 0;
    int chunkLag = 0;
    for (int at = centre - around; at <= centre + around; ++at) {
      if (at < 0 || at + compared > static_cast<int>(got.size())) continue;
      const double c = Correlate(chunk, got.data() + at, compared);
      if (c > chunkBest) {
        chunkBest = c;
        chunkLag = at - static_cast<int>(start);
      }
    }
    weighted += chunkBest * energy;
    weights += energy;
    delays.push_back(chunkLag / 22050.0);
  }
  if (weights > 0) match.correlation = weighted / weights;
  if (!delays.empty()) {
    std::nth_element(delays.begin(),
                     delays.begin() + static_cast<std::ptrdiff_t>(delays.size() / 2), delays.end());
    match.delaySeconds = delays[delays.size() / 2];
  }
  return match;
}

}  // namespace tools
