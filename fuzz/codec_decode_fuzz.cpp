// The voice decoder on any stream: every received voice payload reaches it. The output buffer is
// exactly DecodedSampleCount bytes on the heap, so a write past it is caught, and the samples
// must match the literal reference decoder's bit for bit.
#include <cstdint>
#include <vector>

#include "codec/voice_codec.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/reference_codec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  codec::InitVoiceCodec();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto length = static_cast<int32_t>(size);
  const std::vector<uint8_t> stream(data, data + size);
  std::vector<uint8_t> samples(static_cast<size_t>(codec::DecodedSampleCount(length)));
  int32_t count = -1;
  FUZZ_CHECK(codec::DecodeVoice(stream.data(), length, samples.data(), count) == 1);
  FUZZ_CHECK(count == codec::DecodedSampleCount(length));
  FUZZ_CHECK(samples == reference::Decode(stream, length));
  return 0;
}
