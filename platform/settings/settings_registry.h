// The client's settings in the registry on Windows: a key under HKEY_CURRENT_USER whose values
// are REG_SZ texts stored without a terminating NUL. Main thread only.
//
// A query hands back the bytes the registry returns, whatever type the value has, so a value
// someone stored as a number reads as its raw bytes; a value longer than the buffer fails.
#pragma once

#include <memory>
#include <string>

#include "platform/settings/settings.h"

namespace platform::settings {

// The key's path below HKEY_CURRENT_USER.
inline constexpr const char* kRegistryKey = "Software\\Kestrune\\Settings";

// path overrides the key (tests point it elsewhere below HKEY_CURRENT_USER).
std::unique_ptr<Store> MakeRegistryStore(const std::string& path = kRegistryKey);

}  // namespace platform::settings
