// The client's pictures, drawn at run time: 104 (About), 105 (tray, no game window), 106 (tray,
// game window present). 105 and 106 differ in colour and in the mark inside the balloon so the
// change shows at a glance.
#pragma once

#include <QIcon>

#include "platform/ui/qt/icons_qt.h"

namespace client {

// The icon with that resource id; a null icon for an id the client does not have. Needs a
// QGuiApplication; main thread only.
QIcon ClientIcon(int id);

// The drawing behind ClientIcon(id), to render it at sizes the icon does not hold (the installed
// application icons come from it); nullptr for an id the client does not have.
platform::ui::Drawing ClientDrawing(int id);

}  // namespace client
