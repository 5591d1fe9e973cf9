// WAV files in the voice sample format (unsigned 8-bit, 22050 Hz, 2 channels interleaved),
// through libsndfile.
//
// Reading converts what converts without loss of meaning: any PCM or float sample width becomes
// unsigned 8-bit, and a mono file has each sample written to both channels. A rate other than
// 22050 Hz or more than two channels is refused with a message naming what is wrong; nothing is
// resampled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media {

inline constexpr int kVoiceRate = 22050;
inline constexpr int kVoiceChannels = 2;

// Parses a whole WAV file held in memory. On failure returns false and sets error.
bool ParseVoiceWav(const std::vector<uint8_t>& file, std::vector<uint8_t>& samples,
                   std::string& error);

// Builds a whole WAV file (unsigned 8-bit PCM, 22050 Hz, 2 channels) around samples.
bool BuildVoiceWav(const std::vector<uint8_t>& samples, std::vector<uint8_t>& file,
                   std::string& error);

// The same for files on disk; the error names the file.
bool ReadVoiceWav(const std::string& path, std::vector<uint8_t>& samples, std::string& error);
bool WriteVoiceWav(const std::string& path, const std::vector<uint8_t>& samples,
                   std::string& error);

}  // namespace media
