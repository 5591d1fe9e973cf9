/*
 * Brings up the sound engine: it creates two event tables and their worker threads, enumerates
 * output and input devices into linked lists, runs the Select Devices dialog, and creates the
 * chosen output device with its primary buffer and the input device. After probing formats it sets
 * the first format of each table, derives chunkSize, and creates the capture buffer that
 * ArmBuffers later arms. ChooseDevicesAgain switches devices while the client runs: StopEngine
 * tears the engine down, and StartEngineOnChosenDevices builds it anew, falling back to the
 * previous devices. The remaining functions release objects, events and lists during teardown.
 */
#include "client/audio/device_setup.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "client/audio/capture.h"
#include "client/audio/playback.h"
#include "client/audio/sound_library.h"
#include "client/shell/settings.h"
#include "client/shell/shell.h"

namespace client {

using platform::DS_OK;
using platform::SoundSucceeded;

// List heads built by AddDeviceEntry; the chosen pointers point into these lists.
DeviceEntry* playbackDevices = nullptr;
DeviceEntry* captureDevices = nullptr;
DeviceEntry* chosenPlaybackDevice = nullptr;
DeviceEntry* chosenCaptureDevice = nullptr;

std::unique_ptr<platform::OutputDevice> deviceObject;
std::unique_ptr<platform::SoundBuffer> primaryBuffer;
std::unique_ptr<platform::InputDevice> captureObject;
std::unique_ptr<platform::CaptureBuffer> captureBuffer;
std::unique_ptr<platform::WaveFormat> playbackWaveFormat;
std::unique_ptr<platform::WaveFormat> captureWaveFormat;
// Set by OpenChosenDevices from the capture format; 0 before that.
uint32_t chunkSize = 0;

std::array<platform::Event, kEventCount> captureEvents{};
std::array<platform::Event, kEventCount> playbackEvents{};
platform::ThreadHandle captureThread = nullptr;
platform::ThreadHandle playbackThread = nullptr;

namespace {

// Stored for, and compared against, devices enumerated without an identifier.
const platform::DeviceId kNoIdentifier{};

bool CreateEvents(std::array<platform::Event, kEventCount>& events) {
  // Zeroing first means a failure partway leaves the later slots as zero handles, which
  // CloseEvents skips; earlier slots keep their open events.
  events.fill(platform::Event{});
  for (auto& event : events) {
    // Auto-reset: each signal wakes one wait and is then consumed.
    event = platform::CreateAutoResetEvent();
    if (!event) return false;
  }
  return true;
}

// Starts a worker thread at raised priority; false when it cannot be started.
bool StartWorker(platform::ThreadProc proc, platform::ThreadHandle& thread,
                 void* parameter = nullptr) {
  thread = platform::StartThread(proc, parameter);
  if (thread == nullptr) {
    ShowMessage("Failed to initialize sound devices.");
    return false;
  }
  // A priority failure is only reported; the thread still counts as started.
  if (!platform::RaiseThreadPriority(thread)) ShowMessage("Priority level failed.");
  return true;
}

platform::WaveFormat ScratchFormat(uint32_t code) {
  platform::WaveFormat format{};
  format.formatTag = platform::WAVE_FORMAT_PCM;
  // FormatFromCode fills in rate, channels, bits and the derived sizes; the tag stays PCM.
  FormatFromCode(code, &format);
  return format;
}

DeviceEntry* Chosen(platform::ui::Dialog& dialog, int combo) {
  const int selected = dialog.ComboSelection(combo);
  if (selected < 0) return nullptr;
  // The item data is the DeviceEntry pointer stored by FillDeviceCombo; no selection (−1) gives
  // null.
  return reinterpret_cast<DeviceEntry*>(dialog.ComboItemData(combo, selected));
}

// What the Select Devices dialog selects when it opens, instead of the first entries: the
// remembered devices at start-up, the devices in use when it is opened again. Null: the first.
DeviceEntry* preferredCapture = nullptr;
DeviceEntry* preferredPlayback = nullptr;
// Set while the dialog is opened again from the menu: it then shows even with AutoSelect on.
bool askingAgain = false;
// Set by OK in the dialog: the devices are the player's choice, to be remembered once they run.
bool playerChose = false;

// Keeps the chosen devices in the settings when the player chose them.
void RememberChoice() {
  // exchange clears the flag on every call, so each OK is remembered at most once, even without
  // settings.
  if (!std::exchange(playerChose, false) || shell.settings == nullptr) return;
  if (chosenCaptureDevice != nullptr && chosenPlaybackDevice != nullptr)
    RememberDevices(*shell.settings, chosenCaptureDevice->description,
                    chosenPlaybackDevice->description);
}

DeviceEntry* FindByDescription(DeviceEntry* list, const std::string& description) {
  // Nothing remembered gives null, which leaves the first entry selected.
  if (description.empty()) return nullptr;
  for (DeviceEntry* e = list; e != nullptr; e = e->next)
    if (e->description == description) return e;
  return nullptr;
}

void SelectPreferred(platform::ui::Dialog& dialog, int combo, const DeviceEntry* preferred) {
  // A null preferred entry, or one no longer listed, leaves the selection FillDeviceCombo made
  // (item 0).
  for (int i = 0; preferred != nullptr && i < dialog.ComboCount(combo); ++i) {
    if (dialog.ComboItemData(combo, i) == reinterpret_cast<std::intptr_t>(preferred)) {
      dialog.SelectComboItem(combo, i);
      return;
    }
  }
}

void TakeChoice(platform::ui::Dialog& dialog) {
  chosenCaptureDevice = Chosen(dialog, kCaptureCombo);
  chosenPlaybackDevice = Chosen(dialog, kPlaybackCombo);
}

// Releases every sound object of the engine and ends its workers; the events stay.
void StopEngine() {
  // Buffers stop before the workers end, and the workers end before any object is released, so no
  // worker touches a released buffer.
  StopCaptureAndPlayback();
  StopWorkerThreads();
  for (platform::ThreadHandle* thread : {&captureThread, &playbackThread}) {
    if (*thread != nullptr) platform::CloseThreadHandle(*thread);
  }
  DisarmBuffers();
  ReleaseCaptureObjects();
  ReleasePlaybackObjects();
}

// Brings the engine up on the chosen devices after StopEngine: fresh events (the stops left the
// stop events signalled, which would end the new workers at once), workers that carry on, the
// devices, the armed buffers, and both started. False, with the engine stopped again, when any
// step fails.
bool StartEngineOnChosenDevices() {
  CloseEvents(captureEvents);
  CloseEvents(playbackEvents);
  // The stops left the stop events set, so the old tables cannot be reused; new auto-reset events
  // start unsignalled.
  if (!CreateEvents(captureEvents) || !CreateEvents(playbackEvents)) {
    ShowMessage("Failed to initialize sound devices.");
    return false;
  }
  // Short-circuit order: a failing step skips every later one. captureBuffer is checked because
  // OpenChosenDevices returns true without one.
  const bool ok = StartWorker(CaptureThreadProc, captureThread, kWorkerCarriesOn) &&
                  StartWorker(PlaybackThreadProc, playbackThread, kWorkerCarriesOn) &&
                  OpenChosenDevices() && captureBuffer != nullptr && ArmBuffers() &&
                  StartCaptureAndPlayback();
  // This also ends any workers started before the failing step.
  if (!ok) StopEngine();
  return ok;
}

}  // namespace

bool SetUpSound() {
  // Each event table is created before its worker, which waits on it at once; a failure returns
  // with the earlier steps left in place.
  if (!CreateEvents(captureEvents)) {
    ShowMessage("Failed to initialize sound devices.");
    return false;
  }
  if (!StartWorker(CaptureThreadProc, captureThread)) return false;
  if (!CreateEvents(playbackEvents)) {
    ShowMessage("Failed to initialize sound devices.");
    return false;
  }
  if (!StartWorker(PlaybackThreadProc, playbackThread)) return false;
  return OpenSoundDevices();
}

bool OpenSoundDevices() {
  // Created once and reused by later opens; only the tag is set here.
  if (!playbackWaveFormat) {
    playbackWaveFormat = std::make_unique<platform::WaveFormat>();
    playbackWaveFormat->formatTag = platform::WAVE_FORMAT_PCM;
  }
  if (!captureWaveFormat) {
    captureWaveFormat = std::make_unique<platform::WaveFormat>();
    captureWaveFormat->formatTag = platform::WAVE_FORMAT_PCM;
  }

  EnumeratePlaybackDevices();
  if (playbackDevices == nullptr) {
    ShowMessage("No DirectSound devices are available!");
    return false;
  }
  EnumerateCaptureDevices();
  if (captureDevices == nullptr) {
    ShowMessage("No DirectSoundCapture devices are available!");
    return false;
  }
  const RememberedDevices remembered =
      shell.settings != nullptr ? ReadRememberedDevices(*shell.settings) : RememberedDevices{};
  preferredCapture = FindByDescription(captureDevices, remembered.capture);
  preferredPlayback = FindByDescription(playbackDevices, remembered.playback);
  playerChose = false;
  // 0 is Cancel (End(0)); 1 is OK or AutoSelect.
  if (shell.layer->RunModal(kSelectDevicesDialog, shell.mainWindow, SelectDevicesDialogProc) == 0)
    return false;
  // The dialog's choices are in chosenCaptureDevice and chosenPlaybackDevice by now.
  if (!OpenChosenDevices()) return false;
  // Only devices that opened are kept for the next start, which would otherwise fail on them.
  if (captureBuffer != nullptr) RememberChoice();
  return true;
}

bool OpenChosenDevices() {
  if (!CreatePlaybackDevice()) {
    ShowMessage("Primary sound buffer failed to initialize.");
    return false;
  }
  if (!CreateCaptureDevice()) {
    ShowMessage("Cannot open input device for full duplex operation.");
    return false;
  }
  if (deviceObject == nullptr || primaryBuffer == nullptr || captureObject == nullptr) return false;

  ProbePlaybackFormats();
  // Probe results are not used: the format set is always the first code, 22216 (22050 Hz, stereo,
  // 16-bit).
  FormatFromCode(kPlaybackFormats[0], playbackWaveFormat.get());
  primaryBuffer->SetFormat(*playbackWaveFormat);
  ProbeCaptureFormats();
  FormatFromCode(kCaptureFormats[0], captureWaveFormat.get());
  // For 22208: 44100 bytes a second gives 11025, rounded down to 2-byte frames, which is 11024.
  chunkSize = ChunkSizeFor(*captureWaveFormat);

  platform::CaptureBufferDesc desc{};
  desc.size = 20;
  desc.flags = 0;
  desc.bufferBytes = kChunkCount * chunkSize;
  desc.reserved = 0;
  desc.format = captureWaveFormat.get();
  // The result is not checked; on failure captureBuffer stays null.
  captureObject->CreateCaptureBuffer(desc, &captureBuffer);
  // Success whether or not the capture buffer exists: start-up checks for it itself.
  return true;
}

void EnumeratePlaybackDevices() {
  if (soundLibrary == nullptr || soundLibrary->enumeratePlayback == nullptr) {
    ShowMessage("DSOUND.DLL does not implement DirectSoundEnumerate()");
    return;
  }
  // AddDeviceEntry is called once per device, with the address of the list head as context.
  soundLibrary->enumeratePlayback(AddDeviceEntry, &playbackDevices);
}

void EnumerateCaptureDevices() {
  if (soundLibrary == nullptr || soundLibrary->enumerateCapture == nullptr) {
    ShowMessage(
        "DSOUND.DLL does not implement DirectSoundCaptureEnumerate(). The system may not have "
        "DirectX 5.0 installed.");
    return;
  }
  soundLibrary->enumerateCapture(AddDeviceEntry, &captureDevices);
}

bool AddDeviceEntry(const platform::DeviceId* identifier, const char* description, const char*,
                    void* listHead) {
  auto** head = static_cast<DeviceEntry**>(listHead);
  // Known identifiers are skipped, so enumerating again only adds new devices, and existing
  // entries, including the chosen ones, stay where they are.
  if (DeviceListContains(identifier, *head)) return true;
  auto* entry = new (std::nothrow) DeviceEntry{};
  // When allocation fails, that device is left out and enumeration goes on.
  if (entry == nullptr) return true;
  // Every device without an identifier shares the stored value, so at most one such entry is kept
  // per list.
  entry->identifier = identifier != nullptr ? *identifier : kNoIdentifier;
  entry->description = description != nullptr ? description : "";
  entry->next = *head;
  *head = entry;
  // Returning true asks the enumeration to continue with the next device.
  return true;
}

bool DeviceListContains(const platform::DeviceId* identifier, const DeviceEntry* list) {
  const platform::DeviceId& wanted = identifier != nullptr ? *identifier : kNoIdentifier;
  for (const DeviceEntry* e = list; e != nullptr; e = e->next) {
    if (std::memcmp(e->identifier.bytes, wanted.bytes, sizeof wanted.bytes) == 0) return true;
  }
  return false;
}

void FillDeviceCombo(platform::ui::Dialog& dialog, int combo, DeviceEntry* list) {
  if (list == nullptr) return;
  for (DeviceEntry* e = list; e != nullptr; e = e->next)
    dialog.AddComboItem(combo, e->description, reinterpret_cast<std::intptr_t>(e));
  // Item 0 is the list head, the device enumerated last; SelectPreferred may move the selection
  // afterwards.
  dialog.SelectComboItem(combo, 0);
}

bool SelectDevicesDialogProc(platform::ui::Dialog& dialog, const platform::ui::Message& message) {
  using platform::ui::Event;
  if (message.event == Event::kInit) {
    FillDeviceCombo(dialog, kCaptureCombo, captureDevices);
    FillDeviceCombo(dialog, kPlaybackCombo, playbackDevices);
    SelectPreferred(dialog, kCaptureCombo, preferredCapture);
    SelectPreferred(dialog, kPlaybackCombo, preferredPlayback);
    // AutoSelect takes the current selections and closes without showing the dialog; playerChose
    // stays false, so nothing is remembered.
    if (AutoSelect != 0 && !askingAgain) {
      // The first entries, or the devices the player chose before when they are still there.
      TakeChoice(dialog);
      dialog.End(1);
    }
    return true;
  }
  if (message.event != Event::kCommand) return false;
  // The low 16 bits carry the control id.
  switch (message.id & 0xFFFF) {
    case platform::ui::kIdOk:
      TakeChoice(dialog);
      playerChose = true;
      dialog.End(1);
      return true;
    case platform::ui::kIdCancel:
      dialog.End(0);
      return true;
    default:
      return false;
  }
}

bool ChooseDevicesAgain() {
  EnumeratePlaybackDevices();
  EnumerateCaptureDevices();
  // Kept to tell whether the choice changed and to go back to these devices if the new ones fail.
  DeviceEntry* const capture = chosenCaptureDevice;
  DeviceEntry* const playback = chosenPlaybackDevice;
  preferredCapture = capture;
  preferredPlayback = playback;
  askingAgain = true;
  playerChose = false;
  const int result =
      shell.layer->RunModal(kSelectDevicesDialog, shell.mainWindow, SelectDevicesDialogProc);
  askingAgain = false;
  if (result == 0) return false;
  // The same devices again: nothing to switch. An engine that is not running (an earlier
  // switch failed) is started all the same.
  if (chosenCaptureDevice == capture && chosenPlaybackDevice == playback && armed.load() != 0) {
    RememberChoice();
    return false;
  }
  StopEngine();
  if (StartEngineOnChosenDevices()) {
    RememberChoice();
    return true;
  }
  // The fallback devices were not the player's new choice, so nothing is remembered for them.
  playerChose = false;
  chosenCaptureDevice = capture;
  chosenPlaybackDevice = playback;
  // No previous devices (both null) means there is nothing to fall back to.
  if (capture != nullptr && playback != nullptr && StartEngineOnChosenDevices()) return true;
  ShowMessage("Sound devices unavailable.");
  return false;
}

bool CreatePlaybackDevice() {
  bool ok = false;
  if (soundLibrary == nullptr || soundLibrary->createPlayback == nullptr) {
    ShowMessage("DSOUND.DLL does not implement DirectSoundCreate()");
  } else if (chosenPlaybackDevice != nullptr &&
             SoundSucceeded(
                 soundLibrary->createPlayback(&chosenPlaybackDevice->identifier, &deviceObject))) {
    platform::BufferDesc desc{};
    desc.size = 20;
    desc.flags = platform::DSBCAPS_PRIMARYBUFFER;
    // Both the primary buffer and priority cooperative level must succeed; either failure counts
    // as a failed device.
    ok = SoundSucceeded(deviceObject->CreateSoundBuffer(desc, &primaryBuffer)) &&
         SoundSucceeded(
             deviceObject->SetCooperativeLevel(shell.mainWindow, platform::DSSCL_PRIORITY));
  }
  if (ok) return true;
  // On failure both pointers are set back to null, so OpenChosenDevices' null check sees no
  // device.
  if (primaryBuffer != nullptr) primaryBuffer->SetVolume(0);
  primaryBuffer.reset();
  deviceObject.reset();
  return false;
}

bool CreateCaptureDevice() {
  if (soundLibrary == nullptr || soundLibrary->createCapture == nullptr) {
    ShowMessage(
        "DSOUND.DLL does not implement DirectSoundCaptureCreate(). The system may not have "
        "DirectX 5.0 installed.");
    return false;
  }
  // No chosen device fails quietly here; OpenChosenDevices shows the message.
  if (chosenCaptureDevice == nullptr) return false;
  return SoundSucceeded(
      soundLibrary->createCapture(&chosenCaptureDevice->identifier, &captureObject));
}

void ProbePlaybackFormats() {
  if (deviceObject == nullptr || primaryBuffer == nullptr) return;
  shell.layer->SetWaitCursor(true);
  // Each code is only tried; SetFormat's result is ignored and OpenChosenDevices sets the real
  // format afterwards.
  for (uint32_t code : kPlaybackFormats) primaryBuffer->SetFormat(ScratchFormat(code));
  shell.layer->SetWaitCursor(false);
}

void ProbeCaptureFormats() {
  if (captureObject == nullptr) return;
  shell.layer->SetWaitCursor(true);
  for (uint32_t code : kCaptureFormats) {
    const platform::WaveFormat format = ScratchFormat(code);
    platform::CaptureBufferDesc desc{};
    desc.size = 20;
    // One second of audio for the trial buffer, e.g. 44100 bytes for 22208.
    desc.bufferBytes = format.avgBytesPerSec;
    desc.format = &format;
    std::unique_ptr<platform::CaptureBuffer> trial;
    // Each trial buffer is released before the next code is tried.
    if (captureObject->CreateCaptureBuffer(desc, &trial) == DS_OK && trial != nullptr)
      trial.reset();
  }
  shell.layer->SetWaitCursor(false);
}

bool FormatFromCode(uint32_t code, platform::WaveFormat* record) {
  if (record == nullptr) return false;
  // 22208 gives 2 × 11025 = 22050 Hz and 44216 gives 44100; codes from 8000 to 8999 give 8000 Hz.
  record->samplesPerSec = code / 1000 == 8 ? 8000 : (code / 11000) * 11025;
  record->bitsPerSample = static_cast<uint16_t>(code % 100);
  record->channels = static_cast<uint16_t>((code % 1000) / 100);
  // 22216 gives 16 / 8 × 2 = 4-byte frames and 88200 bytes a second.
  record->blockAlign = static_cast<uint16_t>((record->bitsPerSample / 8) * record->channels);
  record->avgBytesPerSec = record->blockAlign * record->samplesPerSec;
  return true;
}

uint32_t ChunkSizeFor(const platform::WaveFormat& format) {
  // 88200 gives 22050, rounded down to 4-byte frames, which is 22048; 8000 Hz mono 8-bit (8000
  // bytes a second) gives the fixed 4096.
  const uint32_t bytes = format.avgBytesPerSec >= 16384 ? format.avgBytesPerSec / 4 : 4096;
  return format.blockAlign != 0 ? bytes - bytes % format.blockAlign : bytes;
}

void StopWorkerThreads() {
  // Set, not pulse: a worker busy with a chunk (or asleep after one) is not waiting at this
  // moment, and a pulse would be lost on it. Pending chunk events come first, so a late worker
  // still serves them, then ends.
  if (captureThread != nullptr) {
    platform::SetEvent(captureEvents[kStopEvent]);
    platform::WaitForThread(captureThread);
  }
  if (playbackThread != nullptr) {
    platform::SetEvent(playbackEvents[kStopEvent]);
    platform::WaitForThread(playbackThread);
  }
}

void ReleaseCaptureObjects() {
  // Each buffer is released before the object that made it.
  captureBuffer.reset();
  captureObject.reset();
}

void ReleasePlaybackObjects() {
  playbackBuffer.reset();
  primaryBuffer.reset();
  if (deviceObject != nullptr) {
    // The found window, or 0 when there is no layer or no such window, gets exclusive cooperative
    // level just before the device is released.
    const auto game =
        shell.layer != nullptr ? shell.layer->FindTopLevelWindow(kGameWindowTitle) : 0;
    deviceObject->SetCooperativeLevel(reinterpret_cast<const void*>(game),
                                      platform::DSSCL_EXCLUSIVE);
    deviceObject.reset();
  }
}

void CloseEvents(std::array<platform::Event, kEventCount>& events) {
  // Zero handles are skipped, and each slot is left zero, so a second call closes nothing twice.
  for (auto& event : events) {
    if (event) platform::CloseEvent(event);
    event = platform::Event{};
  }
}

void ForgetDeviceLists() {
  // These point into the lists, so they are cleared before the entries are deleted.
  preferredCapture = nullptr;
  preferredPlayback = nullptr;
  for (DeviceEntry** head : {&playbackDevices, &captureDevices}) {
    while (*head != nullptr) {
      DeviceEntry* next = (*head)->next;
      delete *head;
      *head = next;
    }
  }
  chosenPlaybackDevice = nullptr;
  chosenCaptureDevice = nullptr;
}

}  // namespace client
