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
  if (bytes == 0 || bytes > size || (!fromWriteCursor && offset >= size)) {
    return DSERR_INVALIDPARAM;
  }
  return DS_OK;
}

IDirectSoundNotify* NotifyOf(IUnknown* buffer) {
  void* notify = nullptr;
  if (FAILED(buffer->QueryInterface(IID_IDirectSoundNotify, &notify))) return nullptr;
  return static_cast<IDirectSoundNotify*>(notify);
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
      : device_(std::move(device)), buffer_(buffer), notify_(notify), size_(size) {}
  ~DsPlaybackBuffer() override {
    relay_.Halt();  // going away: its stop is not passed on
    buffer_->Stop();
    notify_->Release();
    buffer_->Release();
  }
  DsPlaybackBuffer(const DsPlaybackBuffer&) = delete;
  DsPlaybackBuffer& operator=(const DsPlaybackBuffer&) = delete;

  SoundResult SetFormat(const WaveFormat&) override { return DSERR_INVALIDCALL; }
  SoundResult SetVolume(int32_t volume) override { return buffer_->SetVolume(volume); }

  SoundResult SetNotificationPositions(int count, const PositionNotify* positions) override {
    const SoundResult checked = CheckPositions(count, positions, size_);
    if (checked != DS_OK) return checked;
    std::lock_guard guard(mutex_);
    if (Playing()) return DSERR_INVALIDCALL;
    return relay_.Replace(notify_, count, positions);
  }

  SoundResult Play(uint32_t reserved1, uint32_t priority, uint32_t flags) override {
    if (reserved1 != 0 || priority != 0 || (flags & ~DSBPLAY_LOOPING) != 0) {
      return DSERR_INVALIDPARAM;
    }
    return buffer_->Play(0, 0, flags);
  }

  SoundResult Stop() override {
    const bool wasPlaying = Playing();
    const uint64_t seen = relay_.Stops();
    buffer_->Stop();
    if (wasPlaying && relay_.HasStop()) relay_.WaitForStopAfter(seen);
    return DS_OK;
  }

  SoundResult GetCurrentPosition(uint32_t* play, uint32_t* write) override {
    DWORD p = 0;
    DWORD w = 0;
    const HRESULT result = buffer_->GetCurrentPosition(&p, &w);
    if (SUCCEEDED(result)) {
      if (play != nullptr) *play = p;
      if (write != nullptr) *write = w;
    }
    return result;
  }

  SoundResult Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1, void** region2,
                   uint32_t* size2, uint32_t flags) override {
    if ((flags & ~DSBLOCK_FROMWRITECURSOR) != 0) return DSERR_INVALIDPARAM;
    const bool fromCursor = (flags & DSBLOCK_FROMWRITECURSOR) != 0;
    const SoundResult checked = CheckLockRange(offset, bytes, region1, size1, fromCursor, size_);
    if (checked != DS_OK) return checked;
    std::lock_guard guard(mutex_);
    if (locked_) return DSERR_INVALIDCALL;
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD s1 = 0;
    DWORD s2 = 0;
    const HRESULT result = buffer_->Lock(fromCursor ? 0 : offset, bytes, &p1, &s1, &p2, &s2, flags);
    if (FAILED(result)) return result;
    if (s2 > 0 && (region2 == nullptr || size2 == nullptr)) {
      buffer_->Unlock(p1, 0, p2, 0);
      return DSERR_INVALIDPARAM;
    }
    *region1 = p1;
    *size1 = s1;
    if (region2 != nullptr) *region2 = s2 > 0 ? p2 : nullptr;
    if (size2 != nullptr) *size2 = s2;
    locked_ = true;
    lock1_ = p1;
    lock2_ = p2;
    lockSize1_ = s1;
    lockSize2_ = s2;
    return result;
  }

  SoundResult Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2) override {
    std::lock_guard guard(mutex_);
    if (!locked_ || region1 != lock1_ || size1 > lockSize1_ || size2 > lockSize2_ ||
        (size2 > 0 && region2 != lock2_)) {
      return DSERR_INVALIDCALL;
    }
    locked_ = false;
    return buffer_->Unlock(lock1_, size1, lock2_, size2);
  }

  SoundResult Restore() override { return buffer_->Restore(); }

  // Fills the whole buffer with the format's silence. At creation only.
  bool FillSilence(uint8_t silence) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD s1 = 0;
    DWORD s2 = 0;
    if (FAILED(buffer_->Lock(0, 0, &p1, &s1, &p2, &s2, DSBLOCK_ENTIREBUFFER))) return false;
    std::memset(p1, silence, s1);
    if (p2 != nullptr) std::memset(p2, silence, s2);
    return SUCCEEDED(buffer_->Unlock(p1, s1, p2, s2));
  }

 private:
  bool Playing() {
    DWORD status = 0;
    return SUCCEEDED(buffer_->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) != 0;
  }

  std::shared_ptr<IDirectSound> device_;
  IDirectSoundBuffer* buffer_;
  IDirectSoundNotify* notify_;
  const uint32_t size_;
  NotifyRelay relay_;
  std::mutex mutex_;  // the lock state, and positions against a concurrent Play
  bool locked_ = false;
  void* lock1_ = nullptr;
  void* lock2_ = nullptr;
  uint32_t lockSize1_ = 0;
  uint32_t lockSize2_ = 0;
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
      : hold_(std::move(hold)),
        claim_(hold_->slot),
        buffer_(buffer),
        notify_(notify),
        size_(size),
        copy_(size) {}
  ~DsCaptureBuffer() override {
    relay_.Halt();
    buffer_->Stop();
    notify_->Release();
    buffer_->Release();
  }
  DsCaptureBuffer(const DsCaptureBuffer&) = delete;
  DsCaptureBuffer& operator=(const DsCaptureBuffer&) = delete;

  SoundResult SetNotificationPositions(int count, const PositionNotify* positions) override {
    const SoundResult checked = CheckPositions(count, positions, size_);
    if (checked != DS_OK) return checked;
    std::lock_guard guard(mutex_);
    if (Capturing()) return DSERR_INVALIDCALL;
    return relay_.Replace(notify_, count, positions);
  }

  SoundResult Start(uint32_t flags) override {
    if ((flags & ~DSCBSTART_LOOPING) != 0) return DSERR_INVALIDPARAM;
    return buffer_->Start(flags);
  }

  SoundResult Stop() override {
    const bool wasCapturing = Capturing();
    const uint64_t seen = relay_.Stops();
    buffer_->Stop();
    if (wasCapturing && relay_.HasStop()) relay_.WaitForStopAfter(seen);
    return DS_OK;
  }

  SoundResult GetCurrentPosition(uint32_t* capture, uint32_t* read) override {
    DWORD c = 0;
    DWORD r = 0;
    const HRESULT result = buffer_->GetCurrentPosition(&c, &r);
    if (SUCCEEDED(result)) {
      if (capture != nullptr) *capture = c;
      if (read != nullptr) *read = r;
    }
    return result;
  }

  // The regions handed out are a copy of the range, taken at Lock.
  SoundResult Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1, void** region2,
                   uint32_t* size2, uint32_t flags) override {
    if (flags != 0) return DSERR_INVALIDPARAM;
    const SoundResult checked = CheckLockRange(offset, bytes, region1, size1, false, size_);
    if (checked != DS_OK) return checked;
    std::lock_guard guard(mutex_);
    if (locked_) return DSERR_INVALIDCALL;
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD s1 = 0;
    DWORD s2 = 0;
    const HRESULT result = buffer_->Lock(offset, bytes, &p1, &s1, &p2, &s2, 0);
    if (FAILED(result)) return result;
    if ((s2 > 0 && (region2 == nullptr || size2 == nullptr)) || offset + s1 > size_ ||
        s2 > offset) {
      buffer_->Unlock(p1, 0, p2, 0);
      return DSERR_INVALIDPARAM;
    }
    std::memcpy(copy_.data() + offset, p1, s1);
    if (s2 > 0) std::memcpy(copy_.data(), p2, s2);
    *region1 = copy_.data() + offset;
    *size1 = s1;
    if (region2 != nullptr) *region2 = s2 > 0 ? copy_.data() : nullptr;
    if (size2 != nullptr) *size2 = s2;
    locked_ = true;
    lockStart_ = offset;
    native1_ = p1;
    native2_ = p2;
    lockSize1_ = s1;
    lockSize2_ = s2;
    return result;
  }

  SoundResult Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2) override {
    std::lock_guard guard(mutex_);
    if (!locked_ || region1 != copy_.data() + lockStart_ || size1 > lockSize1_ ||
        size2 > lockSize2_ || (size2 > 0 && region2 != copy_.data())) {
      return DSERR_INVALIDCALL;
    }
    locked_ = false;
    return buffer_->Unlock(native1_, lockSize1_, native2_, lockSize2_);
  }

 private:
  bool Capturing() {
    DWORD status = 0;
    return SUCCEEDED(buffer_->GetStatus(&status)) && (status & DSCBSTATUS_CAPTURING) != 0;
  }

  std::shared_ptr<CaptureHold> hold_;
  SlotClaim claim_;  // freed after the buffer below is released
  IDirectSoundCaptureBuffer* buffer_;
  IDirectSoundNotify* notify_;
  const uint32_t size_;
  NotifyRelay relay_;
  std::mutex mutex_;
  std::vector<uint8_t> copy_;
  bool locked_ = false;
  uint32_t lockStart_ = 0;
  void* native1_ = nullptr;
  void* native2_ = nullptr;
  uint32_t lockSize1_ = 0;
  uint32_t lockSize2_ = 0;
};

