#include "client/audio/playback.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "client/audio/capture.h"
#include "client/audio/device_setup.h"
#include "client/shell/link.h"
#include "client/shell/settings.h"
#include "client/shell/shell.h"
#include "codec/voice_codec.h"
#include "net/endpoint.h"

namespace client {

std::atomic<bool> playing{false};

namespace {

struct Slot {
  uint8_t data[kSlotBytes];
  int32_t length;
};

// The ring is shared by the main thread (writer) and the playback thread (reader). One small
// lock covers the slots and indexes; neither side holds it while it touches a sound buffer.
std::mutex ringLock;
Slot ring[kRingSlots];
int writeIndex = 0;
int readIndex = 0;

// The frame the playback thread is writing, copied out of its slot.
uint8_t outgoingFrame[kSlotBytes];

// The playback buffer that holds nothing but silence since its last whole fill: filling it again
// would write what is there, so it is skipped. Any write of a frame forgets it. A buffer made anew
// starts silent, so one that happens to reuse the address is still told the truth.
std::atomic<const platform::SoundBuffer*> silentBuffer{nullptr};

int Next(int index) {
  return index == kRingSlots - 1 ? 0 : index + 1;
}

}  // namespace

RingView ViewRing() {
  std::lock_guard hold(ringLock);
  RingView view{writeIndex, readIndex, playing.load(), {}};
  for (int i = 0; i < kRingSlots; ++i) view.lengths[i] = ring[i].length;
  return view;
}

void ResetRing(int write, int read) {
  std::lock_guard hold(ringLock);
  for (auto& slot : ring) slot.length = 0;
  writeIndex = write;
  readIndex = read;
  playing = false;
}

int StartThreshold(int32_t jitterBufferSize) {
  // The setting is whatever number the settings file holds: worked out wide and held within int,
  // a huge one means a threshold no ring reaches rather than an overflow.
  const int64_t threshold = 2 * int64_t{jitterBufferSize} + 4;
  return static_cast<int>(std::clamp<int64_t>(threshold, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

void ReceiveVoice(int audioSocket) {
  net::ClientDatagram record;
  net::ReceiveDatagram(audioSocket, record);
  if (record.data[0] != net::kMarker || record.data[1] != net::type::kVoice) return;
  StoreVoiceFrame(record.data + net::kHeadSize, record.count - net::kHeadSize);
}

void StoreVoiceFrame(const uint8_t* payload, int32_t length) {
  if (codec::DecodedSampleCount(length) > kSlotBytes) return;
  std::lock_guard hold(ringLock);
  Slot& slot = ring[writeIndex];
  codec::DecodeVoice(payload, length, slot.data, slot.length);
  writeIndex = Next(writeIndex);
  if (!playing) {
    const int threshold = StartThreshold(JitterBufferSize);
    if (writeIndex - readIndex > threshold || readIndex - writeIndex > threshold) playing = true;
  }
}

bool StartCaptureAndPlayback() {
  if (captureBuffer == nullptr || playbackBuffer == nullptr) return false;
  captureBuffer->Start(platform::DSCBSTART_LOOPING);
  FillPlaybackSilence(0, playbackBufferDesc.bufferBytes);
  playbackBuffer->Play(0, 0, platform::DSBPLAY_LOOPING);
  return true;
}

bool StopCaptureAndPlayback() {
  if (captureBuffer == nullptr || playbackBuffer == nullptr) return false;
  captureBuffer->Stop();
  playbackBuffer->Stop();
  return true;
}

bool FillPlaybackSilence(uint32_t offset, uint32_t bytes) {
  if (offset == 0 && bytes == 0) return false;
  if (playbackBuffer == nullptr || playbackBufferDesc.format == nullptr) return false;
  if (silentBuffer.load() == playbackBuffer.get()) return true;
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t size1 = 0;
  uint32_t size2 = 0;
  if (!platform::SoundSucceeded(
          playbackBuffer->Lock(offset, bytes, &region1, &size1, &region2, &size2, 0)))
    return false;
  const int silence = playbackBufferDesc.format->bitsPerSample == 8 ? 0x80 : 0;
  std::memset(region1, silence, size1);
  if (region2 != nullptr) std::memset(region2, silence, size2);
  const bool whole = size1 + size2 == playbackBufferDesc.bufferBytes;
  if (playbackBuffer->Unlock(region1, size1, region2, size2) == platform::DS_OK && whole)
    silentBuffer.store(playbackBuffer.get());
  return true;
}

bool WriteAtWriteCursor(const uint8_t* data, uint32_t bytes) {
  silentBuffer.store(nullptr);
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t size1 = 0;
  uint32_t size2 = 0;
  auto lock = [&] {
    return playbackBuffer->Lock(0, bytes, &region1, &size1, &region2, &size2,
                                platform::DSBLOCK_FROMWRITECURSOR);
  };
  platform::SoundResult result = lock();
  if (result == platform::DSERR_BUFFERLOST) {
    playbackBuffer->Restore();
    result = lock();
  }
  if (result != platform::DS_OK) return false;
  std::memcpy(region1, data, size1);
  if (region2 != nullptr) std::memcpy(region2, data + size1, size2);
  return playbackBuffer->Unlock(region1, size1, region2, size2) == platform::DS_OK;
}

uint32_t PlaybackThreadProc(void* parameter) {
  if (parameter != kWorkerCarriesOn) Talking = 0;
  for (;;) {
    const int index = platform::WaitForAnyEvent(playbackEvents.data(), kEventCount);
    if (index == kStopEvent || index == platform::kWaitFailed) return 0;
    if (index >= 0 && index < kChunkCount) {
      OnPlaybackChunk(index);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

void OnPlaybackChunk(int) {
  int32_t length = 0;
  {
    std::lock_guard hold(ringLock);
    Slot& slot = ring[readIndex];
    if (slot.length > 0 && playing) {
      length = slot.length;
      std::memcpy(outgoingFrame, slot.data, static_cast<size_t>(length));
      std::memset(slot.data, 0, sizeof slot.data);
      slot.length = 0;
      readIndex = Next(readIndex);
    } else {
      playing = false;
    }
  }
  if (length > 0) {
    WriteAtWriteCursor(outgoingFrame, static_cast<uint32_t>(length));
  } else {
    FillPlaybackSilence(0, playbackBufferDesc.bufferBytes);
  }
}

void ReportSoundNotices() {
  platform::SoundNotice notice;
  while (platform::TakeSoundNotice(&notice)) {
    if (notice.fault)
      ShowMessage(notice.text);
    else if (shell.layer != nullptr)
      shell.layer->Note(notice.text);
  }
}

}  // namespace client
