// The listener-against-speaker comparison the demo and the end-to-end tests rely on: it must
// find a delayed, twice-coded copy of the voice and must not find voice that is not there.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tools/voice_match.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two seconds of a voice-like sound: smoothed noise whose loudness rises and falls in
// syllables. Different seeds give unrelated sounds of the same kind.
Bytes MakeSpeech(int seed) {
  Bytes s(size_t{2} * 44100);
  std::mt19937 random(static_cast<uint32_t>(seed));
  std::normal_distribution<double> noise(0, 1);
  double smooth = 0;
  for (size_t i = 0; i < s.size() / 2; ++i) {
    const double t = static_cast<double>(i) / 22050.0;
    smooth = 0.8 * smooth + 0.2 * noise(random);
    const double loud = 120 * std::fabs(std::sin(2 * M_PI * 1.5 * t + seed));
    const double v = 128 + loud * smooth;
    s[2 * i] = s[2 * i + 1] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  }
  return s;
}

Bytes DelayVoice(const Bytes& voice, double seconds) {
  Bytes out(static_cast<size_t>(seconds * 22050) * 2, 0x80);
  out.insert(out.end(), voice.begin(), voice.end());
  out.insert(out.end(), 44100, 0x80);
  return out;
}

TEST(VoiceMatch, FindsADelayedTwiceCodedCopy) {
  const Bytes said = MakeSpeech(1);
  const Bytes reference = tools::CodecRoundTrip(said);
  // The mixer decodes and encodes again, and the listener decodes once more.
  const Bytes heard = DelayVoice(tools::CodecRoundTrip(reference), 1.25);
  const tools::VoiceMatch m = tools::MatchVoice(reference, heard);
  EXPECT_GT(m.correlation, 0.9) << m.correlation;
  EXPECT_NEAR(m.delaySeconds, 1.25, 0.01);
  EXPECT_NEAR(m.heardSeconds, reference.size() / tools::kBytesPerSecond, 0.05);
  EXPECT_GT(m.chunksCompared, 4);
}

TEST(VoiceMatch, DoesNotFindVoiceThatIsNotThere) {
  const Bytes reference = tools::CodecRoundTrip(MakeSpeech(1));
  const tools::VoiceMatch other = tools::MatchVoice(reference, DelayVoice(MakeSpeech(7), 0.5));
  EXPECT_LT(other.correlation, 0.5) << other.correlation;
  const tools::VoiceMatch silence = tools::MatchVoice(reference, Bytes(size_t{5} * 44100, 0x80));
  EXPECT_EQ(silence.correlation, 0);
  EXPECT_EQ(silence.heardSeconds, 0);
}

}  // namespace
