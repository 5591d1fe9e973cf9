/*
 * Runs the status window. Its procedure answers menu, tray and timer events, keeps the tray tip in
 * step with the status text and watches for the game's top-level window. On each timer tick it
 * looks for the game window and, when that window first appears, hands it the sound device at the
 * normal cooperative level. Teardown goes one way: TakeWindowDown destroys the window, and the
 * window's destroy event runs ClientCleanup and posts the quit that ends the message loop.
 */
#include "client/shell/window.h"

#include "client/audio/device_setup.h"
#include "client/audio/playback.h"
#include "client/shell/settings.h"
#include "client/shell/shell.h"
#include "client/shell/startup.h"

namespace client {

using platform::ui::Event;

// Moved between 0 and 1 only by WatchGameWindow; ResetClientForTests sets it back to 0.
int GameWindowPresent = 0;

void TakeWindowDown() {
  platform::ui::Dialog* window = shell.mainWindow;
  shell.layer->DeleteTrayIcon(window);
  StopCaptureAndPlayback();
  // Destroying the window delivers its destroy event, which runs ClientCleanup and posts the quit;
  // shell.mainWindow is cleared only after that.
  if (window != nullptr) shell.layer->DestroyWindow(window);
  shell.mainWindow = nullptr;
}

std::string TrayTip(const platform::ui::Dialog& window) {
  // Without a layer, or where tips do not carry state, the tip is the plain name; otherwise the
  // status field is appended, so a field reading "Linked" gives "Kestrune: Linked".
  if (shell.layer == nullptr || !shell.layer->Traits().stateInTrayTip) return "Kestrune";
  return "Kestrune: " + window.Text(kStatusField);
}

void ShowStatus(platform::ui::Dialog* window, const std::string& status) {
  if (window == nullptr) return;
  window->SetText(kStatusField, status);
  // Only the status window's tip follows its field; other windows passed here change no tip.
  if (shell.layer != nullptr && window == shell.mainWindow && shell.layer->Traits().stateInTrayTip)
    shell.layer->SetTrayTip(window, TrayTip(*window));
}

void HandDeviceToGame() {
  // Acts only once the watch has seen the game window and a device object exists; the window is
  // looked up again because it may have closed since the last tick.
  if (GameWindowPresent == 0 || deviceObject == nullptr) return;
  const std::uintptr_t game = shell.layer->FindTopLevelWindow(kGameWindowTitle);
  if (game != 0)
    deviceObject->SetCooperativeLevel(reinterpret_cast<const void*>(game), platform::DSSCL_NORMAL);
}

void WatchGameWindow() {
  const std::uintptr_t game = shell.layer->FindTopLevelWindow(kGameWindowTitle);
  // Acts only on a change, so the device is handed over and the icon swapped once per appearance
  // rather than on every tick.
  if (game != 0 && GameWindowPresent == 0) {
    // With no device object yet, the game is still marked present, so a device made later reaches
    // it only through HandDeviceToGame.
    if (deviceObject != nullptr)
      deviceObject->SetCooperativeLevel(reinterpret_cast<const void*>(game),
                                        platform::DSSCL_NORMAL);
    GameWindowPresent = 1;
    shell.layer->SetTrayIcon(shell.mainWindow, kTrayIconGame);
  } else if (game == 0 && GameWindowPresent == 1) {
    GameWindowPresent = 0;
    shell.layer->SetTrayIcon(shell.mainWindow, kTrayIconIdle);
  }
}

bool MainDialogProc(platform::ui::Dialog& window, const platform::ui::Message& message) {
  switch (message.event) {
    case Event::kInit:
      return true;
    case Event::kMinimized:
      // Hidden, only the tray icon leads back to it. While no tray host shows the icon, the
      // task bar is the way back, so the window stays there.
      if (shell.layer->TrayIconShown(&window))
        shell.layer->ShowWindow(&window, platform::ui::Show::kHidden);
      return true;
    case Event::kClose:
      TakeWindowDown();
      return true;
    case Event::kCommand:
      switch (message.id & 0xFFFF) {
        case kCommandExit:
          playing = false;
          TakeWindowDown();
          return true;
        case kCommandAbout:
          shell.layer->RunModal(kAboutDialog, &window, AboutDialogProc);
          return true;
        case kCommandSettings:
          shell.layer->RunModal(kSettingsDialog, &window, SettingsDialogProc(*shell.settings));
          return true;
        case kCommandSoundCard:
          // Where the desktop takes choices while running, the devices can be switched; elsewhere
          // the command does nothing.
          if (!shell.layer->Traits().choicesWhileRunning) return false;
          // The watch will not hand a new device over while the game window stays, so a successful
          // switch hands it over here.
          if (ChooseDevicesAgain()) HandDeviceToGame();
          return true;
        default:
          return false;
      }
    case Event::kTimer:
      // On each tick of the 250 ms timer that RunClient starts, the game window is checked first
      // and the sound notices are reported after.
      WatchGameWindow();
      ReportSoundNotices();
      return true;
    case Event::kTrayCallback:
      if (message.id == platform::ui::kTrayLeftDoubleClick)
        shell.layer->ShowWindow(&window, platform::ui::Show::kRestore);
      else if (message.id == platform::ui::kTrayRightButtonUp)
        shell.layer->ShowTrayMenu(&window, kTrayMenu);
      return true;
    case Event::kDestroy:
      // ClientCleanup guards itself, so it does nothing if it already ran; the quit with code 0
      // then ends RunClient's loop.
      ClientCleanup();
      shell.layer->PostQuit(0);
      return true;
  }
  return false;
}

bool AboutDialogProc(platform::ui::Dialog& dialog, const platform::ui::Message& message) {
  // Only OK closes the About box; every other message is left to the default handling.
  if (message.event == Event::kCommand && (message.id & 0xFFFF) == platform::ui::kIdOk) {
    dialog.End(0);
    return true;
  }
  return false;
}

}  // namespace client
