#include "client/qt/client_icons_qt.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "client/resources.h"
#include "platform/ui/qt/icons_qt.h"

namespace client {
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

}  // namespace

platform::ui::Drawing ClientDrawing(int id) {
  switch (id) {
    case kAboutIcon:
      return DrawAbout;
    case kTrayIconIdle:
      return DrawIdle;
    case kTrayIconGame:
      return DrawGame;
    default:
      return nullptr;
  }
}

QIcon ClientIcon(int id) {
  const platform::ui::Drawing draw = ClientDrawing(id);
  return draw != nullptr ? platform::ui::IconFromDrawing(draw) : QIcon();
}

}  // namespace client
