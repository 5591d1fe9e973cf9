// mixer_load_limiter: why the adding mix clips. For 1 to 20 players talking at once with
// speech-like voices (smoothed noise in syllables, as loud as the end-to-end test's speech, each
// put through the codec as the mixer receives it), it compares the hard clip the mixer uses with
// a soft limiter (linear up to 96 from 128, then bent towards 127 along tanh), against the
// unbounded sum:
//   - out of range: samples whose sum leaves 0..255, the only ones the clip changes;
//   - bent: samples past the knee, which the limiter changes, a lone talker's among them;
//   - error: energy of what each one changes, in dB below the sum's own energy;
// and the processor time of the mixer's own queue-and-sum (SumFrame) per frame.
//   build/bench/mixer_load_limiter [--seconds 20]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/voice_codec.h"
#include "mixer/frame_mix.h"
#include "mixer/player_table.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kKnee = 96;

// Seconds of speech-like voice for one talker, through the codec a chunk at a time.
Bytes Voice(unsigned seed, int seconds) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 1);
  std::uniform_real_distribution<double> rate(1.3, 2.2);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  const double syllables = rate(random);
  const double offset = phase(random);
  Bytes samples;
  double smooth = 0;
  for (int i = 0; i < seconds * 22050; ++i) {
    smooth = 0.8 * smooth + 0.2 * noise(random);
    const double loud = 110 * std::fabs(std::sin(2 * M_PI * syllables * i / 22050.0 + offset));
    const auto v = static_cast<uint8_t>(std::clamp(128 + loud * smooth, 0.0, 255.0));
    samples.push_back(v);
    samples.push_back(v);
  }
  Bytes decoded(samples.size() + 64);
  std::vector<uint8_t> stream(static_cast<size_t>(codec::EncodedBufferSize(mixer::kFrameSamples)));
  size_t out = 0;
  for (size_t at = 0; at + mixer::kFrameSamples <= samples.size(); at += mixer::kFrameSamples) {
    int32_t length = 0;
    codec::EncodeVoice(samples.data() + at, mixer::kFrameSamples, stream.data(), length);
    int32_t count = 0;
    codec::DecodeVoice(stream.data(), length, decoded.data() + out, count);
    out += static_cast<size_t>(count);
  }
  decoded.resize(out);
  return decoded;
}

double SoftLimit(double x) {
  const double magnitude = std::fabs(x);
  if (magnitude <= kKnee) return x;
  const double room = 127 - kKnee;
  return std::copysign(kKnee + room * std::tanh((magnitude - kKnee) / room), x);
}

// "-26.0 dB", or "none" when nothing was changed.
std::string Decibels(double part, double whole) {
  if (part <= 0) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dB", 10 * std::log10(part / whole));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  codec::InitVoiceCodec();
  std::vector<Bytes> voices;
  for (int t = 0; t < 20; ++t) voices.push_back(Voice(1000u + static_cast<unsigned>(t), seconds));
  const size_t length = voices.front().size();

  std::printf("%d s of speech-like voice per talker, %zu frames\n", seconds,
              length / mixer::kFrameSamples);
  std::printf(
      "| talking | out of range (clip) | error of the clip | bent (limiter) | error of the "
      "limiter | queue and sum per frame |\n|---|---|---|---|---|---|\n");
  for (int talking : {1, 2, 4, 8, 20}) {
    double energy = 0;
    double clipError = 0;
    double softError = 0;
    long long outOfRange = 0;
    long long bent = 0;
    for (size_t n = 0; n < length; ++n) {
      int sum = 0;
      for (int t = 0; t < talking; ++t) sum += voices[static_cast<size_t>(t)][n] - 128;
      const double x = sum;
      const double clipped = std::clamp(x, -128.0, 127.0);
      energy += x * x;
      clipError += (x - clipped) * (x - clipped);
      softError += (x - SoftLimit(x)) * (x - SoftLimit(x));
      outOfRange += clipped != x ? 1 : 0;
      bent += std::fabs(x) > kKnee ? 1 : 0;
    }

    // The mixer's own sum over the player table, a frame at a time.
    mixer::ResetPlayers();
    mixer::ClearVoiceQueues();
    for (int t = 0; t < talking; ++t) mixer::players[static_cast<size_t>(t)].number = t;
    static uint8_t frame[mixer::kFrameSamples];
    const auto start = std::chrono::steady_clock::now();
    long long frames = 0;
    for (int round = 0; round < 20; ++round) {
      for (size_t at = 0; at + mixer::kFrameSamples <= length; at += mixer::kFrameSamples) {
        for (int t = 0; t < talking; ++t) {
          mixer::QueueVoice(t, voices[static_cast<size_t>(t)].data() + at, mixer::kFrameSamples);
        }
        if (mixer::SumFrame(frame) != mixer::kFrameSamples) return 1;
        ++frames;
      }
    }
    const double perFrameUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count() /
        static_cast<double>(frames);
    const auto share = [&](long long count) {
      return 100.0 * static_cast<double>(count) / static_cast<double>(length);
    };
    std::printf("| %d | %.3f %% | %s | %.3f %% | %s | %.1f us |\n", talking, share(outOfRange),
                Decibels(clipError, energy).c_str(), share(bent),
                Decibels(softError, energy).c_str(), perFrameUs);
  }
  return 0;
}
