// Real devices through DirectSound, loaded by name at run time.
//
// The wrappers hand DirectSound's results back as they come (they are SoundResult values
// already); what they add is listed in sound_dsound.h.

// In this order: each needs the one before.
#include <windows.h>

#include <mmsystem.h>

#include <dsound.h>

// DirectSound's headers name its constants as macros; sound.h declares the same names, with the
// same values, as constants of its own. Those are the ones used below.
#undef DS_OK
#undef DSERR_BUFFERLOST
#undef DSERR_INVALIDPARAM
#undef DSERR_INVALIDCALL
#undef DSERR_BADFORMAT
#undef DSERR_NODRIVER
#undef DSERR_ALLOCATED
#undef DSERR_OUTOFMEMORY
#undef DSERR_GENERIC
#undef WAVE_FORMAT_PCM
#undef DSBCAPS_PRIMARYBUFFER
#undef DSBCAPS_CTRL3D
#undef DSBCAPS_CTRLFREQUENCY
#undef DSBCAPS_CTRLPAN
#undef DSBCAPS_CTRLVOLUME
#undef DSBCAPS_CTRLPOSITIONNOTIFY
#undef DSBCAPS_STICKYFOCUS
#undef DSBCAPS_GLOBALFOCUS
#undef DSBCAPS_GETCURRENTPOSITION2
#undef DSSCL_NORMAL
#undef DSSCL_PRIORITY
#undef DSSCL_EXCLUSIVE
#undef DSBPLAY_LOOPING
#undef DSCBSTART_LOOPING
#undef DSBLOCK_FROMWRITECURSOR
#undef DSBPN_OFFSETSTOP

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/sound_core.h"
#include "platform/sound/sound_dsound.h"

namespace platform::detail {
namespace {

using EnumerateProc = HRESULT(WINAPI*)(LPDSENUMCALLBACKA, LPVOID);
using CreateProc = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);
using CaptureCreateProc = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUNDCAPTURE*, LPUNKNOWN);

struct Library {
  HMODULE module = nullptr;
  EnumerateProc enumerate = nullptr;
  EnumerateProc captureEnumerate = nullptr;
  CreateProc create = nullptr;
  CaptureCreateProc captureCreate = nullptr;
};

// Main thread only (sound_dsound.h).
Library library;

