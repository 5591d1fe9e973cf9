/*
 * Holds what the sound back ends share: format and request checks, BufferCore, Worker, the fault
 * notices and device identifiers. BufferCore keeps a buffer's ring of bytes, position, run state
 * and notification table under one mutex. BeginRun marks a buffer running, Transfer moves bytes
 * through the ring and advances the position, and EndRun stops it. Lock and Unlock pass bytes
 * between the ring and a staging copy the caller edits, and EndRun and Transfer set events only
 * after leaving the mutex. DeviceFailed and DeviceEnded count failing buffers into one global log
 * that TakeSoundNotice drains.
 */
#include "platform/sound/sound_core.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/sound/sound_testing.h"

namespace platform {

SoundResult OutputDevice::SetCooperativeLevel(const void* window, uint32_t level) {
  // The level is checked before the back end sees it, and nothing is recorded unless the back end
  // accepts it; the back end's own success code is returned as is.
  if (level < DSSCL_NORMAL || level > DSSCL_EXCLUSIVE) return DSERR_INVALIDPARAM;
  const SoundResult applied = ApplyCooperativeLevel(window, level);
  if (!SoundSucceeded(applied)) return applied;
  level_ = level;
  window_ = window;
  ++levelCalls_;
  return applied;
}

SoundResult OutputDevice::ApplyCooperativeLevel(const void*, uint32_t) {
  return DS_OK;
}

CooperativeLevelRecord CooperativeLevelOf(const OutputDevice& device) {
  return {device.level_, device.window_, device.levelCalls_};
}

}  // namespace platform

