// The status window (dialog 101), its tray icon and menus, the About dialog and the watch for
// the game's window. Main thread.
#pragma once

#include <atomic>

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

// One look for the game's window: hands it the sound device once when it appears and switches
// the tray picture both ways.
void WatchGameWindow();

}  // namespace client
