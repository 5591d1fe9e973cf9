/*
 * Names the Qt application and its version, then leaves creating the window, or returning null, to
 * MakeQtMixerWindow.
 */
#include <QCoreApplication>

#include "kestrune/version.h"
#include "mixer/desktop_window.h"
#include "mixer/qt/mixer_window_qt.h"

namespace mixer {

std::unique_ptr<WindowHost> MakeDesktopWindow(int& argc, char** argv) {
  QCoreApplication::setApplicationName("kestrune-mixer");
  QCoreApplication::setApplicationVersion(kestrune::kVersion);
  return MakeQtMixerWindow(argc, argv);
}

}  // namespace mixer
