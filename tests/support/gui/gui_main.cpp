// The GUI test binaries' main: one QApplication for the whole run, on the private display that
// tests/with-xvfb provides, with its tray host up before the first test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <cstdio>

#include "platform/ui/qt/ui_qt.h"
#include "tests/support/gui/gui_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!platform::ui::QtDisplayReachable()) {
    std::fprintf(stderr, "%s: no display; GUI tests run through tests/with-xvfb\n", argv[0]);
    return 1;
  }
  QApplication app(argc, argv);
  // trayer starts beside the test; give it a moment to claim the tray. Tests of a desktop
  // without one are run with tests/with-xvfb --no-tray.
  if (qgetenv("KESTRUNE_TRAY") != "none" &&
      !gui_test::WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) {
    std::fprintf(stderr, "%s: no tray host on this display\n", argv[0]);
    return 1;
  }
  return RUN_ALL_TESTS();
}
