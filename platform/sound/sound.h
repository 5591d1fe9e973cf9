// The sound platform: device lists, output devices with their primary and secondary (playback)
// buffers, input devices with their capture buffers.
//
// The shape follows the classic looping-buffer model the client's audio engine is written for:
// a buffer is a ring of bytes in one PCM format; once started it runs round and round, a play
// (or capture) position moves through it at the format's byte rate, and events registered at
// byte offsets are signalled as the position passes them. The client reads captured bytes and
// writes bytes to play through Lock/Unlock.
//
// Two back ends sit behind these classes and are chosen per device, not per build:
//   - real devices through PortAudio (whatever the host runs: ALSA, PulseAudio, PipeWire, JACK);
//   - virtual devices added by AddVirtualCaptureDevice / AddVirtualPlaybackDevice
//     (sound_virtual.h): a WAV file played into a capture buffer, a WAV file recording what a
//     playback buffer plays, both paced by a clock at the buffer's byte rate.
// What tests use to drive them is in sound_testing.h, apart from what the programs use.
//
// Results: every operation returns a SoundResult, negative for failure (SoundSucceeded tells).
// DS_OK is 0; callers that need more than "succeeded" test DS_OK or DSERR_BUFFERLOST exactly.
//
// Ownership: every object is handed out as a std::unique_ptr; destroying it releases it. A buffer
// holds what it needs of the device it was made on (the back end's session, the device's buffer
// slot), so it may outlive its device object and works on as before: releasing a device first
// never leaves a buffer pointing at freed memory. The device stays taken (a virtual device cannot
// be opened again, an input device makes no second capture buffer) until its last buffer goes.
//
// Threads: objects may be used from any thread; each buffer serialises its own operations with
// an internal lock held only for a copy or a bookkeeping step, never while waiting. Destroying an
// object must not race with any other call on the same object. Notifications are signalled from
// a thread of the back end, never from inside the caller's call, except the stop event, which
// Stop signals before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync/sync.h"

namespace platform {

using SoundResult = int32_t;
inline constexpr bool SoundSucceeded(SoundResult result) {
  return result >= 0;
}

// Results, with the values the classic API gives them so logs read the same.
inline constexpr SoundResult DS_OK = 0;
inline constexpr SoundResult DSERR_BUFFERLOST = static_cast<int32_t>(0x88780096);
inline constexpr SoundResult DSERR_INVALIDPARAM = static_cast<int32_t>(0x80070057);
inline constexpr SoundResult DSERR_INVALIDCALL = static_cast<int32_t>(0x88780032);
inline constexpr SoundResult DSERR_BADFORMAT = static_cast<int32_t>(0x88780064);
inline constexpr SoundResult DSERR_NODRIVER = static_cast<int32_t>(0x88780078);
inline constexpr SoundResult DSERR_ALLOCATED = static_cast<int32_t>(0x8878000A);
inline constexpr SoundResult DSERR_OUTOFMEMORY = static_cast<int32_t>(0x8007000E);
inline constexpr SoundResult DSERR_GENERIC = static_cast<int32_t>(0x80004005);

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Buffer description flags. Only DSBCAPS_PRIMARYBUFFER changes behaviour here; the others are
// accepted and kept so a description can carry the flags the client asks for.
inline constexpr uint32_t DSBCAPS_PRIMARYBUFFER = 0x1;
inline constexpr uint32_t DSBCAPS_CTRL3D = 0x10;
inline constexpr uint32_t DSBCAPS_CTRLFREQUENCY = 0x20;
inline constexpr uint32_t DSBCAPS_CTRLPAN = 0x40;
inline constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x80;
inline constexpr uint32_t DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;
inline constexpr uint32_t DSBCAPS_STICKYFOCUS = 0x4000;
inline constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x8000;
inline constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x10000;

inline constexpr uint32_t DSSCL_NORMAL = 1;
inline constexpr uint32_t DSSCL_PRIORITY = 2;
inline constexpr uint32_t DSSCL_EXCLUSIVE = 3;

inline constexpr uint32_t DSBPLAY_LOOPING = 1;
inline constexpr uint32_t DSCBSTART_LOOPING = 1;
inline constexpr uint32_t DSBLOCK_FROMWRITECURSOR = 1;
inline constexpr uint32_t DSBPN_OFFSETSTOP = 0xFFFFFFFF;

// Buffers are limited to this many notification positions.
inline constexpr int kMaxNotifyPositions = 64;

// A device identifier: 16 bytes, stable across runs for the same device. All zero names the
// default device, which enumeration reports without an identifier.
struct DeviceId {
  uint8_t bytes[16];
};

// A PCM format record. blockAlign = channels x bitsPerSample / 8 and avgBytesPerSec =
// blockAlign x samplesPerSec are expected to be consistent; buffers check them.
struct WaveFormat {
  uint16_t formatTag;  // WAVE_FORMAT_PCM
  uint16_t channels;   // 1 or 2
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;  // 8 (unsigned) or 16 (signed little-endian)
  uint16_t extraSize;      // 0
};

// Description of a buffer to create. size is the record's size in the classic layout (20) and is
// not checked. bufferBytes must be 0 for a primary buffer and a positive multiple of the
// format's blockAlign otherwise. format is copied at creation; null for a primary buffer.
struct BufferDesc {
  uint32_t size;
  uint32_t flags;
  uint32_t bufferBytes;
  uint32_t reserved;
  const WaveFormat* format;
};
using CaptureBufferDesc = BufferDesc;  // flags must be 0 for a capture buffer

// One notification position: the event is signalled each time the buffer's position passes the
// byte at offset (that byte has been played or captured), or, for DSBPN_OFFSETSTOP, each time
// the buffer stops.
struct PositionNotify {
  uint32_t offset;
  Event event;
};

// Enumeration callback: identifier is null for the default device, description is the device's
// human name, module the back end's name; context is what the caller passed. Return true to go
// on enumerating. The strings are valid only during the call.
using DeviceCallback = bool (*)(const DeviceId* identifier, const char* description,
                                const char* module, void* context);

// Lists the output (respectively input) devices: the real back end's, when the program put one
// in place (sound_portaudio.h), each real device then the default device (null identifier); then
// the virtual devices in the order they were added, so the last one enumerated is the last
// virtual device added, or the default device when there is none. Calls the callback once per
// device, on the calling thread, and returns DS_OK (also when no device exists).
SoundResult EnumerateOutputDevices(DeviceCallback callback, void* context);
SoundResult EnumerateInputDevices(DeviceCallback callback, void* context);

// A secondary (playback) buffer, a primary buffer, or (as CaptureBuffer below) a capture buffer.
// Destroying it stops it without signalling (it is going away) and frees it.
class SoundBuffer {
 public:
  virtual ~SoundBuffer() = default;

