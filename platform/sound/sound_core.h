// Inside the sound back ends: the ring of bytes every buffer is, and the device-side worker that
// moves bytes through it. Not for the client's logic; it uses sound.h.
//
// A BufferCore holds the buffer's bytes, its position, its notification positions, its lock
// state and its lost flag, all under one mutex held only for copies and bookkeeping. The caller
// side (Lock, Unlock, positions) and the device side (Transfer) meet only through it: Lock hands
// out a staging copy and Unlock copies it back, so the device side never reads bytes the caller
// is still writing, and the caller never reads bytes the device side is writing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/sound.h"

namespace platform::detail {

// True for a record this system can run: PCM, 1 or 2 channels, 8 or 16 bits, a rate from 1000 to
// 192000 Hz and consistent blockAlign and avgBytesPerSec.
bool IsPlayableFormat(const WaveFormat& format);

// True for a PCM record whose blockAlign and avgBytesPerSec agree with its other fields
// (whatever the values); a record that fails this is a malformed argument, not a format.
bool IsConsistentFormat(const WaveFormat& format);

// Checks a secondary or capture buffer description: a playable format and a size that is a
// positive multiple of the block size, at most 64 MiB. Returns DS_OK or the error to report.
SoundResult CheckBufferDesc(const BufferDesc& desc);

// The argument checks CreateSoundBuffer and CreateCaptureBuffer make before anything else: a
// null buffer, a primary buffer request with a size or format, a capture request with flags, and
// otherwise CheckBufferDesc. *buffer (when not null) is emptied first. Returns DS_OK or the error.
SoundResult CheckSoundBufferRequest(const BufferDesc& desc, std::unique_ptr<SoundBuffer>* buffer);
SoundResult CheckCaptureBufferRequest(const CaptureBufferDesc& desc,
                                      std::unique_ptr<CaptureBuffer>* buffer);

// The argument checks of SetNotificationPositions and Lock on a buffer of size bytes. Returns
// DS_OK or DSERR_INVALIDPARAM.
SoundResult CheckPositions(int count, const PositionNotify* positions, uint32_t size);
SoundResult CheckLockRange(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1,
                           bool fromWriteCursor, uint32_t size);

// The silence byte of a format: 0x80 for 8 bits (unsigned), 0 for 16 bits.
inline uint8_t SilenceByte(const WaveFormat& format) {
  return format.bitsPerSample == 8 ? 0x80 : 0x00;
}

// What every primary buffer shares: it only carries the output's format (SetFormat, which each
// back end answers for its device), and refuses what only a secondary buffer does.
class PrimaryBuffer : public SoundBuffer {
 public:
  SoundResult SetVolume(int32_t volume) override {
    return volume < -10000 || volume > 0 ? DSERR_INVALIDPARAM : DS_OK;
  }
  SoundResult SetNotificationPositions(int, const PositionNotify*) override {
    return DSERR_INVALIDCALL;
  }
  SoundResult Play(uint32_t, uint32_t, uint32_t) override { return DSERR_INVALIDCALL; }
  SoundResult Stop() override { return DS_OK; }
  SoundResult GetCurrentPosition(uint32_t*, uint32_t*) override { return DSERR_INVALIDCALL; }
  SoundResult Lock(uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*, uint32_t) override {
    return DSERR_INVALIDCALL;
  }
  SoundResult Unlock(void*, uint32_t, void*, uint32_t) override { return DSERR_INVALIDCALL; }
  SoundResult Restore() override { return DS_OK; }
};

// A device's one-buffer slot (a virtual output device takes one secondary buffer, every input
// device one capture buffer). It lives in what the device object shares with its buffers, so it
// outlives whichever of them goes first.
class BufferSlot {
 public:
  // Takes the slot; false when a buffer holds it already.
  bool Claim() { return !taken_.exchange(true, std::memory_order_acq_rel); }
  void Free() { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};

// A buffer's hold on the slot it claimed: frees it when the buffer is destroyed. Declare it after
// the member that keeps the slot alive and before the ones that use the device (a stream), so
// the slot is free only once the buffer has let go of the device.
class SlotClaim {
 public:
  explicit SlotClaim(BufferSlot& slot) : slot_(slot) {}
  ~SlotClaim() { slot_.Free(); }
  SlotClaim(const SlotClaim&) = delete;
  SlotClaim& operator=(const SlotClaim&) = delete;

 private:
  BufferSlot& slot_;
};

class BufferCore {
 public:
  BufferCore(const WaveFormat& format, uint32_t size);

