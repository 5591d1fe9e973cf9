// Device lists and device creation over both back ends, and the virtual (WAV file) devices.
#include <sndfile.h>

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
#include "platform/sound/sound_virtual.h"

namespace platform {
namespace {

using detail::BufferCore;
using detail::Worker;
using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(10);

struct VirtualDevice {
  bool input = false;
  std::string path;
  std::string description;
  DeviceId id{};
  std::vector<uint8_t> samples;  // capture: the file in the voice format
  bool open = false;             // a device object exists
};

// Touched by the main thread only (see sound_virtual.h), except the clock speed.
std::vector<std::unique_ptr<VirtualDevice>> g_virtual_devices;
const detail::RealBackend* g_real_backend = nullptr;
std::atomic<double> g_clock_speed{1.0};

bool IsZeroId(const DeviceId* id) {
  if (id == nullptr) return true;
  return std::all_of(id->bytes, id->bytes + 16, [](uint8_t b) { return b == 0; });
}

VirtualDevice* FindVirtual(bool input, const DeviceId* id) {
  if (IsZeroId(id)) return nullptr;
  for (auto& device : g_virtual_devices) {
    if (device->input == input && std::memcmp(device->id.bytes, id->bytes, 16) == 0) {
      return device.get();
    }
  }
  return nullptr;
}

// Runs a buffer's clock: every tick, moves the bytes due at the clock speed since the start,
// through step(bytes), which returns false when the run is over.
template <typename Step>
void RunClock(Worker& worker, const WaveFormat& format, double speed, Step step) {
  const double bytes_per_second = format.avg_bytes_per_sec * speed;
  const uint32_t block = format.block_align;
  const Clock::time_point start = Clock::now();
  Clock::time_point next = start;
  uint64_t moved = 0;
  for (;;) {
    next += kTick;
    if (worker.SleepUntil(next)) return;
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t due = static_cast<uint64_t>(elapsed * bytes_per_second) / block * block;
    if (due > moved) {
      if (!step(static_cast<uint32_t>(due - moved))) return;
      moved = due;
    }
    if (next < Clock::now() - 10 * kTick) next = Clock::now();  // never catch up in a burst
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
  // Two ticks' worth: what the clock may take before a Lock's Unlock lands.
  return static_cast<uint32_t>(format.avg_bytes_per_sec * speed * 2 * 0.010) + 1;
}

class VirtualPrimaryBuffer final : public detail::PrimaryBuffer {
 public:
  SoundResult SetFormat(const WaveFormat& format) override {
    if (!detail::IsConsistentFormat(format)) return DSERR_INVALIDPARAM;
    if (!detail::IsPlayableFormat(format) || format.samples_per_sec < 8000 ||
        format.samples_per_sec > 48000) {
      return DSERR_BADFORMAT;
    }
    return DS_OK;
  }
};

class VirtualPlaybackBuffer final : public SoundBuffer {
 public:
  VirtualPlaybackBuffer(const WaveFormat& format, uint32_t size, SNDFILE* file, bool* in_use)
      : core_(format, size), file_(file), in_use_(in_use) {}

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
    double speed = g_clock_speed.load();
    core_.BeginRun((flags & DSBPLAY_LOOPING) != 0, CursorLead(core_.format(), speed));
    worker_.Start([this, speed](Worker& worker) {
      std::vector<uint8_t> scratch(16384);
      RunClock(worker, core_.format(), speed, [&](uint32_t n) {
        return MoveInPieces(n, scratch, [&](uint32_t size) {
          uint32_t moved = core_.Transfer(scratch.data(), nullptr, size);
          if (moved > 0) sf_write_raw(file_, scratch.data(), moved);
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
  uint32_t Release() override {
    worker_.Stop();
    core_.EndRun(false);
    sf_close(file_);  // writes the final header: the file is complete from here on
    *in_use_ = false;
    delete this;
    return 0;
  }
  void Lose() { core_.SetLost(true); }

 private:
  BufferCore core_;
  SNDFILE* file_;
  bool* in_use_;
  Worker worker_;
};

class VirtualCaptureBuffer final : public CaptureBuffer {
 public:
  VirtualCaptureBuffer(const WaveFormat& format, uint32_t size, const std::vector<uint8_t>* source,
                       bool* in_use)
      : core_(format, size), source_(source), in_use_(in_use) {}

  SoundResult SetNotificationPositions(int count, const PositionNotify* positions) override {
    return core_.SetNotificationPositions(count, positions);
  }
  SoundResult Start(uint32_t flags) override {
    if ((flags & ~DSCBSTART_LOOPING) != 0) return DSERR_INVALIDPARAM;
    if (core_.running()) return DS_OK;
    worker_.Stop();
    double speed = g_clock_speed.load();
    core_.BeginRun((flags & DSCBSTART_LOOPING) != 0, 0);
    worker_.Start([this, speed](Worker& worker) {
      std::vector<uint8_t> scratch(16384);
      RunClock(worker, core_.format(), speed, [&](uint32_t n) {
        return MoveInPieces(n, scratch, [&](uint32_t size) {
          // The file from where the last run left it, then silence.
          size_t left = source_->size() - std::min(source_->size(), played_);
          size_t from_file = std::min<size_t>(left, size);
          if (from_file > 0) std::memcpy(scratch.data(), source_->data() + played_, from_file);
          std::memset(scratch.data() + from_file, 0x80, size - from_file);
          uint32_t moved = core_.Transfer(nullptr, scratch.data(), size);
          played_ += std::min<size_t>(from_file, moved);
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
  uint32_t Release() override {
    worker_.Stop();
    core_.EndRun(false);
    *in_use_ = false;
    delete this;
    return 0;
  }

 private:
  BufferCore core_;
  const std::vector<uint8_t>* source_;
  size_t played_ = 0;  // bytes of the file captured so far; the clock thread's alone
  bool* in_use_;
  Worker worker_;
};

class VirtualOutputDevice final : public OutputDevice {
 public:
  explicit VirtualOutputDevice(VirtualDevice* device) : device_(device) { device_->open = true; }

  SoundResult CreateSoundBuffer(const BufferDesc& desc, SoundBuffer** buffer) override {
    if (buffer == nullptr) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if ((desc.flags & DSBCAPS_PRIMARYBUFFER) != 0) {
      if (desc.buffer_bytes != 0 || desc.format != nullptr) return DSERR_INVALIDPARAM;
      *buffer = new VirtualPrimaryBuffer;
      return DS_OK;
    }
    SoundResult checked = detail::CheckBufferDesc(desc);
    if (checked != DS_OK) return checked;
    if (buffer_in_use_) return DSERR_ALLOCATED;
    const WaveFormat& format = *desc.format;
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.samples_per_sec);
    info.channels = format.channels;
    info.format =
        SF_FORMAT_WAV | (format.bits_per_sample == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(device_->path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return DSERR_GENERIC;
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    buffer_in_use_ = true;
    *buffer = new VirtualPlaybackBuffer(format, desc.buffer_bytes, file, &buffer_in_use_);
    return DS_OK;
  }
  uint32_t Release() override {
    device_->open = false;
    delete this;
    return 0;
  }

 private:
  VirtualDevice* device_;
  bool buffer_in_use_ = false;
};

class VirtualInputDevice final : public InputDevice {
 public:
  explicit VirtualInputDevice(VirtualDevice* device) : device_(device) { device_->open = true; }

  SoundResult CreateCaptureBuffer(const CaptureBufferDesc& desc, CaptureBuffer** buffer) override {
    if (buffer == nullptr) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (desc.flags != 0) return DSERR_INVALIDPARAM;
    SoundResult checked = detail::CheckBufferDesc(desc);
    if (checked != DS_OK) return checked;
    const WaveFormat& f = *desc.format;
    if (f.samples_per_sec != media::kVoiceRate || f.channels != media::kVoiceChannels ||
        f.bits_per_sample != 8) {
      return DSERR_BADFORMAT;
    }
    if (buffer_in_use_) return DSERR_ALLOCATED;
    buffer_in_use_ = true;
    *buffer = new VirtualCaptureBuffer(f, desc.buffer_bytes, &device_->samples, &buffer_in_use_);
    return DS_OK;
  }
  uint32_t Release() override {
    device_->open = false;
    delete this;
    return 0;
  }

 private:
  VirtualDevice* device_;
  bool buffer_in_use_ = false;
};

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

void EnumerateVirtual(bool input, DeviceCallback callback, void* context) {
  for (auto& device : g_virtual_devices) {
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
  if (g_real_backend != nullptr) g_real_backend->enumerate(input, relay, &walk);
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
  g_real_backend = backend;
}

SoundResult CreateOutputDevice(const DeviceId* identifier, OutputDevice** device) {
  if (device == nullptr) return DSERR_INVALIDPARAM;
  *device = nullptr;
  if (VirtualDevice* found = FindVirtual(false, identifier)) {
    if (found->open) return DSERR_ALLOCATED;
    *device = new VirtualOutputDevice(found);
    return DS_OK;
  }
  if (g_real_backend == nullptr) return DSERR_NODRIVER;
  return g_real_backend->createOutput(identifier, device);
}

SoundResult CreateInputDevice(const DeviceId* identifier, InputDevice** device) {
  if (device == nullptr) return DSERR_INVALIDPARAM;
  *device = nullptr;
  if (VirtualDevice* found = FindVirtual(true, identifier)) {
    if (found->open) return DSERR_ALLOCATED;
    *device = new VirtualInputDevice(found);
    return DS_OK;
  }
  if (g_real_backend == nullptr) return DSERR_NODRIVER;
  return g_real_backend->createInput(identifier, device);
}

bool AddVirtualCaptureDevice(const std::string& path, std::string& error) {
  auto device = std::make_unique<VirtualDevice>();
  if (!media::ReadVoiceWav(path, device->samples, error)) return false;
  device->input = true;
  device->path = AbsolutePath(path);
  device->description = "WAV capture: " + path;
  device->id = detail::MakeDeviceId("virtual capture\n" + device->path);
  g_virtual_devices.push_back(std::move(device));
  return true;
}

bool AddVirtualPlaybackDevice(const std::string& path, std::string& error) {
  if (!media::WriteVoiceWav(path, {}, error)) return false;
  auto device = std::make_unique<VirtualDevice>();
  device->path = AbsolutePath(path);
  device->description = "WAV playback: " + path;
  device->id = detail::MakeDeviceId("virtual playback\n" + device->path);
  g_virtual_devices.push_back(std::move(device));
  return true;
}

void RemoveVirtualDevices() {
  g_virtual_devices.clear();
}

void SetVirtualClockSpeed(double factor) {
  g_clock_speed.store(std::clamp(factor, 0.01, 1000.0));
}

bool LoseVirtualBuffer(SoundBuffer* buffer) {
  auto* playback = dynamic_cast<VirtualPlaybackBuffer*>(buffer);
  if (playback == nullptr) return false;
  playback->Lose();
  return true;
}

}  // namespace platform
