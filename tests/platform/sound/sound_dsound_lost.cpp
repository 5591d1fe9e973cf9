// A stand-in sound library whose playback buffers can be made to lose their memory, as another
// program taking the device would (the system's library under Wine never does): one default
// output device, secondary buffers over plain memory that starts as garbage, and three calls for
// the test (LoseBuffers, LastBufferFlags, Restores).
#include <windows.h>

#include <mmsystem.h>

#include <dsound.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// DirectSoundCreate hands out a FakeDevice, whose CreateSoundBuffer makes each FakeBuffer and
// records it in lastBuffer and its description's flags in lastFlags. The exported test calls work
// only through these globals. LoseBuffers marks lastBuffer lost, after which its Lock and Play
// answer DSERR_BUFFERLOST until Restore clears the mark and adds one to restores. A buffer's last
// Release clears lastBuffer if it is that buffer, so LoseBuffers finds null rather than a deleted
// object. The only notification a buffer ever signals is the stop offset, and only from Stop on a
// playing buffer.
class FakeBuffer;

// Set by each CreateSoundBuffer, so an older buffer that is still alive can no longer be lost
// through LoseBuffers.
FakeBuffer* lastBuffer = nullptr;
// Copied from the description before the buffer is made, and kept after that buffer is released.
DWORD lastFlags = 0;
// One count for all buffers, raised by every Restore call whether or not the buffer was lost.
int restores = 0;

// One object serves both interfaces and one reference count; QueryInterface hands out the base
// pointer that matches the asked interface, and both pointers release the same object.
class FakeBuffer final : public IDirectSoundBuffer, public IDirectSoundNotify {
 public:
  // Every byte starts as 0x55, which is neither 8-bit nor 16-bit PCM silence, so a buffer that
  // reads back as silence shows that the back end wrote it.
  explicit FakeBuffer(DWORD size) : bytes_(size, 0x55) {}

  // IUnknown, for both interfaces.
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The notify pointer is a different address from the buffer pointer but refers to the same
    // object.
    if (IsEqualGUID(iid, IID_IDirectSoundNotify)) {
      *object = static_cast<IDirectSoundNotify*>(this);
    } else if (IsEqualGUID(iid, IID_IDirectSoundBuffer) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IDirectSoundBuffer*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // A successful query adds a reference that the caller must release, as COM requires.
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++references_; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --references_;
    if (left == 0) {
      // Clears the global before the delete, so no later test call reaches freed memory through
      // it.
      if (lastBuffer == this) lastBuffer = nullptr;
      delete this;
    }
    return left;
  }

  // IDirectSoundNotify.
  STDMETHOD(SetNotificationPositions)(DWORD count, LPCDSBPOSITIONNOTIFY positions) override {
    // Each call replaces the earlier positions rather than adding to them; a count of zero clears
    // them.
    positions_.assign(positions, positions + count);
    return DS_OK;
  }

  // IDirectSoundBuffer.
  STDMETHOD(GetCaps)(LPDSBCAPS) override { return DSERR_UNSUPPORTED; }
  // Both cursors stay at 0 because nothing here plays, which is why a lock from the write cursor
  // starts at offset 0.
  STDMETHOD(GetCurrentPosition)(LPDWORD play, LPDWORD write) override {
    if (play != nullptr) *play = 0;
    if (write != nullptr) *write = 0;
    return DS_OK;
  }
  STDMETHOD(GetFormat)(LPWAVEFORMATEX, DWORD, LPDWORD) override { return DSERR_UNSUPPORTED; }
  STDMETHOD(GetVolume)(LPLONG) override { return DSERR_UNSUPPORTED; }
  STDMETHOD(GetPan)(LPLONG) override { return DSERR_UNSUPPORTED; }
  STDMETHOD(GetFrequency)(LPDWORD) override { return DSERR_UNSUPPORTED; }
  STDMETHOD(GetStatus)(LPDWORD status) override {
    *status = playing_ ? DSBSTATUS_PLAYING : 0;
    return DS_OK;
  }
  STDMETHOD(Initialize)(LPDIRECTSOUND, LPCDSBUFFERDESC) override {
    return DSERR_ALREADYINITIALIZED;
  }
  STDMETHOD(Lock)
  (DWORD offset, DWORD count, LPVOID* region1, LPDWORD size1, LPVOID* region2, LPDWORD size2,
   DWORD flags) override {
    // The lost check comes before the range checks, so every lock fails while lost, whatever its
    // flags.
    if (lost_) return DSERR_BUFFERLOST;
    const auto size = static_cast<DWORD>(bytes_.size());
    // With DSBLOCK_ENTIREBUFFER the asked count is ignored and the whole buffer is locked.
    if ((flags & DSBLOCK_ENTIREBUFFER) != 0) count = size;
    // The write cursor is always 0 here, so a lock from the write cursor starts at the buffer's
    // start.
    if ((flags & DSBLOCK_FROMWRITECURSOR) != 0) offset = 0;
    if (count == 0 || count > size || offset >= size) return DSERR_INVALIDPARAM;
    // The first region runs to the buffer's end and the rest wraps to the start: with a size of
    // 100, offset 90 and count 20, the result is 10 bytes at 90 and 10 bytes at 0.
    const DWORD first = count < size - offset ? count : size - offset;
    *region1 = bytes_.data() + offset;
    *size1 = first;
    *region2 = count > first ? bytes_.data() : nullptr;
    *size2 = count - first;
    return DS_OK;
  }
  STDMETHOD(Play)(DWORD, DWORD, DWORD) override {
    // A lost buffer refuses to play but keeps any earlier playing state.
    if (lost_) return DSERR_BUFFERLOST;
    playing_ = true;
    return DS_OK;
  }
  STDMETHOD(SetCurrentPosition)(DWORD) override { return DSERR_UNSUPPORTED; }
  STDMETHOD(SetFormat)(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }
  STDMETHOD(SetVolume)(LONG) override { return DS_OK; }
  STDMETHOD(SetPan)(LONG) override { return DSERR_UNSUPPORTED; }
  STDMETHOD(SetFrequency)(DWORD) override { return DSERR_UNSUPPORTED; }
  // Only a Stop on a playing buffer signals the stop-offset events, so a second Stop signals
  // nothing.
  STDMETHOD(Stop)() override {
    if (playing_) {
      for (const DSBPOSITIONNOTIFY& p : positions_) {
        if (p.dwOffset == static_cast<DWORD>(DSBPN_OFFSETSTOP)) ::SetEvent(p.hEventNotify);
      }
    }
    playing_ = false;
    return DS_OK;
  }
  STDMETHOD(Unlock)(LPVOID, DWORD, LPVOID, DWORD) override { return DS_OK; }
  // Memory is never really lost here, so restoring keeps the bytes as they were.
  STDMETHOD(Restore)() override {
    lost_ = false;
    ++restores;
    return DS_OK;
  }