  // Primary buffer only: asks the output to run in the format. DS_OK when the output takes it
  // (the real back end asks the device; the virtual one takes 8/16-bit PCM, 1 or 2 channels,
  // 8000 to 48000 Hz), DSERR_BADFORMAT when not, DSERR_INVALIDPARAM for a malformed record.
  // The format has no effect on secondary buffers, which are converted to what the device runs.
  virtual SoundResult SetFormat(const WaveFormat& format) = 0;

  // Volume in hundredths of a decibel, -10000 to 0. Recorded; samples are not scaled.
  virtual SoundResult SetVolume(int32_t volume) = 0;

  // Secondary buffer only: replaces the notification positions (count 0 clears them). Each
  // offset must be below the buffer's size or be DSBPN_OFFSETSTOP, and the buffer must be
  // stopped: DSERR_INVALIDCALL while it runs, DSERR_INVALIDPARAM for a bad table.
  virtual SoundResult SetNotificationPositions(int count, const PositionNotify* positions) = 0;

  // Secondary buffer only: starts playing from the current play position. With DSBPLAY_LOOPING
  // it runs round the buffer until Stop; without, it stops by itself at the buffer's end (and
  // signals its stop position). Playing an already playing buffer changes nothing. reserved1
  // and priority must be 0. DSERR_BUFFERLOST while the buffer is lost.
  virtual SoundResult Play(uint32_t reserved1, uint32_t priority, uint32_t flags) = 0;

  // Stops the buffer where it is. When it was running, the DSBPN_OFFSETSTOP event is signalled
  // before Stop returns; stopping a stopped buffer does nothing. Always DS_OK.
  virtual SoundResult Stop() = 0;

  // Secondary buffer only. *play is the play position (the next byte to be played); *write the
  // write cursor (the first byte ahead of the play position that is safe to write; equal to the
  // play position while the buffer is stopped). Either pointer may be null.
  virtual SoundResult GetCurrentPosition(uint32_t* play, uint32_t* write) = 0;

  // Secondary buffer only: gives write access to `bytes` bytes starting at `offset`, or, with
  // DSBLOCK_FROMWRITECURSOR, at the current write cursor (offset ignored). The range wraps at the
  // buffer's end into the second region (*region2 null and *size2 0 when it does not). The
  // regions show the buffer's current bytes and stay valid until Unlock; what is written there
  // reaches the buffer at Unlock. One lock at a time per buffer. DS_OK, DSERR_BUFFERLOST while
  // the buffer is lost, DSERR_INVALIDPARAM for bytes of 0 or above the buffer's size or an
  // offset outside it, DSERR_INVALIDCALL when a lock is already outstanding.
  virtual SoundResult Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1,
                           void** region2, uint32_t* size2, uint32_t flags) = 0;

  // Gives back the regions of the last Lock (sizes may be smaller than locked: only that many
  // bytes are taken). DS_OK, or DSERR_INVALIDCALL when nothing is locked or the regions differ.
  virtual SoundResult Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2) = 0;

  // Brings a lost buffer's memory back (its content is kept): the next Lock can succeed. DS_OK
  // also when the buffer was not lost.
  virtual SoundResult Restore() = 0;
};

