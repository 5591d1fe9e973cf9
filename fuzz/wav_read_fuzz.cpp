// WAV reading on any file: each input is a whole file, parsed by ParseVoiceWav as ReadVoiceWav
// parses what it read (the capture device's file, the codec tool's input). What it accepts must be
// whole stereo frames, and must come back unchanged through a WAV file of its own making.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> samples;
  std::string error;
  if (!media::ParseVoiceWav(file, samples, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(samples.size() % media::kVoiceChannels == 0);
  // The sound library refuses every WAV file whose data starts with "wvpk" or "OggS" (it takes
  // the data for WavPack or Ogg), our own as well: such samples cannot come back.
  const std::string start(samples.begin(), samples.begin() + std::min<size_t>(4, samples.size()));
  if (start == "wvpk" || start == "OggS") return 0;
  std::vector<uint8_t> rebuilt;
  FUZZ_CHECK(media::BuildVoiceWav(samples, rebuilt, error));
  std::vector<uint8_t> again;
  FUZZ_CHECK(media::ParseVoiceWav(rebuilt, again, error));
  FUZZ_CHECK(again == samples);
  return 0;
}
