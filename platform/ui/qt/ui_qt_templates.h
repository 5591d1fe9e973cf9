// Dialog templates as tables, turned into widgets: each control's kind, id, text, place and size
// in dialog units, and whether it starts disabled. Dialog units are converted to pixels as a
// dialog with that font would: a horizontal unit is a quarter of the font's average character
// width, a vertical unit an eighth of its height. The fonts the templates name are not found on
// Linux, so the application's default font stands in for them. Main thread only.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

namespace platform::ui {

enum class ControlKind {
  kStatic,    // left-aligned text, wrapped when taller than a line (see BuildControls)
  kGroupBox,  // a frame with a caption
  kPushButton,
  kDefaultButton,  // pressed by Enter
  kCheckBox,       // ticks itself when clicked
  kComboBox,       // drop-down list; its height is the open list's
  kEdit,           // one-line edit field with a border
  kIcon,           // a 32 x 32 picture; text holds nothing, icon the resource id
};

struct ControlTemplate {
  ControlKind kind;
  int id;  // 0 for controls nobody addresses
  std::string text;
  int x, y, width, height;  // dialog units
  bool disabled = false;
  int icon = 0;
};

struct DialogTemplate {
  int resource;
  std::string title;
  int width, height;  // dialog units, the client area
  bool centred;       // on the screen, rather than over the owner
  std::vector<ControlTemplate> controls;
};

// The client's dialogs: 101 (status window), 103 (About), 106 (Select Devices), 109
// (Settings). Null for any other id.
const DialogTemplate* ClientDialogTemplate(int resource);

// Base units of a font as a dialog measures them: x is the average width of the 52 letters
// A-Z a-z, rounded; y the font's line height; both in pixels.
struct DialogUnits {
  int baseX;
  int baseY;
  int ToPixelsX(int units) const;
  int ToPixelsY(int units) const;
  QRect ToPixels(int x, int y, int width, int height) const;
};
DialogUnits DialogUnitsFor(const QFont& font);

// Builds the template's controls as children of parent, which it resizes to the template's
// client area. Returns the controls that carry an id (the last one wins if an id repeats).
// The stand-in font is wider than the one the templates were laid out for on some words, so a
// one-line text that would be cut off gets its full width and, if it would then run into the
// next control on its line, moves left just enough to clear it.
std::map<int, QWidget*> BuildControls(const DialogTemplate& dialog, QWidget* parent);

}  // namespace platform::ui