// A capture buffer. Destroying it stops it without signalling and frees it.
class CaptureBuffer {
 public:
  virtual ~CaptureBuffer() = default;

  // As SoundBuffer::SetNotificationPositions.
  virtual SoundResult SetNotificationPositions(int count, const PositionNotify* positions) = 0;

  // Starts capturing at the current capture position (0 for a new buffer). With
  // DSCBSTART_LOOPING it runs round the buffer until Stop, overwriting the oldest bytes;
  // without, it stops by itself at the buffer's end. Starting a running buffer changes nothing.
  virtual SoundResult Start(uint32_t flags) = 0;

  // As SoundBuffer::Stop.
  virtual SoundResult Stop() = 0;

  // *capture is the capture position (the next byte to be captured); *read the end of the bytes
  // that are safe to read (equal here: a byte is readable once captured). Either may be null.
  virtual SoundResult GetCurrentPosition(uint32_t* capture, uint32_t* read) = 0;

  // Gives read access to `bytes` bytes from `offset`, wrapping into the second region at the
  // buffer's end. The regions hold a copy taken at Lock, so the capture running on cannot change
  // them under the reader. Errors as SoundBuffer::Lock; flags must be 0.
  virtual SoundResult Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1,
                           void** region2, uint32_t* size2, uint32_t flags) = 0;
  virtual SoundResult Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2) = 0;
};

// An open output device. Destroying it frees the device object; buffers made on it live on until
// they are destroyed themselves.
struct CooperativeLevelRecord;

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;

  // Creates the primary buffer (flags DSBCAPS_PRIMARYBUFFER, bufferBytes 0, no format) or a
  // stopped secondary buffer of bufferBytes bytes in desc.format, filled with the format's
  // silence, into *buffer (reset to null on failure). DSERR_INVALIDPARAM for a malformed
  // description or a null buffer, DSERR_BADFORMAT for a format the back end cannot play,
  // DSERR_ALLOCATED while a virtual device already has a secondary buffer.
  virtual SoundResult CreateSoundBuffer(const BufferDesc& desc,
                                        std::unique_ptr<SoundBuffer>* buffer) = 0;

  // Main thread. Records the window (any opaque value, null allowed) and the level. Where a
  // sound server shares the device nothing needs it; DirectSound gets both (the window is an
  // HWND there). DS_OK for DSSCL_NORMAL to DSSCL_EXCLUSIVE when the back end takes it (nothing
  // is recorded otherwise), DSERR_INVALIDPARAM for another level.
  SoundResult SetCooperativeLevel(const void* window, uint32_t level);

 protected:
  // What the back end does with a valid level before it is recorded; DS_OK unless overridden.
  virtual SoundResult ApplyCooperativeLevel(const void* window, uint32_t level);

 private:
  // What SetCooperativeLevel recorded; only tests read it back (sound_testing.h).
  friend CooperativeLevelRecord CooperativeLevelOf(const OutputDevice& device);
  uint32_t level_ = 0;
  const void* window_ = nullptr;
  int levelCalls_ = 0;
};

// An open input device. Destroying it frees the device object; its capture buffer lives on until
// it is destroyed itself.
class InputDevice {
 public:
  virtual ~InputDevice() = default;

  // Creates a stopped capture buffer of desc.bufferBytes bytes in desc.format (flags 0) into
  // *buffer (reset to null on failure). DS_OK exactly when the buffer exists; DSERR_BADFORMAT
  // when the device cannot capture that format (a virtual device captures only unsigned 8-bit,
  // 2 channels, 22050 Hz; a real one takes any 8/16-bit PCM format, converting),
  // DSERR_INVALIDPARAM for a malformed description or a null buffer, DSERR_ALLOCATED while the
  // device already has a capture buffer.
  virtual SoundResult CreateCaptureBuffer(const CaptureBufferDesc& desc,
                                          std::unique_ptr<CaptureBuffer>* buffer) = 0;
};

// Opens the output (input) device with that identifier; null or all zero opens the default
// device. DS_OK and *device set, or DSERR_NODRIVER (no such device, or no default one) and
// DSERR_ALLOCATED (a virtual device still open) with *device null. Call on the main thread.
SoundResult CreateOutputDevice(const DeviceId* identifier, std::unique_ptr<OutputDevice>* device);
SoundResult CreateInputDevice(const DeviceId* identifier, std::unique_ptr<InputDevice>* device);

// What happened to the real devices, for the user: a device that stopped working under running
// buffers (the sound server went away, a card was unplugged), or, once every buffer it hit runs on
// a device again, that they work again. Such buffers run on by the clock meanwhile, capturing and
// playing silence, so their notifications keep coming. One fault is one notice, however many
// buffers it hits. Any thread; false when nothing new happened since the last call.
struct SoundNotice {
  bool fault;        // true: a device stopped working; false: the devices work again
  std::string text;  // one line, ready to show
};
bool TakeSoundNotice(SoundNotice* notice);

}  // namespace platform
