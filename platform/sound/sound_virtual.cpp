// Device lists and device creation over both back ends, and the virtual (WAV file) devices.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "media/wav_file.h"
#include "platform/sound/sound_core.h"
#include "platform/sound/sound_recorder.h"
#include "platform/sound/sound_testing.h"
#include "platform/sound/sound_virtual.h"

namespace platform {
namespace {

using detail::BufferCore;
using detail::Worker;
using Clock = std::chrono::steady_clock;

// The longest the clock sleeps when no notification position lies closer: a buffer nobody is
// notified by still plays (and records) at a steady pace.
constexpr auto kLongestStep = std::chrono::milliseconds(250);

struct VirtualDevice {
  bool input = false;
  std::string path;
  std::string description;
  DeviceId id{};
  std::vector<uint8_t> samples;  // capture: the file in the voice format
  // A device object, or a buffer made on one, exists. Cleared by whichever of them goes last,
  // on any thread.
  std::atomic<bool> open{false};
};

// The list is touched by the main thread only (see sound_virtual.h). An entry is shared with the
// device objects and buffers open on it, so dropping it from the list never pulls it from under
// them.
std::vector<std::shared_ptr<VirtualDevice>> virtualDevices;
const detail::RealBackend* realBackend = nullptr;
std::atomic<double> clockSpeed{1.0};

// What a virtual device object shares with the buffers made on it: the device's entry and its
// one-buffer slot. A buffer keeps it, not the device object, so it never reaches into a device
// that was destroyed first; the device counts as open until the last of them is gone.
class DeviceHold {
 public:
  explicit DeviceHold(std::shared_ptr<VirtualDevice> device) : device_(std::move(device)) {
    device_->open.store(true);
  }
  ~DeviceHold() { device_->open.store(false); }
  DeviceHold(const DeviceHold&) = delete;
  DeviceHold& operator=(const DeviceHold&) = delete;

  const VirtualDevice& device() const { return *device_; }
  detail::BufferSlot& slot() { return slot_; }

 private:
  std::shared_ptr<VirtualDevice> device_;
  detail::BufferSlot slot_;
};

bool IsZeroId(const DeviceId* id) {
  if (id == nullptr) return true;
  return std::all_of(id->bytes, id->bytes + 16, [](uint8_t b) { return b == 0; });
}

std::shared_ptr<VirtualDevice> FindVirtual(bool input, const DeviceId* id) {
  if (IsZeroId(id)) return nullptr;
  for (auto& device : virtualDevices) {
    if (device->input == input && std::memcmp(device->id.bytes, id->bytes, 16) == 0) {
      return device;
    }
  }
  return nullptr;
}

// Runs a buffer's clock: sleeps until the position is due to pass the buffer's next notification
// position at the clock speed (or kLongestStep at most), then moves exactly the bytes up to it
// through step(bytes), which returns false when the run is over. The thread so wakes once per
// chunk the client is told of, instead of on a short tick, and the position stops right at the
// notified byte. A clock held up moves on from where it stopped, one position at a time, without
// waiting, until it has caught up.
template <typename Step>
void RunClock(Worker& worker, BufferCore& core, double speed, Step step) {
  const double bytesPerSecond = core.format().avgBytesPerSec * speed;
  const uint32_t block = core.format().blockAlign;
  const auto longest = static_cast<uint64_t>(std::chrono::duration<double>(kLongestStep).count() *
                                             bytesPerSecond / block);
  const uint64_t longestBytes = std::max<uint64_t>(1, longest) * block;
  const Clock::time_point start = Clock::now();
  uint64_t moved = 0;
  for (;;) {
    const uint32_t ahead = core.BytesToNextNotification();
    if (ahead == 0 && !core.running()) return;  // a one-shot run has ended
    const uint64_t bytes = ahead > 0 ? std::min<uint64_t>(ahead, longestBytes) : longestBytes;
    // When the last of these bytes is due; rounded up, so waking there they are all due.
    const auto due = std::chrono::duration<double>((moved + bytes) / bytesPerSecond);
    if (worker.SleepUntil(start + std::chrono::ceil<Clock::duration>(due))) return;
    if (!step(static_cast<uint32_t>(bytes))) return;
    moved += bytes;
  }
}

// Moves n bytes through the core in pieces of the scratch area's size.
template <typename Piece>
bool MoveInPieces(uint32_t n, std::vector<uint8_t>& scratch, Piece piece) {
  while (n > 0) {
    uint32_t size = std::min<uint32_t>(n, static_cast<uint32_t>(scratch.size()));
    if (!piece(size)) return false;
    n -= size;
  }
  return true;
}

uint32_t CursorLead(const WaveFormat& format, double speed) {
  // 20 ms' worth at the clock speed: room for a writer between its Lock and its Unlock.
  return static_cast<uint32_t>(format.avgBytesPerSec * speed * 2 * 0.010) + 1;
}

class VirtualPrimaryBuffer final : public detail::PrimaryBuffer {
 public:
  SoundResult SetFormat(const WaveFormat& format) override {
    if (!detail::IsConsistentFormat(format)) return DSERR_INVALIDPARAM;
    if (!detail::IsPlayableFormat(format) || format.samplesPerSec < 8000 ||
        format.samplesPerSec > 48000) {
      return DSERR_BADFORMAT;
    }
    return DS_OK;
  }
};

class VirtualPlaybackBuffer final : public SoundBuffer {
 public:
  // The slot of hold must have been claimed for this buffer; it is freed when the buffer goes.
  VirtualPlaybackBuffer(std::shared_ptr<DeviceHold> hold, const WaveFormat& format, uint32_t size,
                        std::unique_ptr<detail::WavRecorder> file)
      : hold_(std::move(hold)),
        claim_(hold_->slot()),
        core_(format, size),
        file_(std::move(file)) {}
  ~VirtualPlaybackBuffer() override {
    worker_.Stop();
    core_.EndRun(false);
    file_.reset();  // writes the final header: the file is complete from here on
  }

