#include "client/shell/startup.h"

#include "client/audio/capture.h"
#include "client/audio/device_setup.h"
#include "client/audio/playback.h"
#include "client/audio/sound_library.h"
#include "client/shell/control.h"
#include "client/shell/link.h"
#include "client/shell/settings.h"
#include "client/shell/shell.h"
#include "client/shell/window.h"
#include "codec/voice_codec.h"
#include "net/endpoint.h"
#include "platform/os/process.h"

namespace client {

Shell shell;
const SoundLibrary* soundLibrary = nullptr;

namespace {

bool cleanedUp = false;

}  // namespace

void ShowMessage(const std::string& text) {
  if (shell.layer != nullptr) shell.layer->MessageBox(shell.mainWindow, text);
}

const SoundLibrary* LoadSoundLibrary() {
  static const SoundLibrary library{platform::EnumerateOutputDevices,
                                    platform::EnumerateInputDevices, platform::CreateOutputDevice,
                                    platform::CreateInputDevice};
  return &library;
}

int InitInstance(platform::ui::Show show) {
  codec::InitVoiceCodec();
  armed.exchange(0);
  captureLock.reset(platform::CreateCriticalSection());
  cleanedUp = false;
  if (!platform::RaiseProcessPriority()) ShowMessage("Priority CLASS failed.");
  // A place the settings cannot be written to is said once, here; a later save there fails
  // without a word.
  if (LoadSettings(*shell.settings) != 0 && !WriteDefaultSettings(*shell.settings)) {
    const std::string why = shell.settings->DescribeFailure();
    ShowMessage("Settings cannot be saved" + (why.empty() ? "." : ": " + why));
  }

  shell.mainWindow = shell.layer->CreateModeless(kMainDialog, MainDialogProc);
  if (shell.mainWindow == nullptr) {
    ClientCleanup();
    return 0;
  }
  shell.layer->DisableResizing(shell.mainWindow);

  auto giveUp = [](const char* message) {
    ShowMessage(message);
    shell.layer->DestroyWindow(shell.mainWindow);
    shell.mainWindow = nullptr;
    return 0;
  };
  if (!SetUpSound()) return giveUp("Sound devices unavailable.");
  // A layer that cannot add the icon ends the client here. One whose desktop may gain a
  // notification area later keeps it waiting, and the status window is the client's face until
  // then.
  if (!shell.layer->AddTrayIcon(shell.mainWindow, kTrayIconIdle, TrayTip(*shell.mainWindow)))
    return giveUp("Status bar icon not created, exiting.");
  if (!shell.layer->TrayIconShown(shell.mainWindow))
    shell.layer->Note(
        "No notification area (tray) on this desktop: the status window stays open, and the "
        "tray icon is added when one appears.");

  shell.layer->ShowWindow(shell.mainWindow, show);
  if (captureBuffer == nullptr) {
    TakeWindowDown();
    return 0;
  }
  if (armed.load() == 0) ArmBuffers();
  StartCaptureAndPlayback();
  return 1;
}

void ClientCleanup() {
  if (cleanedUp) return;
  cleanedUp = true;
  // No worker may be inside its chunk work while buffers, events and the lock go away: both are
  // stopped and waited for first.
  StopWorkerThreads();
  DisarmBuffers();
  ReleaseCaptureObjects();
  ReleasePlaybackObjects();
  playbackWaveFormat.reset();
  for (platform::ThreadHandle* thread : {&captureThread, &playbackThread}) {
    if (*thread != nullptr) platform::CloseThreadHandle(*thread);
  }
  CloseEvents(captureEvents);
  CloseEvents(playbackEvents);
  captureLock.reset();
}

int RunClient(platform::ui::WindowLayer& layer, platform::settings::Store& settings,
              platform::ui::Show show, const SoundLibrary* library) {
  shell.layer = &layer;
  shell.settings = &settings;
  ResetRing(0, 0);

  soundLibrary = library;
  if (soundLibrary == nullptr) {
    layer.MessageBox(nullptr, "Could not load DSOUND.DLL");
    return kStartUpFailed;
  }
  if (InitInstance(show) == 0) {
    layer.MessageBox(nullptr, "Instance failed to initialize.");
    soundLibrary = nullptr;
    platform::RestoreProcessPriority();
    return kStartUpFailed;
  }

  const int controlSocket = net::BindUdpPort(net::kClientControlPort);
  const int audioSocket = net::BindUdpPort(net::kClientAudioPort);
  // A port another program holds is said once; that socket is then never read.
  if (controlSocket < 0)
    ShowMessage("Cannot receive on port 40040: the mixer's messages will not arrive here.");
  if (audioSocket < 0)
    ShowMessage("Cannot receive on port 40039: the mixer's voice will not arrive here.");
  layer.WatchSocket(controlSocket);
  layer.WatchSocket(audioSocket);
  layer.StartTimer(shell.mainWindow, 250);

  int quitCode = 0;
  while (layer.WaitMessage(quitCode)) {
    if (net::IsReadable(controlSocket)) HandleControlDatagram(controlSocket, shell.mainWindow);
    if (net::IsReadable(audioSocket)) ReceiveVoice(audioSocket);
  }
  // A loop that failed, rather than taking the quit, leaves the window up and the engine
  // running: take them down as Exit would, and say so in the exit code.
  const bool failed = quitCode == platform::ui::kLoopFailed;
  if (failed && shell.mainWindow != nullptr) TakeWindowDown();

  soundLibrary = nullptr;
  layer.UnwatchSocket(controlSocket);
  layer.UnwatchSocket(audioSocket);
  net::CloseSocket(controlSocket);
  net::CloseSocket(audioSocket);
  net::StopSocketLayer();
  platform::RestoreProcessPriority();
  return failed ? 1 : 0;
}

void ResetClientForTests() {
  cleanedUp = false;
  ForgetDeviceLists();
  GameWindowPresent = 0;
  Talking = 0;
  SetMixerLink("0.0.0.0", 0);
  ResetRing(0, 0);
  shell = Shell{};
}

}  // namespace client
