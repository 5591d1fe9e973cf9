// Encode and decode of one capture chunk (11,024 bytes, a quarter second) and of one second of
// voice (44,100 bytes: 22,050 Hz, 2 channels, 8 bits), the real codec beside the literal
// reference. The real codec reads tables built on its first use; each benchmark builds them
// before it starts timing.
//   build/bench/codec_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "codec/voice_codec.h"
#include "tests/support/reference_codec.h"

namespace {

constexpr int64_t kChunk = 11024;
constexpr int64_t kSecond = 22050 * 2;

// A voiced sound: two tones and a little noise around the zero line.
std::vector<uint8_t> Speech(int64_t n) {
  std::vector<uint8_t> s(static_cast<size_t>(n));
  uint32_t noise = 12345;
  for (int64_t i = 0; i < n; ++i) {
    noise = noise * 1103515245u + 12345u;
    const double t = static_cast<double>(i / 2) / 22050.0;
    const double v = 60 * std::sin(2 * M_PI * 180 * t) + 30 * std::sin(2 * M_PI * 720 * t) +
                     static_cast<double>((noise >> 16) % 9) - 4;
    s[static_cast<size_t>(i)] = static_cast<uint8_t>(128 + v);
  }
  return s;
}

void Encode(benchmark::State& state) {
  codec::InitVoiceCodec();
  const auto samples = Speech(state.range(0));
  std::vector<uint8_t> stream(
      static_cast<size_t>(codec::EncodedBufferSize(static_cast<int32_t>(samples.size()))));
  int32_t length = 0;
  for (auto _ : state) {
    codec::EncodeVoice(samples.data(), static_cast<int32_t>(samples.size()), stream.data(), length);
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Decode(benchmark::State& state) {
  codec::InitVoiceCodec();
  const auto samples = Speech(state.range(0));
  std::vector<uint8_t> stream(
      static_cast<size_t>(codec::EncodedBufferSize(static_cast<int32_t>(samples.size()))));
  int32_t length = 0;
  codec::EncodeVoice(samples.data(), static_cast<int32_t>(samples.size()), stream.data(), length);
  std::vector<uint8_t> out(static_cast<size_t>(codec::DecodedSampleCount(length)));
  int32_t count = 0;
  for (auto _ : state) {
    codec::DecodeVoice(stream.data(), length, out.data(), count);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * count);
}

void ReferenceEncode(benchmark::State& state) {
  const auto samples = Speech(state.range(0));
  int32_t length = 0;
  for (auto _ : state) benchmark::DoNotOptimize(reference::Encode(samples, length));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ReferenceDecode(benchmark::State& state) {
  const auto samples = Speech(state.range(0));
  int32_t length = 0;
  const auto stream = reference::Encode(samples, length);
  for (auto _ : state) benchmark::DoNotOptimize(reference::Decode(stream, length));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(Encode)->Arg(kChunk)->Arg(kSecond);
BENCHMARK(ReferenceEncode)->Arg(kChunk)->Arg(kSecond);
BENCHMARK(Decode)->Arg(kChunk)->Arg(kSecond);
BENCHMARK(ReferenceDecode)->Arg(kChunk)->Arg(kSecond);
BENCHMARK_MAIN();