template <typename Proc>
Proc Lookup(HMODULE module, const char* name) {
  // Through a plain function pointer type, which any function pointer converts to and from.
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// How long Stop waits for DirectSound's stop notification to come through.
constexpr auto kStopWait = std::chrono::seconds(1);

// A COM object held by shared owners; the last one releases it.
template <typename T>
std::shared_ptr<T> Share(T* object) {
  return std::shared_ptr<T>(object, [](T* o) { o->Release(); });
}

WAVEFORMATEX ToWaveFormatEx(const WaveFormat& f) {
  WAVEFORMATEX w{};
  w.wFormatTag = f.formatTag;
  w.nChannels = f.channels;
  w.nSamplesPerSec = f.samplesPerSec;
  w.nAvgBytesPerSec = f.avgBytesPerSec;
  w.nBlockAlign = f.blockAlign;
  w.wBitsPerSample = f.bitsPerSample;
  w.cbSize = 0;
  return w;
}

bool IsZeroId(const DeviceId* id) {
  return id == nullptr || std::all_of(id->bytes, id->bytes + 16, [](uint8_t b) { return b == 0; });
}

// Passes DirectSound's notifications on. DirectSound signals events of the system; the caller's
// events are the sync layer's, so each position gets a system event of ours, and a thread waits
// on all of them and signals the caller's event of whichever fires. When several are pending the
// lowest position in the table goes first, as the caller's own wait would take them.
class NotifyRelay {
 public:
  NotifyRelay() : quit_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  ~NotifyRelay() {
    Halt();
    CloseAll(natives_);
    if (quit_ != nullptr) ::CloseHandle(quit_);
  }
  NotifyRelay(const NotifyRelay&) = delete;
  NotifyRelay& operator=(const NotifyRelay&) = delete;

  // Gives DirectSound the positions through notify, with events of ours, and starts passing them
  // on. The buffer must be stopped. On failure the earlier positions stay in force.
  SoundResult Replace(IDirectSoundNotify* notify, int count, const PositionNotify* positions) {
    if (quit_ == nullptr) return DSERR_OUTOFMEMORY;
    // One system event per distinct (event, is it a stop position) pair; the thread waits on
    // them and on quit_, and WaitForMultipleObjects takes 64 handles at most.
    std::vector<Target> targets;
    std::vector<HANDLE> natives;
    std::vector<DSBPOSITIONNOTIFY> table(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const Target target{positions[i].event, positions[i].offset == DSBPN_OFFSETSTOP};
      auto known = std::find(targets.begin(), targets.end(), target);
      if (known == targets.end()) {
        HANDLE native = targets.size() < MAXIMUM_WAIT_OBJECTS - 1
                            ? ::CreateEventA(nullptr, FALSE, FALSE, nullptr)
                            : nullptr;
        if (native == nullptr) {
          CloseAll(natives);
          return targets.size() < MAXIMUM_WAIT_OBJECTS - 1 ? DSERR_OUTOFMEMORY : DSERR_INVALIDPARAM;
        }
        targets.push_back(target);
        natives.push_back(native);
        known = targets.end() - 1;
      }
      table[i].dwOffset = positions[i].offset;
      table[i].hEventNotify = natives[static_cast<size_t>(known - targets.begin())];
    }
    Halt();
    const HRESULT result = notify->SetNotificationPositions(static_cast<DWORD>(count),
                                                            count > 0 ? table.data() : nullptr);
    if (FAILED(result)) {
      CloseAll(natives);
    } else {
      CloseAll(natives_);  // DirectSound holds the new ones only
      natives_ = std::move(natives);
      targets_ = std::move(targets);
      hasStop_.store(
          std::any_of(targets_.begin(), targets_.end(), [](const Target& t) { return t.stop; }));
    }
    Resume();
    return result;
  }

  bool HasStop() const { return hasStop_.load(); }

  // How many stop notifications have been passed on so far.
  uint64_t Stops() {
    std::lock_guard guard(mutex_);
    return stops_;
  }

  // Waits (kStopWait at most) until more than seen stop notifications have been passed on.
  void WaitForStopAfter(uint64_t seen) {
    std::unique_lock lock(mutex_);
    stopped_.wait_for(lock, kStopWait, [&] { return stops_ > seen; });
  }

  // Stops passing notifications on; one that fires meanwhile is not passed on later.
  void Halt() {
    if (!thread_.joinable()) return;
    ::SetEvent(quit_);
    thread_.join();
    ::ResetEvent(quit_);
  }

 private:
  struct Target {
    Event event;
    bool stop;
    friend bool operator==(const Target&, const Target&) = default;
  };

  static void CloseAll(std::vector<HANDLE>& handles) {
    for (HANDLE h : handles) ::CloseHandle(h);
    handles.clear();
  }

  void Resume() {
    if (natives_.empty()) return;
    thread_ = std::thread([this] { Run(); });
  }

  void Run() {
    std::vector<HANDLE> handles(natives_);
    handles.push_back(quit_);
    const auto count = static_cast<DWORD>(handles.size());
    for (;;) {
      const DWORD woken = ::WaitForMultipleObjects(count, handles.data(), FALSE, INFINITE);
      if (woken >= WAIT_OBJECT_0 + count - 1) return;  // quit_, or the wait failed
      const Target& target = targets_[woken - WAIT_OBJECT_0];
      platform::SetEvent(target.event);
      if (target.stop) {
        std::lock_guard guard(mutex_);
        ++stops_;
        stopped_.notify_all();
      }
    }
  }

  HANDLE quit_;
  std::vector<HANDLE> natives_;  // read by the thread while it runs; changed only while halted
  std::vector<Target> targets_;  // the same
  std::atomic<bool> hasStop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  uint64_t stops_ = 0;
};

IDirectSoundNotify* NotifyOf(IUnknown* buffer) {
  void* notify = nullptr;
  if (FAILED(buffer->QueryInterface(IID_IDirectSoundNotify, &notify))) return nullptr;
  return static_cast<IDirectSoundNotify*>(notify);
}

// The regions a DirectSound Lock hands out.
struct NativeRegions {
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD s1 = 0;
  DWORD s2 = 0;
};

// What a playback and a capture buffer share: the DirectSound buffer (IDirectSoundBuffer or
// IDirectSoundCaptureBuffer, running while its status has kRunning), its notification interface
// and the relay behind it. Going away, it stops the buffer and releases both interfaces.
template <typename Interface, DWORD kRunning>
class NativeBuffer {
 public:
  NativeBuffer(Interface* buffer, IDirectSoundNotify* notify, uint32_t size)
      : buffer_(buffer), notify_(notify), size_(size) {}
  ~NativeBuffer() {
    relay_.Halt();  // going away: its stop is not passed on
    buffer_->Stop();
    notify_->Release();
    buffer_->Release();
  }
  NativeBuffer(const NativeBuffer&) = delete;
  NativeBuffer& operator=(const NativeBuffer&) = delete;

  Interface* operator->() const { return buffer_; }
  uint32_t size() const { return size_; }

  // Guards the owner's lock state, and the positions against a concurrent start.
  std::mutex& mutex() { return mutex_; }

  SoundResult SetNotificationPositions(int count, const PositionNotify* positions) {
    const SoundResult checked = CheckPositions(count, positions, size_);
    if (checked != DS_OK) return checked;
    std::lock_guard guard(mutex_);
    if (Running()) return DSERR_INVALIDCALL;
    return relay_.Replace(notify_, count, positions);
  }

  SoundResult Stop() {
    const bool wasRunning = Running();
    const uint64_t seen = relay_.Stops();
    buffer_->Stop();
    if (wasRunning && relay_.HasStop()) relay_.WaitForStopAfter(seen);
    return DS_OK;
  }

  SoundResult GetCurrentPosition(uint32_t* position, uint32_t* cursor) {
    DWORD p = 0;
    DWORD c = 0;
    const HRESULT result = buffer_->GetCurrentPosition(&p, &c);
    if (SUCCEEDED(result)) {
      if (position != nullptr) *position = p;
      if (cursor != nullptr) *cursor = c;
    }
    return result;
  }

  HRESULT Lock(DWORD offset, DWORD bytes, DWORD flags, NativeRegions& regions) {
    return buffer_->Lock(offset, bytes, &regions.p1, &regions.s1, &regions.p2, &regions.s2, flags);
  }

 private:
  bool Running() {
    DWORD status = 0;
    return SUCCEEDED(buffer_->GetStatus(&status)) && (status & kRunning) != 0;
  }

  Interface* buffer_;
  IDirectSoundNotify* notify_;
  const uint32_t size_;
  NotifyRelay relay_;
  std::mutex mutex_;
};

// Hands the regions out to a Lock's caller, who may pass no second region when there is none.
void HandOut(void* first, uint32_t firstSize, void* second, uint32_t secondSize, void** region1,
             uint32_t* size1, void** region2, uint32_t* size2) {
  *region1 = first;
  *size1 = firstSize;
  if (region2 != nullptr) *region2 = secondSize > 0 ? second : nullptr;
  if (size2 != nullptr) *size2 = secondSize;
}

class DsPrimaryBuffer final : public PrimaryBuffer {
 public:
  DsPrimaryBuffer(std::shared_ptr<IDirectSound> device, IDirectSoundBuffer* buffer)
      : device_(std::move(device)), buffer_(buffer) {}
  ~DsPrimaryBuffer() override { buffer_->Release(); }
  DsPrimaryBuffer(const DsPrimaryBuffer&) = delete;
  DsPrimaryBuffer& operator=(const DsPrimaryBuffer&) = delete;

  SoundResult SetFormat(const WaveFormat& format) override {
    if (!IsConsistentFormat(format)) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX w = ToWaveFormatEx(format);
    return buffer_->SetFormat(&w);
  }
  SoundResult SetVolume(int32_t volume) override { return buffer_->SetVolume(volume); }

 private:
  std::shared_ptr<IDirectSound> device_;
  IDirectSoundBuffer* buffer_;
};

class DsPlaybackBuffer final : public SoundBuffer {
 public:
  DsPlaybackBuffer(std::shared_ptr<IDirectSound> device, IDirectSoundBuffer* buffer,
                   IDirectSoundNotify* notify, uint32_t size)
      : device_(std::move(device)), buffer_(buffer, notify, size) {}

  SoundResult SetFormat(const WaveFormat&) override { return DSERR_INVALIDCALL; }
  SoundResult SetVolume(int32_t volume) override { return buffer_->SetVolume(volume); }

  SoundResult SetNotificationPositions(int count, const PositionNotify* positions) override {
    return buffer_.SetNotificationPositions(count, positions);
  }

  SoundResult Play(uint32_t reserved1, uint32_t priority, uint32_t flags) override {
    if (reserved1 != 0 || priority != 0 || (flags & ~DSBPLAY_LOOPING) != 0) {
      return DSERR_INVALIDPARAM;
    }
    return buffer_->Play(0, 0, flags);
  }

  SoundResult Stop() override { return buffer_.Stop(); }

  SoundResult GetCurrentPosition(uint32_t* play, uint32_t* write) override {
    return buffer_.GetCurrentPosition(play, write);
  }

  SoundResult Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1, void** region2,
                   uint32_t* size2, uint32_t flags) override {
    if ((flags & ~DSBLOCK_FROMWRITECURSOR) != 0) return DSERR_INVALIDPARAM;
    const bool fromCursor = (flags & DSBLOCK_FROMWRITECURSOR) != 0;
    const SoundResult checked =
        CheckLockRange(offset, bytes, region1, size1, fromCursor, buffer_.size());
    if (checked != DS_OK) return checked;
    std::lock_guard guard(buffer_.mutex());
    if (locked_) return DSERR_INVALIDCALL;
    NativeRegions r;
    const HRESULT result = buffer_.Lock(fromCursor ? 0 : offset, bytes, flags, r);
    if (FAILED(result)) return result;
    if (r.s2 > 0 && (region2 == nullptr || size2 == nullptr)) {
      buffer_->Unlock(r.p1, 0, r.p2, 0);
      return DSERR_INVALIDPARAM;
    }
    HandOut(r.p1, r.s1, r.p2, r.s2, region1, size1, region2, size2);
    locked_ = true;
    lock_ = r;
    return result;
  }

  SoundResult Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2) override {
    std::lock_guard guard(buffer_.mutex());
    if (!locked_ || region1 != lock_.p1 || size1 > lock_.s1 || size2 > lock_.s2 ||
        (size2 > 0 && region2 != lock_.p2)) {
      return DSERR_INVALIDCALL;
    }
    locked_ = false;
    return buffer_->Unlock(lock_.p1, size1, lock_.p2, size2);
  }

  SoundResult Restore() override { return buffer_->Restore(); }

  // Fills the whole buffer with the format's silence. At creation only.
  bool FillSilence(uint8_t silence) {
    NativeRegions r;
    if (FAILED(buffer_.Lock(0, 0, DSBLOCK_ENTIREBUFFER, r))) return false;
    std::memset(r.p1, silence, r.s1);
    if (r.p2 != nullptr) std::memset(r.p2, silence, r.s2);
    return SUCCEEDED(buffer_->Unlock(r.p1, r.s1, r.p2, r.s2));
  }

 private:
  std::shared_ptr<IDirectSound> device_;
  NativeBuffer<IDirectSoundBuffer, DSBSTATUS_PLAYING> buffer_;
  bool locked_ = false;
  NativeRegions lock_;  // while locked_
};

