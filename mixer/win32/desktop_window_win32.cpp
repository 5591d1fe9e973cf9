#include <windows.h>

#include "mixer/desktop_window.h"
#include "mixer/win32/mixer_window_win32.h"

namespace mixer {

// Windows always has a desktop to show the window on; it opens with the show command the
// program was started with.
std::unique_ptr<WindowHost> MakeDesktopWindow(int& /*argc*/, char** /*argv*/) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  ::GetStartupInfoA(&startup);
  const int show =
      (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
  return std::make_unique<Win32MixerWindow>(::GetModuleHandleA(nullptr), show);
}

}  // namespace mixer
