// kestrune-render-icons: writes the client's application icon as PNG files in the layout of the
// hicolor icon theme, drawn by the same code as the icons the client shows at run time. Run at
// build time; its files are what the package installs.
//
//   kestrune-render-icons DIR NAME   writes DIR/SIZExSIZE/apps/NAME.png for every size below
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <cstdio>

#include "client/qt/client_icons_qt.h"
#include "client/resources.h"
#include "platform/ui/qt/icons_qt.h"

namespace {

// The sizes desktops and software centres look for in the hicolor theme.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrune-render-icons DIR NAME\n");
    return 2;
  }
  // Drawing text needs a GUI application, and a build machine has no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int appArgc = 1;
  QGuiApplication app(appArgc, argv);

  const platform::ui::Drawing draw = client::ClientDrawing(client::kAboutIcon);
  if (draw == nullptr) {
    std::fprintf(stderr, "kestrune-render-icons: the client has no application icon\n");
    return 1;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (const int size : kSizes) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
    const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
    const QImage image = platform::ui::PixmapFromDrawing(draw, size).toImage();
    if (!QDir().mkpath(folder) || !image.save(file, "PNG")) {
      std::fprintf(stderr, "kestrune-render-icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