namespace platform::detail {

// A playable format is consistent PCM with 1 or 2 channels, 8 or 16 bits and 1000 to 192000 Hz.
// For example, 16-bit stereo at 44100 Hz needs blockAlign 4 and avgBytesPerSec 176400.
bool IsPlayableFormat(const WaveFormat& format) {
  if (format.formatTag != WAVE_FORMAT_PCM) return false;
  if (format.channels < 1 || format.channels > 2) return false;
  if (format.bitsPerSample != 8 && format.bitsPerSample != 16) return false;
  if (format.samplesPerSec < 1000 || format.samplesPerSec > 192000) return false;
  if (format.blockAlign != format.channels * format.bitsPerSample / 8) return false;
  return format.avgBytesPerSec == format.blockAlign * format.samplesPerSec;
}

// Checks only that the fields agree, so CheckBufferDesc can tell a malformed record
// (DSERR_INVALIDPARAM) from a well-formed one that cannot be played (DSERR_BADFORMAT), such as
// consistent 24-bit PCM. A zero blockAlign fails here, which keeps the modulo in CheckBufferDesc
// from dividing by zero.
bool IsConsistentFormat(const WaveFormat& f) {
  return f.formatTag == WAVE_FORMAT_PCM && f.blockAlign != 0 &&
         f.blockAlign == f.channels * f.bitsPerSample / 8 &&
         f.avgBytesPerSec == f.blockAlign * f.samplesPerSec;
}

SoundResult CheckBufferDesc(const BufferDesc& desc) {
  if (desc.format == nullptr) return DSERR_INVALIDPARAM;
  if (!IsConsistentFormat(*desc.format)) return DSERR_INVALIDPARAM;
  if (!IsPlayableFormat(*desc.format)) return DSERR_BADFORMAT;
  // Sizes are capped at 67108864 bytes and must hold whole frames; with 4-byte frames, 4000 passes
  // and 4002 fails.
  if (desc.bufferBytes == 0 || desc.bufferBytes > (64u << 20) ||
      desc.bufferBytes % desc.format->blockAlign != 0) {
    return DSERR_INVALIDPARAM;
  }
  return DS_OK;
}

SoundResult CheckSoundBufferRequest(const BufferDesc& desc, std::unique_ptr<SoundBuffer>* buffer) {
  if (buffer == nullptr) return DSERR_INVALIDPARAM;
  // Nulling the output first leaves *buffer null on every failure below.
  buffer->reset();
  if ((desc.flags & DSBCAPS_PRIMARYBUFFER) != 0) {
    return desc.bufferBytes != 0 || desc.format != nullptr ? DSERR_INVALIDPARAM : DS_OK;
  }
  return CheckBufferDesc(desc);
}

SoundResult CheckCaptureBufferRequest(const CaptureBufferDesc& desc,
                                      std::unique_ptr<CaptureBuffer>* buffer) {
  if (buffer == nullptr) return DSERR_INVALIDPARAM;
  buffer->reset();
  if (desc.flags != 0) return DSERR_INVALIDPARAM;
  return CheckBufferDesc(desc);
}

SoundResult CheckPositions(int count, const PositionNotify* positions, uint32_t size) {
  if (count < 0 || count > kMaxNotifyPositions || (count > 0 && positions == nullptr)) {
    return DSERR_INVALIDPARAM;
  }
  for (int i = 0; i < count; ++i) {
    if (positions[i].offset != DSBPN_OFFSETSTOP && positions[i].offset >= size) {
      return DSERR_INVALIDPARAM;
    }
  }
  return DS_OK;
}

SoundResult CheckLockRange(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1,
                           bool fromWriteCursor, uint32_t size) {
  if (region1 == nullptr || size1 == nullptr) return DSERR_INVALIDPARAM;
  // With the write cursor as the start, the offset is not looked at; region2 and size2 are checked
  // by Lock only when the range wraps.
  if (bytes == 0 || bytes > size || (!fromWriteCursor && offset >= size)) {
    return DSERR_INVALIDPARAM;
  }
  return DS_OK;
}

// Staging is as large as the ring, so a locked region sits at the same offset in both, and both
// start as the format's silence.
BufferCore::BufferCore(const WaveFormat& format, uint32_t size)
    : format_(format),
      size_(size),
      ring_(size, SilenceByte(format)),
      staging_(size, SilenceByte(format)) {}

SoundResult BufferCore::SetNotificationPositions(int count, const PositionNotify* positions) {
  const SoundResult checked = CheckPositions(count, positions, size_);
  if (checked != DS_OK) return checked;
  std::lock_guard guard(mutex_);
  // The table is replaced only while stopped, so a running buffer's table stays fixed.
  if (running_) return DSERR_INVALIDCALL;
  notify_.assign(positions, positions + count);
  return DS_OK;
}

SoundResult BufferCore::GetCurrentPosition(uint32_t* position, uint32_t* cursor) {
  std::lock_guard guard(mutex_);
  if (position != nullptr) *position = position_;
  // While running, the cursor leads the position round the ring; size 4000, position 3800 and lead
  // 400 give 200.
  if (cursor != nullptr) *cursor = running_ ? (position_ + cursorLead_) % size_ : position_;
  return DS_OK;
}

SoundResult BufferCore::Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1,
                             void** region2, uint32_t* size2, bool fromWriteCursor) {
  const SoundResult checked = CheckLockRange(offset, bytes, region1, size1, fromWriteCursor, size_);
  if (checked != DS_OK) return checked;
  std::lock_guard guard(mutex_);
  if (lost_) return DSERR_BUFFERLOST;
  if (locked_) return DSERR_INVALIDCALL;
  uint32_t start =
      fromWriteCursor ? (running_ ? (position_ + cursorLead_) % size_ : position_) : offset;
  // The range splits at the ring's end; size 1000, start 900 and 300 bytes give 100 bytes at 900
  // and 200 from 0.
  uint32_t first = std::min(bytes, size_ - start);
  uint32_t second = bytes - first;
  if (second > 0 && (region2 == nullptr || size2 == nullptr)) return DSERR_INVALIDPARAM;
  // The staging copy shows the ring's current bytes, and the caller's writes stay there until
  // Unlock copies them back.
  std::memcpy(staging_.data() + start, ring_.data() + start, first);
  if (second > 0) std::memcpy(staging_.data(), ring_.data(), second);
  *region1 = staging_.data() + start;
  *size1 = first;
  if (region2 != nullptr) *region2 = second > 0 ? staging_.data() : nullptr;
  if (size2 != nullptr) *size2 = second;
  locked_ = true;
  lockStart_ = start;
  lockSize1_ = first;
  lockSize2_ = second;
  return DS_OK;
}

