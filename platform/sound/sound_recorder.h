// What a virtual playback device records into: a WAV file written as the buffer plays. Through
// libsndfile on Linux; on Windows, where libsndfile is not built, a plain file with the RIFF
// header written here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sound/sound.h"

namespace platform::detail {

class WavRecorder {
 public:
  // Creates (or truncates) the file at path as an empty WAV file of format (8-bit unsigned or
  // 16-bit signed PCM). Null when the file cannot be written.
  static std::unique_ptr<WavRecorder> Create(const std::string& path, const WaveFormat& format);

  // Completes the file: it is whole once the recorder is gone.
  virtual ~WavRecorder() = default;

  // Appends n bytes of samples in the format. The header is brought up to date after each
  // append, so the file can be read whole while the recording runs.
  virtual void Append(const uint8_t* bytes, uint32_t n) = 0;
};

}  // namespace platform::detail
