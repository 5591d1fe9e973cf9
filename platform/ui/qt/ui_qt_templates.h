// Dialog templates (templates.h) turned into widgets. Dialog units are converted to pixels as a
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

#include "platform/ui/qt/icons_qt.h"
#include "platform/ui/templates.h"

namespace platform::ui {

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
// Icon controls take their picture from icons.
std::map<int, QWidget*> BuildControls(const DialogTemplate& dialog, QWidget* parent,
                                      IconSource icons);

}  // namespace platform::ui
