// The mixer's window on the desktop. The build links one definition: the Qt window on Linux, the
// Win32 window from the mixer's resources on Windows.
#pragma once

#include <memory>

#include "mixer/main_window.h"

namespace mixer {

// The window to run the mixer with when it was not told to run headless; null when no display is
// reachable. Main thread, before RunMixer; argc and argv are the program's.
std::unique_ptr<WindowHost> MakeDesktopWindow(int& argc, char** argv);

}  // namespace mixer