// What a capture device object shares with its capture buffer: the object itself and the slot
// of its one buffer.
struct CaptureHold {
  explicit CaptureHold(IDirectSoundCapture* object) : capture(Share(object)) {}
  std::shared_ptr<IDirectSoundCapture> capture;
  BufferSlot slot;
};

class DsCaptureBuffer final : public CaptureBuffer {
 public:
  // The slot of hold must have been claimed for this buffer.
  DsCaptureBuffer(std::shared_ptr<CaptureHold> hold, IDirectSoundCaptureBuffer* buffer,
                  IDirectSoundNotify* notify, uint32_t size)
      : hold_(std::move(hold)), claim_(hold_->slot), buffer_(buffer, notify, size), copy_(size) {}

  SoundResult SetNotificationPositions(int count, const PositionNotify* positions) override {
    return buffer_.SetNotificationPositions(count, positions);
  }

  SoundResult Start(uint32_t flags) override {
    if ((flags & ~DSCBSTART_LOOPING) != 0) return DSERR_INVALIDPARAM;
    return buffer_->Start(flags);
  }

  SoundResult Stop() override { return buffer_.Stop(); }

  SoundResult GetCurrentPosition(uint32_t* capture, uint32_t* read) override {
    return buffer_.GetCurrentPosition(capture, read);
  }

