// Icons drawn at run time, so no image files need shipping: a program draws each of its pictures
// with a painter at any size, and these make the images a window or the tray shows. Needs a
// QGuiApplication; main thread only.
#pragma once

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace platform::ui {

// Draws a picture filling a square of side size pixels.
using Drawing = void (*)(QPainter& painter, double size);

// A program's icon for a resource id; a null icon for an id it does not know.
using IconSource = QIcon (*)(int id);

// One image of the drawing, size x size pixels, antialiased on a transparent ground.
QPixmap PixmapFromDrawing(Drawing draw, int size);

// The drawing as an icon with images from 16 to 64 pixels.
QIcon IconFromDrawing(Drawing draw);

}  // namespace platform::ui