  const WaveFormat& format() const { return format_; }
  uint32_t size() const { return size_; }

  // Caller side, with the meanings of sound.h.
  SoundResult SetNotificationPositions(int count, const PositionNotify* positions);
  SoundResult GetCurrentPosition(uint32_t* position, uint32_t* cursor);
  SoundResult Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1, void** region2,
                   uint32_t* size2, bool fromWriteCursor);
  // writeBack: copy the regions into the buffer (playback); capture unlocks without it.
  SoundResult Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2, bool writeBack);
  void SetLost(bool lost);
  bool lost();

  // Run state. BeginRun marks the buffer running from its current position; cursorLead is how
  // far ahead of the position the write cursor lies while running (bytes, rounded to blocks).
  // EndRun marks it stopped and, when it was running and signal is set, signals the stop
  // positions. Returns whether it was running.
  void BeginRun(bool looping, uint32_t cursorLead);
  bool EndRun(bool signal);
  bool running();

  // Device side: moves up to n bytes (a multiple of blockAlign) at the position. Playback
  // (out not null) copies them out of the ring; capture (in not null) copies them into it. The
  // position advances and every notification position whose byte was moved is signalled, in
  // position order, after the copy. Returns the bytes moved: fewer than n only when a one-shot
  // run reached the buffer's end, or 0 when the buffer is not running. A one-shot run that
  // reaches the end is ended here (EndRun with signal).
  uint32_t Transfer(uint8_t* out, const uint8_t* in, uint32_t n);

  // Device side: how many bytes (whole blocks) a Transfer must move from the current position to
  // pass the next notification position, or, in a one-shot run, to reach the buffer's end. 0 when
  // the buffer is not running or no such position lies ahead. Lets a back end sleep until then
  // and stop exactly there, so a writer woken by the notification finds the write cursor where
  // the chunk ended rather than somewhere after it.
  uint32_t BytesToNextNotification();

 private:
  const WaveFormat format_;
  const uint32_t size_;
  std::mutex mutex_;
  std::vector<uint8_t> ring_;
  std::vector<uint8_t> staging_;
  std::vector<PositionNotify> notify_;
  uint32_t position_ = 0;
  uint32_t cursorLead_ = 0;
  bool running_ = false;
  bool looping_ = false;
  bool lost_ = false;
  bool locked_ = false;
  uint32_t lockStart_ = 0;
  uint32_t lockSize1_ = 0;
  uint32_t lockSize2_ = 0;
};

// A device-side worker thread with a stop request it can sleep on.
class Worker {
 public:
  ~Worker() { Stop(); }
  // Starts body on a new thread named name (at most 15 characters, for ps, top and perf). The
  // worker must not be running.
  void Start(const char* name, std::function<void(Worker&)> body);
  // Asks the body to return and waits for its thread. Safe to call when not running.
  void Stop();
  // For the body: sleeps until the deadline or a stop request; true when stop was requested.
  bool SleepUntil(std::chrono::steady_clock::time_point deadline);
  bool stopRequested() const { return stop_.load(std::memory_order_acquire); }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
};

// A stable 16-byte identifier from a text (never all zero).
DeviceId MakeDeviceId(const std::string& text);

// A real back end (PortAudio on Linux), as the device lists and device creation reach it.
// Enumeration reports every device, then the default device with a null identifier. The
// creation calls set *device (never null) or return DSERR_NODRIVER when no device has that
// identifier (null or all zero: the default device).
struct RealBackend {
  void (*enumerate)(bool input, DeviceCallback callback, void* context);
  SoundResult (*createOutput)(const DeviceId* identifier, std::unique_ptr<OutputDevice>* device);
  SoundResult (*createInput)(const DeviceId* identifier, std::unique_ptr<InputDevice>* device);
};

// The bookkeeping behind TakeSoundNotice. A buffer whose device fails calls DeviceFailed once,
// with the device's name and the reason; then DeviceEnded once, recovered when it runs on its
// device again, not when it is destroyed still failed. The first failure of a quiet spell makes
// the fault notice; the last recovery of the spell makes the notice that the devices work again.
// At most kMaxSoundNotices wait to be taken; older ones give way.
inline constexpr size_t kMaxSoundNotices = 8;
void DeviceFailed(const std::string& device, const std::string& reason);
void DeviceEnded(bool recovered);

// Puts a real back end beside the virtual devices (null: none, the start state). Main thread,
// before any device is enumerated or created.
void UseRealBackend(const RealBackend* backend);

}  // namespace platform::detail
