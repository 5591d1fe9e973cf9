// The capture and send path: arming both buffers with their notification positions, the
// capture thread that encodes each completed chunk and sends it to the mixer while talking,
// and disarming at the end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sound/sound.h"
#include "platform/sync/sync.h"

namespace client {

inline constexpr int kPositionCount = 17;  // 16 chunk ends and the stop position

extern std::array<platform::PositionNotify, kPositionCount> capturePositions;
extern std::array<platform::PositionNotify, kPositionCount> playbackPositions;
// The playback buffer's description, kept for the run: the playback path reads its size and
// format.
extern platform::BufferDesc playbackBufferDesc;
extern std::unique_ptr<platform::SoundBuffer> playbackBuffer;
extern std::atomic<uint32_t> armed;

// Owns the capture lock: reset deletes it (DeleteCriticalSection) and leaves null.
struct CaptureLockDeleter {
  void operator()(platform::CriticalSection* lock) const { platform::DeleteCriticalSection(lock); }
};
using CaptureLock = std::unique_ptr<platform::CriticalSection, CaptureLockDeleter>;
// Held while arming and for each chunk the capture thread serves. Created by start-up, deleted
// by the teardown once no worker can be holding or waiting for it.
extern CaptureLock captureLock;

// Positions i = 0..15 at the last byte of chunk i with event i, then the stop position with
// event 16.
std::array<platform::PositionNotify, kPositionCount> NotificationTable(
    uint32_t chunk, const std::array<platform::Event, 18>& events);

bool ArmBuffers();
void SetPlaybackNotifications();
bool DisarmBuffers();
uint32_t CaptureThreadProc(void* parameter);
void OnCaptureChunk(int index);

}  // namespace client
