/*
 * The headless build installs SIGINT and SIGTERM as the close, then returns a HeadlessWindow.
 */
#include "mixer/desktop_window.h"
#include "mixer/headless/headless_window.h"

namespace mixer {

std::unique_ptr<WindowHost> MakeDesktopWindow(int& /*argc*/, char** /*argv*/) {
  InstallCloseSignals();
  return std::make_unique<HeadlessWindow>();
}

}  // namespace mixer
