// Streaming rate conversion by linear interpolation, for devices that will not run a buffer's own
// rate. Plenty for 8-bit voice; the samples are interleaved floats.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace platform::detail {

class LinearResampler {
 public:
  // Converts from in_rate to out_rate (both positive, in frames per second).
  LinearResampler(int channels, double in_rate, double out_rate)
      : channels_(channels), step_(in_rate / out_rate), last_(channels, 0.0f) {}

  // The most frames Process can give for `frames` input frames.
  size_t MaxOutputFrames(size_t frames) const {
    return static_cast<size_t>(std::ceil(frames / step_)) + 2;
  }

  // Converts `frames` frames of in, continuing the stream of earlier calls, into out (room for
  // MaxOutputFrames(frames) frames). Returns the frames written. With equal rates it copies.
  size_t Process(const float* in, size_t frames, float* out) {
    if (frames == 0) return 0;
    if (step_ == 1.0) {
      for (size_t i = 0; i < frames * channels_; ++i) out[i] = in[i];
      return frames;
    }
    if (!started_) {
      for (int c = 0; c < channels_; ++c) last_[c] = in[c];
      started_ = true;
    }
    // Input frame 0 is the last frame of the previous call, 1..frames are this call's frames;
    // phase_ is the next output's place on that scale.
    size_t written = 0;
    while (phase_ < static_cast<double>(frames)) {
      size_t i = static_cast<size_t>(phase_);
      float t = static_cast<float>(phase_ - static_cast<double>(i));
      for (int c = 0; c < channels_; ++c) {
        float a = i == 0 ? last_[c] : in[(i - 1) * channels_ + c];
        float b = in[i * channels_ + c];
        out[written * channels_ + c] = a + (b - a) * t;
      }
      ++written;
      phase_ += step_;
    }
    phase_ -= static_cast<double>(frames);
    for (int c = 0; c < channels_; ++c) last_[c] = in[(frames - 1) * channels_ + c];
    return written;
  }

 private:
  int channels_;
  double step_;
  double phase_ = 0.0;
  bool started_ = false;
  std::vector<float> last_;
};

}  // namespace platform::detail
