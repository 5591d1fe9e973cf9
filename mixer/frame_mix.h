// The adding mix (--mix add): every player's voice goes into a queue of its own, and at each
// tick of a frame clock one frame is taken from every queue and the frames are summed around the
// zero line 128, so players who talk at once are heard together. One mix is encoded per tick and
// the same datagram goes to every joined player: one voice datagram per listener per frame
// period, however many talk.
//
// The queues and the clock belong to the mixing thread (a test's thread when none runs); the
// routines that read the player table (SumFrame, QueueHeardVoice) run under tableLock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "net/wire.h"

namespace mixer {

// kCopy (the default) copies each turn's heard blocks over one another and sends them on at once;
// kAdd sums every player's voice once per frame period.
enum class MixMode { kCopy, kAdd };

// Set before the mixing thread starts; read by it once, when it starts.
extern std::atomic<MixMode> mixMode;

// "copy" or "add"; false for anything else.
bool ParseMixMode(std::string_view text, MixMode& mode);

// Samples in a frame: one client capture chunk, a quarter second of 22050 Hz stereo.
inline constexpr int32_t kFrameSamples = 11024;
// The frame period: kFrameSamples at 44,100 samples a second.
inline constexpr std::chrono::nanoseconds kFramePeriod{int64_t{kFrameSamples} * 1'000'000'000 /
                                                       44'100};
// How long after the first frame that ends a silence the first tick comes: a talker whose frames
// then arrive up to this much late, or a whole period early, still makes every tick.
inline constexpr std::chrono::nanoseconds kClockSlack = kFramePeriod / 4;

// Samples a player's queue holds: one largest decoded datagram and more. A push that would
// overflow it drops the oldest samples.
inline constexpr int32_t kVoiceQueueSize = 65536;
// Samples a queue may keep after a tick: one frame, which absorbs a talker who sends a frame late
// or early. Anything older is dropped, so a talker running ahead never adds more delay than that.
inline constexpr int32_t kQueueBacklog = kFrameSamples;

// A player's queued samples: a ring of kVoiceQueueSize, the oldest at start.
struct VoiceQueue {
  std::array<uint8_t, kVoiceQueueSize> samples;
  int32_t start = 0;
  int32_t length = 0;
};

// One queue per slot. Mixing thread only.
extern std::array<VoiceQueue, net::kSlotCount> voiceQueues;

// Empties every queue.
void ClearVoiceQueues();

// Appends count samples to slot's queue, dropping its oldest samples when they would not fit.
void QueueVoice(int slot, const uint8_t* samples, int32_t count);

// Moves every joined slot's voice heard this turn (hasAudio set) into its queue and clears
// hasAudio and inLength for the next turn. Under tableLock.
void QueueHeardVoice();

// True when any queue holds samples.
bool AnyVoiceQueued();

// Builds one frame into out (kFrameSamples bytes): from each joined slot's queue, up to
// kFrameSamples of its oldest samples are taken and summed as differences from 128, and each sum
// is put back around 128 and clipped to 0..255. A slot that gives fewer samples adds nothing past
// them. The queue of a slot that is not joined is emptied and adds nothing. Afterwards each queue
// keeps at most kQueueBacklog samples, its newest. Returns the frame's length: the most samples
// any slot gave, 0 when every queue was empty. A player alone in the mix gets its own samples
// unchanged. Under tableLock.
int32_t SumFrame(uint8_t* out);

// The clock frames are sent by. It runs only while there is voice: it starts at the first frame
// after silence and stops at the first tick that finds every queue empty, so an idle mixer has no
// clock to keep.
class FrameClock {
 public:
  using Time = std::chrono::steady_clock::time_point;

  bool Running() const { return running_; }
  // The first tick comes kClockSlack after now.
  void Start(Time now);
  void Stop() { running_ = false; }
  // When the clock runs and its next tick is at or before now.
  bool Due(Time now) const { return running_ && now >= next_; }
  // After a tick: the next one is a period later. A mixer held up for more than a period starts
  // the count again from now instead of sending the frames it missed back to back.
  void Advance(Time now);
  // The next tick; meaningful while running.
  Time Next() const { return next_; }

 private:
  bool running_ = false;
  Time next_{};
};

}  // namespace mixer
