// The client's two user settings, their store and the Settings dialog (109). Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "client/resources.h"
#include "platform/settings/settings.h"
#include "platform/ui/ui.h"

namespace client {

// The jitter ring's start threshold is 2 x JitterBufferSize + 4 slots; read for every frame.
extern int32_t JitterBufferSize;
// Nonzero: the devices are chosen without asking; read once, during sound setup.
extern int32_t AutoSelect;

// The number a stored text holds: leading blanks skipped, an optional sign, then decimal
// digits; anything after them is ignored, and no digits give 0. Out-of-range values are held at
// the ends of the 32-bit range.
int32_t NumberFromText(const char* text, uint32_t size);

// Loads both settings from store; returns 0 when the ClanServer value was read, -1 when not (the
// caller then writes the defaults). A value that cannot be read leaves its setting unchanged.
int32_t LoadSettings(platform::settings::Store& store);
// Creates the key if needed and writes the default texts; the settings in memory stay. False
// when the key cannot be created (the store's DescribeFailure says why).
bool WriteDefaultSettings(platform::settings::Store& store);
// Writes the settings in memory (and ClanServer as "0.0.0.0").
void SaveSettings(platform::settings::Store& store);

// The TrustedMixer value: the one host the client takes the mixer's control messages from, as a
// name or dotted address. Only read, never written, so the defaults and the Settings dialog leave
// the store as they always did; a user adds it by hand. Empty when the value is missing, empty or
// unreadable (then any sender is taken).
std::string ReadTrustedMixer(platform::settings::Store& store);

// The devices last chosen in the Select Devices dialog, by their descriptions (the names the
// dialog shows), kept in the CaptureDevice and PlaybackDevice values beside the settings. Empty
// for a value that is missing, empty or unreadable: nothing remembered.
struct RememberedDevices {
  std::string capture;
  std::string playback;
};
RememberedDevices ReadRememberedDevices(platform::settings::Store& store);
// Stores both names (creating the key when it is missing). A name too long to be read back is
// stored empty, so an older choice is not taken in its place. Failures are silent.
void RememberDevices(platform::settings::Store& store, const std::string& capture,
                     const std::string& playback);

// Fills a drop-down list with the six jitter choices, each carrying its value, and selects the
// first.
void FillJitterChoices(platform::ui::Dialog& dialog, int list);

// The Settings dialog's procedure; OK saves to store.
platform::ui::DialogProc SettingsDialogProc(platform::settings::Store& store);

}  // namespace client
