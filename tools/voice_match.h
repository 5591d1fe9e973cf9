// How closely what a listener heard matches what a speaker said. Used by kestrune-codec's
// compare command, the demo and the end-to-end tests.
//
// Both sides are voice samples (unsigned 8-bit, 22050 Hz, 2 channels). The speaker's samples are
// first put through the codec chunk by chunk, as the client sends them; each chunk of that
// reference that carries sound is then looked for in the listener's recording near a common
// delay, found from the two loudness envelopes.
#pragma once

#include <cstdint>
#include <vector>

namespace tools {

inline constexpr int kChunkBytes = 11024;
inline constexpr double kBytesPerSecond = 44100.0;

// The speaker's samples after one encode and decode per chunk; a short last chunk is padded
// with silence (128) first.
std::vector<uint8_t> CodecRoundTrip(const std::vector<uint8_t>& samples);

struct VoiceMatch {
  double heardSeconds = 0;  // how much of the recording is not the player's silence fill
  double correlation = 0;   // loudness-weighted mean of each chunk's best normalised correlation
  double delaySeconds = 0;  // median delay of the matched chunks, recording against reference
  int chunksCompared = 0;   // reference chunks that carry sound and were heard
  int chunksMissing = 0;    // reference chunks that carry sound but were not heard
};

// Compares reference (already through the codec) with what was heard. Delays from 0 to
// maxDelaySeconds are searched.
VoiceMatch MatchVoice(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& heard,
                      double maxDelaySeconds = 8.0);

}  // namespace tools
