// The status window (dialog 101), its tray icon and menus, the About dialog and the watch for
// the game's window. Main thread.
#pragma once

#include <atomic>
#include <string>

#include "client/resources.h"
#include "platform/ui/ui.h"

namespace client {

// 1 while the last watch found the game's window.
extern int GameWindowPresent;

bool MainDialogProc(platform::ui::Dialog& window, const platform::ui::Message& message);
bool AboutDialogProc(platform::ui::Dialog& dialog, const platform::ui::Message& message);

// Deletes the tray icon, stops both buffers and destroys the status window (whose destruction
// runs the cleanup and posts the quit message).
void TakeWindowDown();

// A device object made while the game's window is present (after a switch of devices) is handed
// to that window as the watch would have done.
void HandDeviceToGame();

// One look for the game's window: hands it the sound device once when it appears and switches
// the tray picture both ways.
void WatchGameWindow();

// The tray icon's tip for window: "Kestrune", or "Kestrune: " and the link status where the
// window layer's tips carry the state.
std::string TrayTip(const platform::ui::Dialog& window);

// Shows the link status in window's status field (window may be null), and in the tray tip of
// the status window where tips carry the state.
void ShowStatus(platform::ui::Dialog* window, const std::string& status);

}  // namespace client