  SoundResult SetFormat(const WaveFormat&) override { return DSERR_INVALIDCALL; }
  SoundResult SetVolume(int32_t volume) override {
    return volume < -10000 || volume > 0 ? DSERR_INVALIDPARAM : DS_OK;
  }
  SoundResult SetNotificationPositions(int count, const PositionNotify* positions) override {
    return core_.SetNotificationPositions(count, positions);
  }
  SoundResult Play(uint32_t reserved1, uint32_t priority, uint32_t flags) override {
    if (reserved1 != 0 || priority != 0 || (flags & ~DSBPLAY_LOOPING) != 0) {
      return DSERR_INVALIDPARAM;
    }
    if (core_.lost()) return DSERR_BUFFERLOST;
    if (core_.running()) return DS_OK;
    worker_.Stop();  // a one-shot run that ended by itself leaves its thread to join
    double speed = clockSpeed.load();
    core_.BeginRun((flags & DSBPLAY_LOOPING) != 0, CursorLead(core_.format(), speed));
    worker_.Start("sound clock out", [this, speed](Worker& worker) {
      std::vector<uint8_t> scratch(16384);
      RunClock(worker, core_, speed, [&](uint32_t n) {
        return MoveInPieces(n, scratch, [&](uint32_t size) {
          uint32_t moved = core_.Transfer(scratch.data(), nullptr, size);
          if (moved > 0) file_->Append(scratch.data(), moved);
          return moved == size;
        });
      });
    });
    return DS_OK;
  }
  SoundResult Stop() override {
    worker_.Stop();
    core_.EndRun(true);
    return DS_OK;
  }
  SoundResult GetCurrentPosition(uint32_t* play, uint32_t* write) override {
    return core_.GetCurrentPosition(play, write);
  }
  SoundResult Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1, void** region2,
                   uint32_t* size2, uint32_t flags) override {
    if ((flags & ~DSBLOCK_FROMWRITECURSOR) != 0) return DSERR_INVALIDPARAM;
    return core_.Lock(offset, bytes, region1, size1, region2, size2,
                      (flags & DSBLOCK_FROMWRITECURSOR) != 0);
  }
  SoundResult Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2) override {
    return core_.Unlock(region1, size1, region2, size2, true);
  }
  SoundResult Restore() override {
    core_.SetLost(false);
    return DS_OK;
  }
  void Lose() { core_.SetLost(true); }

 private:
  std::shared_ptr<DeviceHold> hold_;
  detail::SlotClaim claim_;
  BufferCore core_;
  std::unique_ptr<detail::WavRecorder> file_;
  Worker worker_;
};

