// What the client's parts share on the main thread: the window layer, the status window and
// the settings store. Set up by start-up before anything uses them.
#pragma once

#include <string>

#include "platform/settings/settings.h"
#include "platform/ui/ui.h"

namespace client {

struct Shell {
  platform::ui::WindowLayer* layer = nullptr;
  platform::ui::Dialog* mainWindow = nullptr;  // null until created and after it is destroyed
  platform::settings::Store* settings = nullptr;
};
extern Shell shell;

// A message box with the caption "Kestrune", owned by the status window when it exists.
void ShowMessage(const std::string& text);

}  // namespace client
