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

#include "platform/ui/qt/icons_qt.h"

namespace platform::ui {
namespace {

using K = ControlKind;

const DialogTemplate kStatusWindow{101,
                                   "Kestrune (compression only)",
                                   205,
                                   50,
                                   true,
                                   {
                                       {K::kGroupBox, 0, "Server Information", 7, 7, 191, 37},
                                       {K::kStatic, 0, "Server IP:", 18, 17, 32, 8},
                                       {K::kStatic, 1022, "0.0.0.0", 52, 17, 141, 8},
                                       {K::kStatic, 0, "Server Port:", 12, 33, 38, 8},
                                       {K::kStatic, 1021, "0", 52, 33, 30, 8},
                                       {K::kStatic, 0, "Status:", 88, 33, 23, 8},
                                       {K::kStatic, 1020, "Ready.", 117, 33, 76, 8},
                                   }};

const DialogTemplate kAboutDialog{103,
                                  "About Kestrune",
                                  196,
                                  98,
                                  true,
                                  {
                                      {K::kIcon, 0, "", 8, 8, 21, 20, false, 104},
                                      {K::kStatic, 0, "Kestrune For Windows", 50, 8, 107, 8},
                                      {K::kDefaultButton, 1, "OK", 73, 77, 50, 14},
                                  }};

// The document gives this dialog's controls without places; these keep its 178 x 119 units,
// the explanation on top, each list under its label and the buttons centred at the bottom.
const DialogTemplate kSelectDevicesDialog{
    106,
    "Select Devices",
    178,
    119,
    false,
    {
        {K::kStatic, 0,
         "Please select the devices you wish to use.  For multiple audio card systems, select "
         "the one Fenwar2 does not use for best performance.  Options->Audio settings for auto "
         "select.",
         7, 6, 164, 34},
        {K::kStatic, 0, "Microphone device (default is fine):", 7, 42, 164, 8},
        {K::kComboBox, 1009, "", 7, 52, 164, 60},
        {K::kStatic, 0, "Audio card (default is fine):", 7, 71, 164, 8},
        {K::kComboBox, 1010, "", 7, 81, 164, 60},
        {K::kDefaultButton, 1, "OK", 33, 99, 50, 14},
        {K::kPushButton, 2, "Cancel", 95, 99, 50, 14},
    }};

const DialogTemplate kSettingsDialog{
    109,
    "Settings ...",
    224,
    97,
    false,
    {
        {K::kDefaultButton, 1, "OK", 167, 7, 50, 14},
        {K::kPushButton, 2, "Cancel", 167, 24, 50, 14},
        {K::kStatic, 0, "Jitter Buffer Size :", 7, 7, 56, 8},
        {K::kComboBox, 1027, "", 63, 7, 97, 46},
        {K::kCheckBox, 1028, "Enable Filter", 7, 27, 55, 10, true},
        {K::kCheckBox, 1032, "Auto Select", 75, 27, 53, 10},
        {K::kGroupBox, 0, "", 7, 42, 210, 49},
        {K::kStatic, 0, "Prefab Directory :", 22, 54, 56, 8, true},
        {K::kEdit, 1029, "", 78, 54, 86, 14, true},
        {K::kPushButton, 1030, "Select ...", 166, 54, 34, 14, true},
        {K::kStatic, 0, "Clan Server :", 36, 70, 42, 8, true},
        {K::kEdit, 1031, "", 78, 70, 86, 14, true},
    }};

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

const DialogTemplate* ClientDialogTemplate(int resource) {
  switch (resource) {
    case 101:
      return &kStatusWindow;
    case 103:
      return &kAboutDialog;
    case 106:
      return &kSelectDevicesDialog;
    case 109:
      return &kSettingsDialog;
    default:
      return nullptr;
  }
}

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

std::map<int, QWidget*> BuildControls(const DialogTemplate& dialog, QWidget* parent) {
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
        label->setPixmap(ResourcePixmap(c.icon, 32));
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