class VirtualCaptureBuffer final : public CaptureBuffer {
 public:
  // The slot of hold must have been claimed for this buffer; it is freed when the buffer goes.
  VirtualCaptureBuffer(std::shared_ptr<DeviceHold> hold, const WaveFormat& format, uint32_t size)
      : hold_(std::move(hold)),
        claim_(hold_->slot()),
        core_(format, size),
        source_(hold_->device().samples) {}
  ~VirtualCaptureBuffer() override {
    worker_.Stop();
    core_.EndRun(false);
  }

  SoundResult SetNotificationPositions(int count, const PositionNotify* positions) override {
    return core_.SetNotificationPositions(count, positions);
  }
  SoundResult Start(uint32_t flags) override {
    if ((flags & ~DSCBSTART_LOOPING) != 0) return DSERR_INVALIDPARAM;
    if (core_.running()) return DS_OK;
    worker_.Stop();
    double speed = clockSpeed.load();
    core_.BeginRun((flags & DSCBSTART_LOOPING) != 0, 0);
    worker_.Start("sound clock in", [this, speed](Worker& worker) {
      std::vector<uint8_t> scratch(16384);
      RunClock(worker, core_, speed, [&](uint32_t n) {
        return MoveInPieces(n, scratch, [&](uint32_t size) {
          // The file from where the last run left it, then silence.
          size_t left = source_.size() - std::min(source_.size(), played_);
          size_t fromFile = std::min<size_t>(left, size);
          if (fromFile > 0) std::memcpy(scratch.data(), source_.data() + played_, fromFile);
          std::memset(scratch.data() + fromFile, 0x80, size - fromFile);
          uint32_t moved = core_.Transfer(nullptr, scratch.data(), size);
          played_ += std::min<size_t>(fromFile, moved);
          return moved == size;
        });
      });
    });
    return DS_OK;
  }
  SoundResult Stop() override {
    worker_.Stop();
    core_.EndRun(true);
    return DS_OK;
  }
  SoundResult GetCurrentPosition(uint32_t* capture, uint32_t* read) override {
    return core_.GetCurrentPosition(capture, read);
  }
  SoundResult Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1, void** region2,
                   uint32_t* size2, uint32_t flags) override {
    if (flags != 0) return DSERR_INVALIDPARAM;
    return core_.Lock(offset, bytes, region1, size1, region2, size2, false);
  }
  SoundResult Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2) override {
    return core_.Unlock(region1, size1, region2, size2, false);
  }

 private:
  std::shared_ptr<DeviceHold> hold_;
  detail::SlotClaim claim_;
  BufferCore core_;
  const std::vector<uint8_t>& source_;  // the device's file, kept by hold_
  size_t played_ = 0;                   // bytes of the file captured so far; the clock thread's
  Worker worker_;
};

class VirtualOutputDevice final : public OutputDevice {
 public:
  explicit VirtualOutputDevice(std::shared_ptr<VirtualDevice> device)
      : hold_(std::make_shared<DeviceHold>(std::move(device))) {}

  SoundResult CreateSoundBuffer(const BufferDesc& desc,
                                std::unique_ptr<SoundBuffer>* buffer) override {
    const SoundResult checked = detail::CheckSoundBufferRequest(desc, buffer);
    if (checked != DS_OK) return checked;
    if ((desc.flags & DSBCAPS_PRIMARYBUFFER) != 0) {
      *buffer = std::make_unique<VirtualPrimaryBuffer>();
      return DS_OK;
    }
    if (!hold_->slot().Claim()) return DSERR_ALLOCATED;
    const WaveFormat& format = *desc.format;
    std::unique_ptr<detail::WavRecorder> file =
        detail::WavRecorder::Create(hold_->device().path, format);
    if (file == nullptr) {
      hold_->slot().Free();
      return DSERR_GENERIC;
    }
    *buffer =
        std::make_unique<VirtualPlaybackBuffer>(hold_, format, desc.bufferBytes, std::move(file));
    return DS_OK;
  }

 private:
  std::shared_ptr<DeviceHold> hold_;
};

class VirtualInputDevice final : public InputDevice {
 public:
  explicit VirtualInputDevice(std::shared_ptr<VirtualDevice> device)
      : hold_(std::make_shared<DeviceHold>(std::move(device))) {}