  // The regions handed out are a copy of the range, taken at Lock.
  SoundResult Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1, void** region2,
                   uint32_t* size2, uint32_t flags) override {
    if (flags != 0) return DSERR_INVALIDPARAM;
    const uint32_t size = buffer_.size();
    const SoundResult checked = CheckLockRange(offset, bytes, region1, size1, false, size);
    if (checked != DS_OK) return checked;
    std::lock_guard guard(buffer_.mutex());
    if (locked_) return DSERR_INVALIDCALL;
    NativeRegions r;
    const HRESULT result = buffer_.Lock(offset, bytes, 0, r);
    if (FAILED(result)) return result;
    if ((r.s2 > 0 && (region2 == nullptr || size2 == nullptr)) || offset + r.s1 > size ||
        r.s2 > offset) {
      buffer_->Unlock(r.p1, 0, r.p2, 0);
      return DSERR_INVALIDPARAM;
    }
    std::memcpy(copy_.data() + offset, r.p1, r.s1);
    if (r.s2 > 0) std::memcpy(copy_.data(), r.p2, r.s2);
    HandOut(copy_.data() + offset, r.s1, copy_.data(), r.s2, region1, size1, region2, size2);
    locked_ = true;
    lockStart_ = offset;
    lock_ = r;
    return result;
  }

  SoundResult Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2) override {
    std::lock_guard guard(buffer_.mutex());
    if (!locked_ || region1 != copy_.data() + lockStart_ || size1 > lock_.s1 || size2 > lock_.s2 ||
        (size2 > 0 && region2 != copy_.data())) {
      return DSERR_INVALIDCALL;
    }
    locked_ = false;
    return buffer_->Unlock(lock_.p1, lock_.s1, lock_.p2, lock_.s2);
  }

 private:
  std::shared_ptr<CaptureHold> hold_;
  SlotClaim claim_;  // freed after the buffer below is released
  NativeBuffer<IDirectSoundCaptureBuffer, DSCBSTATUS_CAPTURING> buffer_;
  std::vector<uint8_t> copy_;
  bool locked_ = false;
  uint32_t lockStart_ = 0;
  NativeRegions lock_;  // while locked_
};

