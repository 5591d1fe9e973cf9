// The sound library's entry points, looked up by name when the library is loaded. A missing
// entry is null: sound setup then says which one the library does not provide.
#pragma once

#include <memory>

#include "platform/sound/sound.h"

namespace client {

struct SoundLibrary {
  platform::SoundResult (*enumeratePlayback)(platform::DeviceCallback, void*) = nullptr;
  platform::SoundResult (*enumerateCapture)(platform::DeviceCallback, void*) = nullptr;
  platform::SoundResult (*createPlayback)(const platform::DeviceId*,
                                          std::unique_ptr<platform::OutputDevice>*) = nullptr;
  platform::SoundResult (*createCapture)(const platform::DeviceId*,
                                         std::unique_ptr<platform::InputDevice>*) = nullptr;
};

// The library loaded at start-up; null before and after. Set by start-up, read by sound setup.
extern const SoundLibrary* soundLibrary;

// Loads the platform's sound library: the real one, with every entry point. Never null here,
// where the library is part of the program; the shape keeps a failed load a handled case.
const SoundLibrary* LoadSoundLibrary();

}  // namespace client
