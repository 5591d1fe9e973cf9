/*
 * Gives Qt the client's desktop id, so its windows are matched to the installed entry and icon.
 */
#include "client/qt/client_desktop_qt.h"

#include <QGuiApplication>

namespace client {

void NameDesktopEntry() {
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
}

}  // namespace client