class DsOutputDevice final : public OutputDevice {
 public:
  explicit DsOutputDevice(IDirectSound* device) : device_(Share(device)) {}

  SoundResult CreateSoundBuffer(const BufferDesc& desc,
                                std::unique_ptr<SoundBuffer>* buffer) override {
    const SoundResult checked = CheckSoundBufferRequest(desc, buffer);
    if (checked != DS_OK) return checked;
    if ((desc.flags & DSBCAPS_PRIMARYBUFFER) != 0) {
      DSBUFFERDESC1 d{};
      d.dwSize = sizeof d;
      d.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
      IDirectSoundBuffer* primary = nullptr;
      const HRESULT result =
          device_->CreateSoundBuffer(reinterpret_cast<const DSBUFFERDESC*>(&d), &primary, nullptr);
      if (FAILED(result)) return result;
      *buffer = std::make_unique<DsPrimaryBuffer>(device_, primary);
      return result;
    }
    WAVEFORMATEX format = ToWaveFormatEx(*desc.format);
    DSBUFFERDESC1 d{};
    d.dwSize = sizeof d;
    // Notification, the accurate cursor and volume are what sound.h promises of every buffer.
    d.dwFlags =
        desc.flags | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME;
    d.dwBufferBytes = desc.bufferBytes;
    d.lpwfxFormat = &format;
    IDirectSoundBuffer* created = nullptr;
    const HRESULT result =
        device_->CreateSoundBuffer(reinterpret_cast<const DSBUFFERDESC*>(&d), &created, nullptr);
    if (FAILED(result)) return result;
    IDirectSoundNotify* notify = NotifyOf(created);
    if (notify == nullptr) {
      created->Release();
      return DSERR_GENERIC;
    }
    auto made = std::make_unique<DsPlaybackBuffer>(device_, created, notify, desc.bufferBytes);
    if (!made->FillSilence(SilenceByte(*desc.format))) return DSERR_GENERIC;
    *buffer = std::move(made);
    return result;
  }

