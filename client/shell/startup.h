// The client's start-up, message loop and teardown.
#pragma once

#include "client/audio/sound_library.h"
#include "platform/settings/settings.h"
#include "platform/ui/ui.h"

namespace client {

// Runs the client until it is told to quit, over the given window layer, settings store and
// sound library (null: the library could not be loaded). Returns the exit code: 0, 1 when the
// message loop itself failed, or kStartUpFailed when start-up gave up after its message boxes.
inline constexpr int kStartUpFailed = 3;
int RunClient(platform::ui::WindowLayer& layer, platform::settings::Store& settings,
              platform::ui::Show show, const SoundLibrary* library = LoadSoundLibrary());

// Brings the client up; 1 when it runs (window shown, tray icon present, sound started), 0 when
// start-up failed (everything it made is taken down again).
int InitInstance(platform::ui::Show show);

// Takes the engine down: stops and waits for the worker threads, releases every sound object,
// closes the events and deletes the capture lock. Runs at most once per run.
void ClientCleanup();

// Puts everything back as before start-up (for tests that run the client more than once).
void ResetClientForTests();

}  // namespace client
