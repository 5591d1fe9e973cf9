// Sound device setup: events and worker threads, device lists and the Select Devices dialog,
// the output and input devices, their formats, the chunk size and the looping capture buffer.
// All of it runs on the main thread during start-up; the release operations run at the end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "client/resources.h"
#include "platform/sound/sound.h"
#include "platform/sync/sync.h"
#include "platform/ui/ui.h"

namespace client {

inline constexpr int kEventCount = 18;  // 16 chunk positions, the stop position, one spare
inline constexpr int kChunkCount = 16;
inline constexpr int kStopEvent = 16;

struct DeviceEntry {
  platform::DeviceId identifier;  // all zero for the default device
  std::string description;
  DeviceEntry* next;
};

// Device lists: new entries go in front, so a list runs in the reverse of enumeration order.
// Entries live until the process ends.
extern DeviceEntry* playbackDevices;
extern DeviceEntry* captureDevices;
extern DeviceEntry* chosenPlaybackDevice;
extern DeviceEntry* chosenCaptureDevice;

// Formats: a decimal code packs rate, channels and bits (22208: 22050 Hz, 2 channels, 8-bit).
inline constexpr std::array<uint32_t, 2> kPlaybackFormats = {22216, 22216};
inline constexpr std::array<uint32_t, 2> kCaptureFormats = {22208, 22208};

// The objects this setup creates; null when absent, set back to null by every release (reset).
extern std::unique_ptr<platform::OutputDevice> deviceObject;
extern std::unique_ptr<platform::SoundBuffer> primaryBuffer;
extern std::unique_ptr<platform::InputDevice> captureObject;
extern std::unique_ptr<platform::CaptureBuffer> captureBuffer;
extern std::unique_ptr<platform::WaveFormat> playbackWaveFormat;
extern std::unique_ptr<platform::WaveFormat> captureWaveFormat;
extern uint32_t chunkSize;  // bytes in one sixteenth of the capture and playback buffers

extern std::array<platform::Event, kEventCount> captureEvents;
extern std::array<platform::Event, kEventCount> playbackEvents;
extern platform::ThreadHandle captureThread;
extern platform::ThreadHandle playbackThread;

bool SetUpSound();
bool OpenSoundDevices();
// The device creation and formats of OpenSoundDevices, from its Create steps on, for the chosen
// devices (with the same messages on failure).
bool OpenChosenDevices();

// The Sound Card... command: lists the devices again (adding any that appeared), runs the Select
// Devices dialog with the devices in use selected, even with AutoSelect on, and on OK switches
// to the chosen ones while the client runs: both buffers stop, their workers end, the objects
// are released and made anew on the new devices, and new workers arm and start them. The link
// to the mixer, the talking flag and the ring carry on. Devices that do not open are said in a
// message box, and the previous ones are taken again; when even those fail, the client goes on
// without sound ("Sound devices unavailable."). True when the device objects were made anew (on
// the chosen devices, or on the previous ones after a failure); false on Cancel, on the devices
// in use chosen again (nothing changes) and when no device runs any more.
bool ChooseDevicesAgain();
// A worker parameter that keeps the talking flag: workers started by a switch of devices carry
// on where the previous ones stopped, instead of starting silent as at start-up.
inline void* const kWorkerCarriesOn = reinterpret_cast<void*>(1);
void EnumeratePlaybackDevices();
void EnumerateCaptureDevices();
bool AddDeviceEntry(const platform::DeviceId* identifier, const char* description,
                    const char* module, void* listHead);
bool DeviceListContains(const platform::DeviceId* identifier, const DeviceEntry* list);
void FillDeviceCombo(platform::ui::Dialog& dialog, int combo, DeviceEntry* list);
bool SelectDevicesDialogProc(platform::ui::Dialog& dialog, const platform::ui::Message& message);
bool CreatePlaybackDevice();
bool CreateCaptureDevice();
void ProbePlaybackFormats();
void ProbeCaptureFormats();
bool FormatFromCode(uint32_t code, platform::WaveFormat* record);
// Bytes in one chunk of a format: a quarter second (4096 bytes below 16384 bytes a second),
// rounded down to whole sample frames.
uint32_t ChunkSizeFor(const platform::WaveFormat& format);

// Stops both worker threads and waits for them to end. Safe to call when they never started or
// have already ended; after it no worker touches a buffer, an event or the capture lock.
void StopWorkerThreads();
void ReleasePlaybackObjects();
void ReleaseCaptureObjects();
// Closes every event of a table (waking any thread still waiting on one) and leaves the zero
// handle in each place. The tables live as long as the process, so nothing closes them but this:
// it is a step of the teardown, after the workers that wait on them have ended.
void CloseEvents(std::array<platform::Event, kEventCount>& events);

// Forgets the device lists (for tests that enumerate anew).
void ForgetDeviceLists();

}  // namespace client