 protected:
  SoundResult ApplyCooperativeLevel(const void* window, uint32_t level) override {
    return device_->SetCooperativeLevel(static_cast<HWND>(const_cast<void*>(window)), level);
  }

 private:
  std::shared_ptr<IDirectSound> device_;
};

class DsInputDevice final : public InputDevice {
 public:
  explicit DsInputDevice(IDirectSoundCapture* device)
      : hold_(std::make_shared<CaptureHold>(device)) {}

  SoundResult CreateCaptureBuffer(const CaptureBufferDesc& desc,
                                  std::unique_ptr<CaptureBuffer>* buffer) override {
    const SoundResult checked = CheckCaptureBufferRequest(desc, buffer);
    if (checked != DS_OK) return checked;
    if (!hold_->slot.Claim()) return DSERR_ALLOCATED;
    WAVEFORMATEX format = ToWaveFormatEx(*desc.format);
    DSCBUFFERDESC1 d{};
    d.dwSize = sizeof d;
    d.dwFlags = 0;
    d.dwBufferBytes = desc.bufferBytes;
    d.lpwfxFormat = &format;
    IDirectSoundCaptureBuffer* created = nullptr;
    const HRESULT result = hold_->capture->CreateCaptureBuffer(
        reinterpret_cast<const DSCBUFFERDESC*>(&d), &created, nullptr);
    IDirectSoundNotify* notify = SUCCEEDED(result) ? NotifyOf(created) : nullptr;
    if (notify == nullptr) {
      if (created != nullptr) created->Release();
      hold_->slot.Free();
      return FAILED(result) ? result : DSERR_GENERIC;
    }
    *buffer = std::make_unique<DsCaptureBuffer>(hold_, created, notify, desc.bufferBytes);
    return result;
  }

 private:
  std::shared_ptr<CaptureHold> hold_;
};