SoundResult BufferCore::Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2,
                               bool writeBack) {
  std::lock_guard guard(mutex_);
  // The regions must be the ones Lock handed out and the sizes no larger, so only the first size1
  // and size2 bytes go back. A writeBack of false ends a read-only lock without touching the ring.
  if (!locked_ || region1 != staging_.data() + lockStart_ || size1 > lockSize1_ ||
      size2 > lockSize2_ || (size2 > 0 && region2 != staging_.data())) {
    return DSERR_INVALIDCALL;
  }
  if (writeBack) {
    std::memcpy(ring_.data() + lockStart_, staging_.data() + lockStart_, size1);
    if (size2 > 0) std::memcpy(ring_.data(), staging_.data(), size2);
  }
  locked_ = false;
  return DS_OK;
}

void BufferCore::SetLost(bool lost) {
  std::lock_guard guard(mutex_);
  lost_ = lost;
}

bool BufferCore::lost() {
  std::lock_guard guard(mutex_);
  return lost_;
}

void BufferCore::BeginRun(bool looping, uint32_t cursorLead) {
  std::lock_guard guard(mutex_);
  running_ = true;
  looping_ = looping;
  uint32_t block = format_.blockAlign;
  // The lead is rounded up to whole frames and capped one frame short of the ring; with blockAlign
  // 4, 10 becomes 12, and an 8-byte ring caps it at 4.
  cursorLead_ = std::min((cursorLead + block - 1) / block * block, size_ - block);
}

bool BufferCore::EndRun(bool signal) {
  Event stops[kMaxNotifyPositions];
  int count = 0;
  {
    std::lock_guard guard(mutex_);
    bool wasRunning = running_;
    running_ = false;
    // Returns false for a stopped buffer, so stopping twice signals nothing; a signal of false
    // stops without any events.
    if (!wasRunning) return false;
    if (signal) {
      for (const PositionNotify& n : notify_) {
        if (n.offset == DSBPN_OFFSETSTOP) stops[count++] = n.event;
      }
    }
  }
  for (int i = 0; i < count; ++i) SetEvent(stops[i]);
  return true;
}

bool BufferCore::running() {
  std::lock_guard guard(mutex_);
  return running_;
}

uint32_t BufferCore::Transfer(uint8_t* out, const uint8_t* in, uint32_t n) {
  // Events to signal after the mutex is left, ordered by how far past the old position lies.
  struct Passed {
    uint32_t distance;
    Event event;
  };
  Passed passed[kMaxNotifyPositions];
  int count = 0;
  uint32_t moved = 0;
  bool reachedEnd = false;
  {
    std::lock_guard guard(mutex_);
    if (!running_) return 0;
    if (!looping_) {
      // A one-shot run is cut at the ring's end and stops once its last byte has moved.
      n = std::min(n, size_ - position_);
      reachedEnd = position_ + n == size_;
    }
    uint32_t start = position_;
    while (moved < n) {
      uint32_t piece = std::min(n - moved, size_ - position_);
      // Here out takes bytes from the ring and in writes bytes into it; either may be null.
      if (out != nullptr) std::memcpy(out + moved, ring_.data() + position_, piece);
      if (in != nullptr) std::memcpy(ring_.data() + position_, in + moved, piece);
      moved += piece;
      position_ = (position_ + piece) % size_;
    }
    for (const PositionNotify& notify : notify_) {
      if (notify.offset == DSBPN_OFFSETSTOP) continue;
      // The distance from the old position decides which notified bytes this call crossed. With
      // size 1000, start 900 and 200 bytes, offset 50 is 150 away and fires, while offset 100 is
      // 200 away and waits.
      uint32_t distance = (notify.offset + size_ - start) % size_;
      if (distance < n) passed[count++] = Passed{distance, notify.event};
    }
  }
  // Sorting sets the events in the order the position passed them, even across the wrap.
  std::sort(passed, passed + count,
            [](const Passed& a, const Passed& b) { return a.distance < b.distance; });
  for (int i = 0; i < count; ++i) SetEvent(passed[i].event);
  // The end of a one-shot run signals its stop events after the position events.
  if (reachedEnd) EndRun(true);
  return moved;
}