class DsOutputDevice final : public OutputDevice {
 public:
  explicit DsOutputDevice(IDirectSound* device) : device_(Share(device)) {}

  SoundResult CreateSoundBuffer(const BufferDesc& desc,
                                std::unique_ptr<SoundBuffer>* buffer) override {
    if (buffer == nullptr) return DSERR_INVALIDPARAM;
    buffer->reset();
    if ((desc.flags & DSBCAPS_PRIMARYBUFFER) != 0) {
      if (desc.bufferBytes != 0 || desc.format != nullptr) return DSERR_INVALIDPARAM;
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
    const SoundResult checked = CheckBufferDesc(desc);
    if (checked != DS_OK) return checked;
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
    if (buffer == nullptr) return DSERR_INVALIDPARAM;
    buffer->reset();
    if (desc.flags != 0) return DSERR_INVALIDPARAM;
    const SoundResult checked = CheckBufferDesc(desc);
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

SoundResult CreateOutput(const DeviceId* identifier, std::unique_ptr<OutputDevice>* device) {
  if (library.create == nullptr) return DSERR_NODRIVER;
  GUID guid{};
  IDirectSound* created = nullptr;
  const HRESULT result = library.create(GuidOf(identifier, guid), &created, nullptr);
  if (FAILED(result)) return result;
  if (created == nullptr) return DSERR_NODRIVER;
  *device = std::make_unique<DsOutputDevice>(created);
  return result;
}

SoundResult CreateInput(const DeviceId* identifier, std::unique_ptr<InputDevice>* device) {
  if (library.captureCreate == nullptr) return DSERR_NODRIVER;
  GUID guid{};
  IDirectSoundCapture* created = nullptr;
  const HRESULT result = library.captureCreate(GuidOf(identifier, guid), &created, nullptr);
  if (FAILED(result)) return result;
  if (created == nullptr) return DSERR_NODRIVER;
  *device = std::make_unique<DsInputDevice>(created);
  return result;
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
