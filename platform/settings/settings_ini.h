// The client's settings as an INI file per user, $XDG_CONFIG_HOME/Kestrune/client.ini (or
// ~/.config/Kestrune/client.ini), through QSettings: the file is the key, and its [Settings]
// group holds the values under their own names. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/settings/settings.h"

namespace platform::settings {

// The per-user INI file; path overrides where it lives (tests point it at a temporary folder).
std::string FindDefaultIniPath();
std::unique_ptr<Store> MakeIniStore(const std::string& path = FindDefaultIniPath());

}  // namespace platform::settings
