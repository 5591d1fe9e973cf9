/*
 * Records the bytes a virtual playback device plays into a WAV file through libsndfile. Create
 * opens the file with its format taken from the WaveFormat and turns on automatic header updates;
 * Append writes the sample bytes unconverted, and destruction closes the file.
 */
#include <sndfile.h>

#include "platform/sound/sound_recorder.h"

namespace platform::detail {
namespace {

class SndfileRecorder final : public WavRecorder {
 public:
  explicit SndfileRecorder(SNDFILE* file) : file_(file) {}
  ~SndfileRecorder() override { sf_close(file_); }  // writes the final header
  SndfileRecorder(const SndfileRecorder&) = delete;
  SndfileRecorder& operator=(const SndfileRecorder&) = delete;
  void Append(const uint8_t* bytes, uint32_t n) override { sf_write_raw(file_, bytes, n); }

 private:
  SNDFILE* file_;
};

}  // namespace

std::unique_ptr<WavRecorder> WavRecorder::Create(const std::string& path,
                                                 const WaveFormat& format) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(format.samplesPerSec);
  info.channels = format.channels;
  // Any depth other than 8 bits is written as 16-bit signed PCM.
  info.format = SF_FORMAT_WAV | (format.bitsPerSample == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return nullptr;
  // Rewrites the header after each write, so the file reads whole mid-recording.
  sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return std::make_unique<SndfileRecorder>(file);
}

}  // namespace platform::detail
