/*
 * Prepares the capture buffer and a matching playback buffer with notification positions at every
 * chunk end plus a stop position, then serves capture notifications on a worker thread. Each chunk
 * event makes OnCaptureChunk lock that chunk under the capture lock, encode it into the voice
 * datagram while Talking, and send it to the mixer's audio port. ArmBuffers needs captureBuffer,
 * chunkSize, captureWaveFormat and deviceObject from device setup. The armed flag keeps a second
 * call from making another playback buffer, and DisarmBuffers clears the tables and the playback
 * buffer so the next ArmBuffers builds them anew.
 */
#include "client/audio/capture.h"

#include "client/audio/device_setup.h"
#include "client/shell/link.h"
#include "codec/voice_codec.h"
#include "net/endpoint.h"

namespace client {

std::array<platform::PositionNotify, kPositionCount> capturePositions{};
std::array<platform::PositionNotify, kPositionCount> playbackPositions{};
platform::BufferDesc playbackBufferDesc{};
std::unique_ptr<platform::SoundBuffer> playbackBuffer;
// 1 after a successful ArmBuffers and 0 again after DisarmBuffers; ChooseDevicesAgain reads it to
// tell whether the engine runs.
std::atomic<uint32_t> armed{0};
CaptureLock captureLock;

namespace {

// Holds the capture lock for as long as it lives.
class CaptureLockHold {
 public:
  explicit CaptureLockHold(platform::CriticalSection* lock) : lock_(lock) {
    platform::EnterCriticalSection(lock_);
  }
  ~CaptureLockHold() { platform::LeaveCriticalSection(lock_); }
  // A copy would leave the critical section once more than it was entered.
  CaptureLockHold(const CaptureLockHold&) = delete;
  CaptureLockHold& operator=(const CaptureLockHold&) = delete;

 private:
  platform::CriticalSection* lock_;
};

// The outgoing voice datagram; only the capture thread touches it.
uint8_t voicePacket[50000];

// DSBCAPS_CTRLPOSITIONNOTIFY is what lets SetPlaybackNotifications place positions on the playback
// buffer.
constexpr uint32_t kPlaybackFlags = platform::DSBCAPS_CTRL3D | platform::DSBCAPS_CTRLFREQUENCY |
                                    platform::DSBCAPS_CTRLPAN | platform::DSBCAPS_CTRLVOLUME |
                                    platform::DSBCAPS_CTRLPOSITIONNOTIFY |
                                    platform::DSBCAPS_STICKYFOCUS | platform::DSBCAPS_GLOBALFOCUS |
                                    platform::DSBCAPS_GETCURRENTPOSITION2;

}  // namespace

// With chunk 11024 the positions are 11023, 22047, … 176383 (16 × 11024 − 1), carrying events
// 0..15. The stop entry carries event 16, and event 17 is never used.
std::array<platform::PositionNotify, kPositionCount> NotificationTable(
    uint32_t chunk, const std::array<platform::Event, 18>& events) {
  std::array<platform::PositionNotify, kPositionCount> table{};
  for (int i = 0; i < kChunkCount; ++i)
    table[static_cast<size_t>(i)] = {static_cast<uint32_t>(i + 1) * chunk - 1,
                                     events[static_cast<size_t>(i)]};
  table[kStopEvent] = {platform::DSBPN_OFFSETSTOP, events[kStopEvent]};
  return table;
}

bool ArmBuffers() {
  if (armed.load() != 0) return true;
  if (captureBuffer == nullptr) return false;
  // Held so the capture thread cannot lock a chunk while the notification positions are being set.
  const CaptureLockHold hold(captureLock.get());
  capturePositions = NotificationTable(chunkSize, captureEvents);
  if (platform::SoundSucceeded(
          captureBuffer->SetNotificationPositions(kPositionCount, capturePositions.data()))) {
    playbackBufferDesc = {};
    playbackBufferDesc.size = 20;
    playbackBufferDesc.flags = kPlaybackFlags;
    // Same layout as the capture buffer: 16 chunks of chunkSize, e.g. 16 × 11024 = 176384 bytes,
    // in the capture format.
    playbackBufferDesc.bufferBytes = kChunkCount * chunkSize;
    playbackBufferDesc.format = captureWaveFormat.get();
    if (platform::SoundSucceeded(
            deviceObject->CreateSoundBuffer(playbackBufferDesc, &playbackBuffer)) &&
        platform::SoundSucceeded(playbackBuffer->SetVolume(0))) {
      // Positions are set before armed becomes 1, so an armed engine always has its playback
      // notifications.
      SetPlaybackNotifications();
      armed.exchange(1);
      return true;
    }
  }
  return false;
}

void SetPlaybackNotifications() {
  playbackPositions = NotificationTable(chunkSize, playbackEvents);
  playbackBuffer->Stop();
  // SetNotificationPositions only works on a stopped buffer, hence the Stop first; playbackBuffer
  // must already exist.
  playbackBuffer->SetNotificationPositions(kPositionCount, playbackPositions.data());
}

bool DisarmBuffers() {
  capturePositions = {};
  playbackPositions = {};
  playbackBuffer.reset();
  armed.exchange(0);
  return true;
}

uint32_t CaptureThreadProc(void* parameter) {
  // Start-up workers get a null parameter and begin silent; workers started by a device switch
  // keep the flag.
  if (parameter != kWorkerCarriesOn) Talking = 0;
  for (;;) {
    const int index = platform::WaitForAnyEvent(captureEvents.data(), kEventCount);
    // A failed wait means the events are gone: the client is shutting down.
    if (index == kStopEvent || index == platform::kWaitFailed) return 0;
    // Any other index, such as the spare event 17, is ignored and the loop waits again.
    if (index >= 0 && index < kChunkCount) OnCaptureChunk(index);
  }
}

void OnCaptureChunk(int index) {
  if (captureBuffer == nullptr) return;
  const CaptureLockHold hold(captureLock.get());
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t size1 = 0;
  uint32_t size2 = 0;
  if (captureBuffer->Lock(static_cast<uint32_t>(index) * chunkSize, chunkSize, &region1, &size1,
                          &region2, &size2, 0) == platform::DS_OK) {
    if (Talking != 0) {
      int32_t length = 0;
      // Only the first locked region is encoded, after the header; length receives the encoded
      // byte count.
      codec::EncodeVoice(static_cast<const uint8_t*>(region1), static_cast<int32_t>(size1),
                         voicePacket + net::kHeadSize, length);
      voicePacket[0] = net::kMarker;
      voicePacket[1] = net::type::kVoice;
      // A port that no welcome could really carry (before any welcome it is 0) sends nothing.
      const MixerLink link = GetMixerLink();
      if (link.audioPort > 0 && link.audioPort <= 65535)
        net::SendClientDatagram(link.address.data(), static_cast<uint16_t>(link.audioPort),
                                voicePacket, length + net::kHeadSize);
    }
    // Unlocked only when the Lock succeeded.
    captureBuffer->Unlock(region1, size1, region2, size2);
  }
}

}  // namespace client
