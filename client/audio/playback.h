// The receive and playback path: voice datagrams from the mixer are decoded into a ring of
// frames on the main thread; the playback thread writes one frame at each chunk boundary of the
// looping playback buffer, or silence while the ring is filling. Also starts and stops both
// buffers.
#pragma once

#include <atomic>
#include <cstdint>

namespace client {

inline constexpr int kRingSlots = 30;
inline constexpr int kSlotBytes = 15000;

// The ring's state as the two threads share it. Slots, lengths and indexes change only under the
// ring's lock; the playing flag is atomic because Exit clears it too.
struct RingView {
  int writeIndex;
  int readIndex;
  bool playing;
  int32_t lengths[kRingSlots];
};
RingView ViewRing();
// Empties every slot and sets both indexes (start-up sets them to 0).
void ResetRing(int writeIndex = 0, int readIndex = 0);
extern std::atomic<bool> playing;

// The start threshold in slots for a jitter setting.
int StartThreshold(int32_t jitterBufferSize);

// Reads one datagram from the audio socket and, when it is voice, decodes it into the ring.
void ReceiveVoice(int audioSocket);
// Decodes one voice payload into the slot at the write index and moves on; a payload whose
// decoded frame would not fit a slot is dropped whole. Starts playing once the ring holds more
// frames than the threshold.
void StoreVoiceFrame(const uint8_t* payload, int32_t length);

bool StartCaptureAndPlayback();
bool StopCaptureAndPlayback();
// Fills the range of the playback buffer with the format's silence. A buffer that holds only
// silence since its last whole fill (no frame written since) is left alone: it already is what the
// fill would make it. True when the range holds silence afterwards.
bool FillPlaybackSilence(uint32_t offset, uint32_t bytes);
bool WriteAtWriteCursor(const uint8_t* data, uint32_t bytes);
uint32_t PlaybackThreadProc(void* parameter);
void OnPlaybackChunk(int index);

// Main thread, on the status timer: says what happened to the sound devices since the last look,
// a device that stopped working as a message box, the devices working again as a note. The
// buffers run on silent meanwhile, so nothing else changes.
void ReportSoundNotices();

}  // namespace client
