/*
 * Renders a painter-drawn picture into transparent square pixmaps, and bundles six fixed sizes of
 * it into one icon.
 */
#include "platform/ui/qt/icons_qt.h"

#include <QPainter>

namespace platform::ui {

QPixmap PixmapFromDrawing(Drawing draw, int size) {
  QPixmap pixmap(size, size);
  // Cleared first, since a new pixmap's pixels start undefined.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p, size);
  return pixmap;
}

QIcon IconFromDrawing(Drawing draw) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(PixmapFromDrawing(draw, size));
  return icon;
}

}  // namespace platform::ui