  SoundResult CreateCaptureBuffer(const CaptureBufferDesc& desc,
                                  std::unique_ptr<CaptureBuffer>* buffer) override {
    const SoundResult checked = detail::CheckCaptureBufferRequest(desc, buffer);
    if (checked != DS_OK) return checked;
    const WaveFormat& f = *desc.format;
    if (f.samplesPerSec != media::kVoiceRate || f.channels != media::kVoiceChannels ||
        f.bitsPerSample != 8) {
      return DSERR_BADFORMAT;
    }
    if (!hold_->slot().Claim()) return DSERR_ALLOCATED;
    *buffer = std::make_unique<VirtualCaptureBuffer>(hold_, f, desc.bufferBytes);
    return DS_OK;
  }

 private:
  std::shared_ptr<DeviceHold> hold_;
};

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

void EnumerateVirtual(bool input, DeviceCallback callback, void* context) {
  for (auto& device : virtualDevices) {
    if (device->input != input) continue;
    if (!callback(&device->id, device->description.c_str(), "virtual", context)) return;
  }
}

}  // namespace

namespace {

SoundResult Enumerate(bool input, DeviceCallback callback, void* context) {
  if (callback == nullptr) return DSERR_INVALIDPARAM;
  // A callback that stops the walk among the real devices also stops it before the virtual ones.
  struct Walk {
    DeviceCallback callback;
    void* context;
    bool stopped = false;
  } walk{callback, context};
  auto relay = [](const DeviceId* id, const char* description, const char* module, void* c) {
    auto* w = static_cast<Walk*>(c);
    w->stopped = !w->callback(id, description, module, w->context);
    return !w->stopped;
  };
  if (realBackend != nullptr) realBackend->enumerate(input, relay, &walk);
  if (!walk.stopped) EnumerateVirtual(input, callback, context);
  return DS_OK;
}

}  // namespace

SoundResult EnumerateOutputDevices(DeviceCallback callback, void* context) {
  return Enumerate(false, callback, context);
}

SoundResult EnumerateInputDevices(DeviceCallback callback, void* context) {
  return Enumerate(true, callback, context);
}

void detail::UseRealBackend(const RealBackend* backend) {
  realBackend = backend;
}

SoundResult CreateOutputDevice(const DeviceId* identifier, std::unique_ptr<OutputDevice>* device) {
  if (device == nullptr) return DSERR_INVALIDPARAM;
  device->reset();
  if (std::shared_ptr<VirtualDevice> found = FindVirtual(false, identifier)) {
    if (found->open.load()) return DSERR_ALLOCATED;
    *device = std::make_unique<VirtualOutputDevice>(std::move(found));
    return DS_OK;
  }
  if (realBackend == nullptr) return DSERR_NODRIVER;
  return realBackend->createOutput(identifier, device);
}

SoundResult CreateInputDevice(const DeviceId* identifier, std::unique_ptr<InputDevice>* device) {
  if (device == nullptr) return DSERR_INVALIDPARAM;
  device->reset();
  if (std::shared_ptr<VirtualDevice> found = FindVirtual(true, identifier)) {
    if (found->open.load()) return DSERR_ALLOCATED;
    *device = std::make_unique<VirtualInputDevice>(std::move(found));
    return DS_OK;
  }
  if (realBackend == nullptr) return DSERR_NODRIVER;
  return realBackend->createInput(identifier, device);
}

bool AddVirtualCaptureDevice(const std::string& path, std::string& error) {
  auto device = std::make_shared<VirtualDevice>();
  if (!media::ReadVoiceWav(path, device->samples, error)) return false;
  device->input = true;
  device->path = AbsolutePath(path);
  device->description = "WAV capture: " + path;
  device->id = detail::MakeDeviceId("virtual capture\n" + device->path);
  virtualDevices.push_back(std::move(device));
  return true;
}

bool AddVirtualPlaybackDevice(const std::string& path, std::string& error) {
  if (!media::WriteVoiceWav(path, {}, error)) return false;
  auto device = std::make_shared<VirtualDevice>();
  device->path = AbsolutePath(path);
  device->description = "WAV playback: " + path;
  device->id = detail::MakeDeviceId("virtual playback\n" + device->path);
  virtualDevices.push_back(std::move(device));
  return true;
}

void RemoveVirtualDevices() {
  virtualDevices.clear();
}

void SetVirtualClockSpeed(double factor) {
  clockSpeed.store(std::clamp(factor, 0.01, 1000.0));
}

bool LoseVirtualBuffer(SoundBuffer* buffer) {
  auto* playback = dynamic_cast<VirtualPlaybackBuffer*>(buffer);
  if (playback == nullptr) return false;
  playback->Lose();
  return true;
}

}  // namespace platform
