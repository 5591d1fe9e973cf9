// The window layer on Qt 6 Widgets: windows and dialogs built from the program's templates with
// their menus, message boxes, the tray icon and its menu, the wait cursor, and the game-window
// search through libX11. Chosen whenever a display can be reached and --headless is not given.
#pragma once

#include <memory>

#include "platform/ui/qt/icons_qt.h"
#include "platform/ui/ui.h"

namespace platform::ui {

// True when a display can be reached: an X display answers on $DISPLAY, or a Wayland
// compositor is named by $WAYLAND_DISPLAY and Qt's Wayland plugin is installed. When
// QT_QPA_PLATFORM names another platform (offscreen, vnc, ...) it is taken at its word.
bool QtDisplayReachable();

// The Qt layer. Creates the QApplication when the process has none yet; the layer then owns it,
// and argc and argv must outlive the layer. Returns null, without touching Qt's GUI, when
// QtDisplayReachable() is false. resources must outlive the layer; icons gives the program's
// pictures by resource id. Main thread only; at most one layer at a time.
std::unique_ptr<WindowLayer> MakeQtLayer(int& argc, char** argv, const Resources& resources,
                                         IconSource icons);

}  // namespace platform::ui
