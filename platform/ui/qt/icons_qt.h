// The pictures of both programs' icons, drawn at run time so no image files need shipping.
// Client: 104 (About), 105 (tray, no game window), 106 (tray, game window present); 105 and 106
// differ in colour and in the mark inside the balloon so the change shows at a glance.
// Mixer: 107 (large class icon, also in its About box) and 108 (small class icon).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace platform::ui {

// The icon with that resource id, with images from 16 to 64 pixels; a null icon for an unknown
// id. Needs a QGuiApplication; main thread only.
QIcon ResourceIcon(int id);

// One image of that icon, size x size pixels.
QPixmap ResourcePixmap(int id, int size);

}  // namespace platform::ui