struct Listed {
  bool hasId = false;
  DeviceId id{};
  std::string description;
  std::string module;
};

BOOL CALLBACK Collect(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context) {
  Listed entry;
  entry.hasId = guid != nullptr;
  if (guid != nullptr) std::memcpy(entry.id.bytes, guid, sizeof entry.id.bytes);
  entry.description = description != nullptr ? description : "";
  entry.module = module != nullptr ? module : "";
  static_cast<std::vector<Listed>*>(context)->push_back(std::move(entry));
  return TRUE;
}

// DirectSound's order, except that the default device (no identifier) comes after the others.
void EnumerateDevices(bool input, DeviceCallback callback, void* context) {
  const EnumerateProc proc = input ? library.captureEnumerate : library.enumerate;
  if (proc == nullptr) return;
  std::vector<Listed> listed;
  if (FAILED(proc(Collect, &listed))) return;
  for (bool withId : {true, false}) {
    for (const Listed& entry : listed) {
      if (entry.hasId != withId) continue;
      if (!callback(withId ? &entry.id : nullptr, entry.description.c_str(), entry.module.c_str(),
                    context)) {
        return;
      }
    }
  }
}

// The device's GUID, or null for the default device.
const GUID* GuidOf(const DeviceId* identifier, GUID& guid) {
  if (IsZeroId(identifier)) return nullptr;
  std::memcpy(&guid, identifier->bytes, sizeof guid);
  return &guid;
}

// Makes the device object through the library's entry point and wraps it as Wrapper.
template <typename Wrapper, typename Object, typename Base>
SoundResult CreateDevice(HRESULT(WINAPI* create)(LPCGUID, Object**, LPUNKNOWN),
                         const DeviceId* identifier, std::unique_ptr<Base>* device) {
  if (create == nullptr) return DSERR_NODRIVER;
  GUID guid{};
  Object* created = nullptr;
  const HRESULT result = create(GuidOf(identifier, guid), &created, nullptr);
  if (FAILED(result)) return result;
  if (created == nullptr) return DSERR_NODRIVER;
  *device = std::make_unique<Wrapper>(created);
  return result;
}

SoundResult CreateOutput(const DeviceId* identifier, std::unique_ptr<OutputDevice>* device) {
  return CreateDevice<DsOutputDevice>(library.create, identifier, device);
}

SoundResult CreateInput(const DeviceId* identifier, std::unique_ptr<InputDevice>* device) {
  return CreateDevice<DsInputDevice>(library.captureCreate, identifier, device);
}

const RealBackend kDirectSound{EnumerateDevices, CreateOutput, CreateInput};

}  // namespace
}  // namespace platform::detail

namespace platform {

bool UseDirectSoundDevices(const char* name, DirectSoundEntryPoints* found) {
  using namespace detail;
  HMODULE module = name != nullptr ? ::LoadLibraryA(name) : nullptr;
  if (module == nullptr) return false;
  FreeDirectSoundLibrary();
  library.module = module;
  library.enumerate = Lookup<EnumerateProc>(module, "DirectSoundEnumerateA");
  library.captureEnumerate = Lookup<EnumerateProc>(module, "DirectSoundCaptureEnumerateA");
  library.create = Lookup<CreateProc>(module, "DirectSoundCreate");
  library.captureCreate = Lookup<CaptureCreateProc>(module, "DirectSoundCaptureCreate");
  if (found != nullptr) {
    found->enumerate = library.enumerate != nullptr;
    found->captureEnumerate = library.captureEnumerate != nullptr;
    found->create = library.create != nullptr;
    found->captureCreate = library.captureCreate != nullptr;
  }
  UseRealBackend(&kDirectSound);
  return true;
}

void FreeDirectSoundLibrary() {
  using namespace detail;
  if (library.module == nullptr) return;
  UseRealBackend(nullptr);
  ::FreeLibrary(library.module);
  library = Library{};
}

}  // namespace platform