  void Lose() { lost_ = true; }

 private:
  // Starts at 1 for the reference handed to the creator.
  std::atomic<ULONG> references_{1};
  std::vector<BYTE> bytes_;
  std::vector<DSBPOSITIONNOTIFY> positions_;
  bool playing_ = false;
  bool lost_ = false;
};

// Plays the one default output device; the only buffers it makes are secondary buffers.
class FakeDevice final : public IDirectSound {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!IsEqualGUID(iid, IID_IDirectSound) && !IsEqualGUID(iid, IID_IUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++references_; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHOD(CreateSoundBuffer)
  (LPCDSBUFFERDESC desc, LPLPDIRECTSOUNDBUFFER buffer, IUnknown*) override {
    // Primary buffers and zero-size buffers are refused, so the back end's primary-buffer paths
    // cannot run over this library.
    if ((desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0 || desc->dwBufferBytes == 0) {
      return DSERR_UNSUPPORTED;
    }
    lastFlags = desc->dwFlags;
    lastBuffer = new FakeBuffer(desc->dwBufferBytes);
    *buffer = lastBuffer;
    return DS_OK;
  }
  STDMETHOD(GetCaps)(LPDSCAPS) override { return DSERR_UNSUPPORTED; }
  STDMETHOD(DuplicateSoundBuffer)(LPDIRECTSOUNDBUFFER, LPLPDIRECTSOUNDBUFFER) override {
    return DSERR_UNSUPPORTED;
  }
  // Takes any level and window without checking them.
  STDMETHOD(SetCooperativeLevel)(HWND, DWORD) override { return DS_OK; }
  STDMETHOD(Compact)() override { return DS_OK; }
  STDMETHOD(GetSpeakerConfig)(LPDWORD) override { return DSERR_UNSUPPORTED; }
  STDMETHOD(SetSpeakerConfig)(DWORD) override { return DSERR_UNSUPPORTED; }
  STDMETHOD(Initialize)(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }

 private:
  std::atomic<ULONG> references_{1};
};

using Callback = BOOL(CALLBACK*)(GUID*, const char*, const char*, void*);

}  // namespace

// Lists only the default device, without a GUID, and ignores the callback's answer.
extern "C" __declspec(dllexport) HRESULT WINAPI
    DirectSoundEnumerateA(Callback callback, void* context) {
  callback(nullptr, "Stand-in output", "", context);
  return DS_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI
    DirectSoundCreate(LPCGUID guid, LPDIRECTSOUND* device, IUnknown*) {
  // Only the default device can be opened; any GUID, even one the list gave, answers
  // DSERR_NODRIVER.
  if (guid != nullptr) return DSERR_NODRIVER;
  *device = new FakeDevice;
  return DS_OK;
}

// The newest playback buffer loses its memory; false when there is none.
extern "C" __declspec(dllexport) BOOL LoseBuffers() {
  // No buffer has been made yet, or the newest one has been released.
  if (lastBuffer == nullptr) return FALSE;
  lastBuffer->Lose();
  return TRUE;
}

// The flags the newest playback buffer was described with.
extern "C" __declspec(dllexport) DWORD LastBufferFlags() {
  return lastFlags;
}

// How many times a buffer was restored.
extern "C" __declspec(dllexport) int Restores() {
  return restores;
}
