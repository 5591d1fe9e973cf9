#include "platform/ui/qt/icons_qt.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace platform::ui {
namespace {

// A speech balloon with its tail at the lower left, filling most of the square of side s.
QPainterPath Balloon(double s) {
  QPainterPath path;
  path.addRoundedRect(QRectF(0.06 * s, 0.10 * s, 0.88 * s, 0.62 * s), 0.18 * s, 0.18 * s);
  QPainterPath tail;
  tail.moveTo(0.22 * s, 0.66 * s);
  tail.lineTo(0.18 * s, 0.94 * s);
  tail.lineTo(0.46 * s, 0.66 * s);
  tail.closeSubpath();
  return path.united(tail);
}

void DrawBalloon(QPainter& p, double s, QColor fill, QColor edge) {
  p.setPen(QPen(edge, std::max(1.0, s / 16.0)));
  p.setBrush(fill);
  p.drawPath(Balloon(s));
}

// 105: a grey balloon holding three dark dots, the client waiting without the game.
void DrawIdle(QPainter& p, double s) {
  DrawBalloon(p, s, QColor(0x9a, 0xa3, 0xb0), QColor(0x3a, 0x40, 0x4a));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3a, 0x40, 0x4a));
  const double r = 0.075 * s;
  for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF((0.28 + 0.22 * i) * s, 0.41 * s), r, r);
}

// 106: a bright green balloon holding white sound bars, the game found.
void DrawGame(QPainter& p, double s) {
  DrawBalloon(p, s, QColor(0x1f, 0xb3, 0x3a), QColor(0x0b, 0x4d, 0x18));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  const double heights[] = {0.18, 0.36, 0.46, 0.30, 0.16};
  const double w = 0.09 * s;
  for (int i = 0; i < 5; ++i) {
    const double h = heights[i] * s;
    p.drawRect(QRectF((0.2 + 0.13 * i) * s, 0.41 * s - h / 2, w, h));
  }
}

// 104: a blue balloon with a white K, the program itself.
void DrawAbout(QPainter& p, double s) {
  DrawBalloon(p, s, QColor(0x2f, 0x6f, 0xc4), QColor(0x14, 0x33, 0x5e));
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(static_cast<int>(0.5 * s));
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0.06 * s, 0.10 * s, 0.88 * s, 0.62 * s), Qt::AlignCenter, "K");
}

// 107 and 108: a mixing desk, three faders on a dark panel.
void DrawMixer(QPainter& p, double s) {
  p.setPen(QPen(QColor(0x10, 0x12, 0x16), std::max(1.0, s / 16.0)));
  p.setBrush(QColor(0x2b, 0x2f, 0x36));
  p.drawRoundedRect(QRectF(0.06 * s, 0.06 * s, 0.88 * s, 0.88 * s), 0.12 * s, 0.12 * s);
  const QColor knobs[] = {QColor(0xf0, 0x8c, 0x1a), QColor(0x3c, 0xd0, 0x5a),
                          QColor(0x3a, 0xb8, 0xf0)};
  const double levels[] = {0.62, 0.32, 0.48};
  for (int i = 0; i < 3; ++i) {
    const double x = (0.27 + 0.23 * i) * s;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xb8, 0xbe, 0xc8));
    p.drawRect(QRectF(x - 0.025 * s, 0.16 * s, 0.05 * s, 0.68 * s));
    p.setBrush(knobs[i]);
    p.drawRect(QRectF(x - 0.09 * s, (levels[i] - 0.06) * s, 0.18 * s, 0.12 * s));
  }
}

}  // namespace

QPixmap ResourcePixmap(int id, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  switch (id) {
    case 104:
      DrawAbout(p, s);
      break;
    case 105:
      DrawIdle(p, s);
      break;
    case 106:
      DrawGame(p, s);
      break;
    case 107:
    case 108:
      DrawMixer(p, s);
      break;
    default:
      return QPixmap();
  }
  return pixmap;
}

QIcon ResourceIcon(int id) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    const QPixmap pixmap = ResourcePixmap(id, size);
    if (pixmap.isNull()) return QIcon();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace platform::ui
