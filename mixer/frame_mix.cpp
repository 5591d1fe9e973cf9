/*
 * Keeps one ring queue of voice per slot and mixes the queues into frames. QueueHeardVoice moves
 * each turn's heard blocks from the player table into the queues through QueueVoice. On each tick,
 * SumFrame takes up to one frame from every joined queue, sums the samples and trims each queue to
 * its backlog. FrameClock decides when the ticks come.
 */
#include "mixer/frame_mix.h"

#include <algorithm>
#include <cstring>

#include "mixer/player_table.h"

namespace mixer {

std::atomic<MixMode> mixMode{MixMode::kCopy};
std::array<VoiceQueue, net::kSlotCount> voiceQueues;

namespace {

static_assert(kVoiceQueueSize >= kSampleBufferSize, "a queue must take any one decoded datagram");
// A queue trimmed to the backlog still has room for a whole frame.
static_assert(kQueueBacklog + kFrameSamples <= kVoiceQueueSize);

// Drops the oldest count samples (at most all of them; none for a count below 1).
void DropOldest(VoiceQueue& q, int32_t count) {
  // Example: start 65530, length 10, count 8 gives start 2 and length 2. An emptied queue restarts
  // at 0, so the next push lies unwrapped.
  if (count <= 0) return;
  count = std::min(count, q.length);
  q.start = (q.start + count) % kVoiceQueueSize;
  q.length -= count;
  if (q.length == 0) q.start = 0;
}

}  // namespace

bool ParseMixMode(std::string_view text, MixMode& mode) {
  if (text == "copy") {
    mode = MixMode::kCopy;
  } else if (text == "add") {
    mode = MixMode::kAdd;
  } else {
    return false;
  }
  return true;
}

void ClearVoiceQueues() {
  for (auto& q : voiceQueues) {
    q.start = 0;
    q.length = 0;
  }
}

void QueueVoice(int slot, const uint8_t* samples, int32_t count) {
  VoiceQueue& q = voiceQueues[static_cast<size_t>(slot)];
  if (count <= 0) return;
  // A push larger than the whole ring keeps only its newest kVoiceQueueSize samples.
  if (count > kVoiceQueueSize) {
    samples += count - kVoiceQueueSize;
    count = kVoiceQueueSize;
  }
  // The overflow is dropped first. Length 60000 plus count 10000 drops 4464; a push that fits
  // drops nothing.
  DropOldest(q, q.length + count - kVoiceQueueSize);
  const auto size = static_cast<size_t>(kVoiceQueueSize);
  const size_t end = static_cast<size_t>(q.start + q.length) % size;
  const size_t total = static_cast<size_t>(count);
  // The copy splits at the ring's end: with end 65000 and count 1000, 536 bytes go at the tail and
  // 464 at index 0.
  const size_t first = std::min(total, size - end);
  std::memcpy(q.samples.data() + end, samples, first);
  std::memcpy(q.samples.data(), samples + first, total - first);
  q.length += count;
}

void QueueHeardVoice() {
  for (int i = 0; i < net::kSlotCount; ++i) {
    PlayerSlot& p = players[static_cast<size_t>(i)];
    if (IsJoined(i) && p.hasAudio != 0) QueueVoice(i, p.inBuffer, p.inLength);
    // These are cleared for every slot, joined or not, so a departed slot's audio is never queued
    // later.
    p.hasAudio = 0;
    p.inLength = 0;
  }
}

bool AnyVoiceQueued() {
  return std::any_of(voiceQueues.begin(), voiceQueues.end(),
                     [](const VoiceQueue& q) { return q.length > 0; });
}

int32_t SumFrame(uint8_t* out) {
  // Differences from 128 of up to 100 players: at most 100 x 128 either way.
  static int32_t sums[kFrameSamples];
  // The buffer is static, which keeps 44 KB off the stack, so it is zeroed on every call.
  std::fill(std::begin(sums), std::end(sums), 0);
  int32_t length = 0;
  for (int i = 0; i < net::kSlotCount; ++i) {
    VoiceQueue& q = voiceQueues[static_cast<size_t>(i)];
    if (!IsJoined(i)) {
      DropOldest(q, q.length);
      continue;
    }
    const int32_t taken = std::min(q.length, kFrameSamples);
    // These are the samples before the ring wraps; the rest of the take comes from index 0.
    const int32_t first = std::min(taken, kVoiceQueueSize - q.start);
    const uint8_t* head = q.samples.data() + q.start;
    for (int32_t n = 0; n < first; ++n) sums[n] += head[n] - 128;
    for (int32_t n = first; n < taken; ++n)
      sums[n] += q.samples[static_cast<size_t>(n - first)] - 128;
    DropOldest(q, taken);
    // Example: 30000 queued, 11024 taken, 18976 left, and 7952 more dropped to leave 11024.
    DropOldest(q, q.length - kQueueBacklog);
    length = std::max(length, taken);
  }
  for (int32_t n = 0; n < length; ++n)
    out[n] = static_cast<uint8_t>(std::clamp(sums[n] + 128, 0, 255));
  return length;
}

void FrameClock::Start(Time now) {
  running_ = true;
  next_ = now + kClockSlack;
}

void FrameClock::Advance(Time now) {
  next_ += kFramePeriod;
  // The period is about 250 ms. After a 600 ms stall the next tick is a period after now, not a
  // burst of overdue ticks.
  if (next_ <= now) next_ = now + kFramePeriod;
}

}  // namespace mixer