uint32_t BufferCore::BytesToNextNotification() {
  std::lock_guard guard(mutex_);
  if (!running_) return 0;
  // Bytes up to and including the notified byte; a position already on it needs a whole lap.
  uint32_t nearest = looping_ ? 0 : size_ - position_;
  for (const PositionNotify& notify : notify_) {
    if (notify.offset == DSBPN_OFFSETSTOP) continue;
    // With size 1000 and position 100, offset 100 needs 1 byte and offset 99 needs 1000. The
    // result is rounded up to whole frames, so 1 becomes 4 with blockAlign 4.
    uint32_t bytes = (notify.offset + size_ - position_) % size_ + 1;
    if (nearest == 0 || bytes < nearest) nearest = bytes;
  }
  const uint32_t block = format_.blockAlign;
  return (nearest + block - 1) / block * block;
}

void Worker::Start(const char* name, std::function<void(Worker&)> body) {
  // The flag is cleared before the thread exists, so a restarted worker does not see the last
  // Stop's request.
  stop_.store(false, std::memory_order_release);
  thread_ = std::thread([this, body = std::move(body)] { body(*this); });
#if defined(__linux__)
  pthread_setname_np(thread_.native_handle(), name);
#else
  (void)name;  // names only help ps, top and perf here
#endif
}

void Worker::Stop() {
  // Returns at once when no thread runs, so a second call or one made before Start does nothing.
  if (!thread_.joinable()) return;
  {
    // Setting the flag under the mutex keeps a SleepUntil that has just tested it from missing the
    // wake-up.
    std::lock_guard guard(mutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  thread_.join();
}

bool Worker::SleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // True when Stop was asked for, false when the deadline came first.
  return wake_.wait_until(lock, deadline, [this] { return stopRequested(); });
}

namespace {

struct FaultLog {
  std::mutex mutex;
  int failing = 0;  // buffers whose device failed and that have not ended since
  std::deque<SoundNotice> notices;
};

FaultLog& Faults() {
  static FaultLog log;
  return log;
}

void Post(FaultLog& log, SoundNotice notice) {
  // The queue keeps at most kMaxSoundNotices notices and drops the oldest unread one.
  if (log.notices.size() == kMaxSoundNotices) log.notices.pop_front();
  log.notices.push_back(std::move(notice));
}

}  // namespace

void DeviceFailed(const std::string& device, const std::string& reason) {
  FaultLog& log = Faults();
  std::lock_guard hold(log.mutex);
  // Only the first failing buffer posts a notice, so three buffers on one lost device give one
  // notice.
  if (log.failing++ > 0) return;
  Post(log, {true, "The sound device \"" + device + "\" stopped working (" + reason +
                       "): voice is silent until it works again."});
}

void DeviceEnded(bool recovered) {
  FaultLog& log = Faults();
  std::lock_guard hold(log.mutex);
  if (log.failing == 0) return;
  // The notice that the devices work again waits for the last failing buffer to end, and only
  // comes when that buffer ended recovered.
  if (--log.failing == 0 && recovered) Post(log, {false, "The sound devices work again."});
}

DeviceId MakeDeviceId(const std::string& text) {
  // Two 64-bit FNV-1a hashes with different offsets make the 16 bytes.
  uint64_t a = 0xcbf29ce484222325ull;
  uint64_t b = 0x84222325cbf29ce4ull;
  for (unsigned char c : text) {
    a = (a ^ c) * 0x100000001b3ull;
    b = (b ^ c) * 0x100000001b3ull;
  }
  DeviceId id;
  for (int i = 0; i < 8; ++i) {
    // Byte i takes bits 8i to 8i+7, so the same text yields the same identifier on every run.
    id.bytes[i] = static_cast<uint8_t>(a >> (8 * i));
    id.bytes[8 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  id.bytes[0] |= 1;  // never the all-zero default
  return id;
}

}  // namespace platform::detail

namespace platform {

bool TakeSoundNotice(SoundNotice* notice) {
  detail::FaultLog& log = detail::Faults();
  std::lock_guard hold(log.mutex);
  // Notices come out oldest first.
  if (notice == nullptr || log.notices.empty()) return false;
  *notice = std::move(log.notices.front());
  log.notices.pop_front();
  return true;
}

}  // namespace platform
