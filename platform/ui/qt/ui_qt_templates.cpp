#include "platform/ui/qt/ui_qt_templates.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

namespace platform::ui {
namespace {

using K = ControlKind;

// A group box drawn the way dialog templates mean it: the frame's top edge runs through the
// middle of the caption's line, and the controls it frames are its siblings, not its children.
class TemplateGroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics metrics(font());
    const int top = metrics.height() / 2;
    const QRect frame = rect().adjusted(0, top, -1, -1);
    // An etched line: dark, with a light line one pixel in.
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(frame.adjusted(1, 1, 0, 0));
    if (title().isEmpty()) return;
    const int indent = DialogUnitsFor(font()).baseX;
    QRect caption(indent, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    p.fillRect(caption, palette().color(backgroundRole()));
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(caption, Qt::AlignCenter | Qt::TextHideMnemonic, title());
  }
};

// A text longer than its rectangle in the stand-in font is given its full width, and moved
// left as far as needed to stay clear of the control that follows it on its line, so neither
// part of it is cut off nor does it run into a field.
void FitStaticTexts(const std::vector<std::pair<QLabel*, QRect>>& labels,
                    const std::vector<QWidget*>& all) {
  for (const auto& [label, rect] : labels) {
    if (label->wordWrap()) continue;
    const int need = label->sizeHint().width();
    if (need <= rect.width()) continue;
    int limit = label->parentWidget()->width() - 2;
    for (QWidget* other : all) {
      if (other == label || qobject_cast<QGroupBox*>(other) != nullptr) continue;
      const QRect g = other->geometry();
      const bool sameLine = g.top() < rect.bottom() && g.bottom() > rect.top();
      if (sameLine && g.left() >= rect.left() + 1) limit = std::min(limit, g.left() - 1);
    }
    const int left = std::max(2, std::min(rect.left(), limit - need));
    label->setGeometry(left, rect.top(), need, rect.height());
  }
}

int MulDivRounded(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : (product - half) / denominator);
}

}  // namespace

int DialogUnits::ToPixelsX(int units) const {
  return MulDivRounded(units, baseX, 4);
}
int DialogUnits::ToPixelsY(int units) const {
  return MulDivRounded(units, baseY, 8);
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
  return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(width), ToPixelsY(height));
}

DialogUnits DialogUnitsFor(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Half the width of two average letters, rounded, the way dialogs average it.
  return DialogUnits{(letters / 26 + 1) / 2, metrics.height()};
}

std::map<int, QWidget*> BuildControls(const DialogTemplate& dialog, QWidget* parent,
                                      IconSource icons) {
  const DialogUnits units = DialogUnitsFor(parent->font());
  parent->setFixedSize(units.ToPixelsX(dialog.width), units.ToPixelsY(dialog.height));
  std::map<int, QWidget*> controls;
  std::vector<QWidget*> all;
  std::vector<std::pair<QLabel*, QRect>> labels;
  for (const ControlTemplate& c : dialog.controls) {
    const QRect rect = units.ToPixels(c.x, c.y, c.width, c.height);
    const QString text = QString::fromStdString(c.text);
    QWidget* widget = nullptr;
    switch (c.kind) {
      case K::kStatic: {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(c.height > 8);
        label->setGeometry(rect);
        labels.emplace_back(label, rect);
        widget = label;
        break;
      }
      case K::kGroupBox: {
        auto* box = new TemplateGroupBox(text, parent);
        box->setGeometry(rect);
        box->lower();  // behind the controls it frames
        widget = box;
        break;
      }
      case K::kPushButton:
      case K::kDefaultButton: {
        auto* button = new QPushButton(text, parent);
        button->setDefault(c.kind == K::kDefaultButton);
        button->setGeometry(rect);
        widget = button;
        break;
      }
      case K::kCheckBox: {
        auto* box = new QCheckBox(text, parent);
        box->setGeometry(rect);
        widget = box;
        break;
      }
      case K::kComboBox: {
        auto* combo = new QComboBox(parent);
        combo->setGeometry(rect.x(), rect.y(), rect.width(), combo->sizeHint().height());
        widget = combo;
        break;
      }
      case K::kEdit: {
        auto* edit = new QLineEdit(text, parent);
        edit->setGeometry(rect);
        widget = edit;
        break;
      }
      case K::kIcon: {
        auto* label = new QLabel(parent);
        label->setPixmap(icons(c.icon).pixmap(32, 32));
        label->setGeometry(rect.x(), rect.y(), 32, 32);
        widget = label;
        break;
      }
    }
    widget->setEnabled(!c.disabled);
    if (c.id != 0) controls[c.id] = widget;
    all.push_back(widget);
  }
  FitStaticTexts(labels, all);
  return controls;
}

}  // namespace platform::ui
