// A program's faces as data: its dialogs (each control's kind, id, text, place and size in dialog
// units), its menus, and which fields a window without a display prints. The program describes
// them once; every window layer builds what it shows from them, so a window looks and answers the
// same whichever layer shows it.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace platform::ui {

enum class ControlKind {
  kStatic,         // left-aligned text, wrapped when taller than a line
  kGroupBox,       // a frame with a caption
  kPushButton,     //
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
  int menu = 0;  // the menu bar's resource, 0 for none
  int icon = 0;  // the window's icon, 0 for none
  // Without a display, each addressed static text is printed as "Label: text", labelled by the
  // unaddressed static text just before it in controls: all of them in order when the window is
  // first shown, so a reader knows the state from the start, then each when it changes.
  bool printsFields = false;
};

// A menu item: a command (id not 0) or a pop-up holding items.
struct MenuItem {
  std::string text;
  int command = 0;
  std::vector<MenuItem> items = {};
};

struct MenuTemplate {
  int resource;
  std::vector<MenuItem> items = {};
};

struct Resources {
  std::vector<DialogTemplate> dialogs;
  std::vector<MenuTemplate> menus;

  // The dialog or menu with that resource id, or null.
  const DialogTemplate* Dialog(int resource) const { return Find(dialogs, resource); }
  const MenuTemplate* Menu(int resource) const { return Find(menus, resource); }

 private:
  template <typename T>
  static const T* Find(const std::vector<T>& all, int resource) {
    const auto it = std::find_if(all.begin(), all.end(),
                                 [resource](const T& t) { return t.resource == resource; });
    return it == all.end() ? nullptr : &*it;
  }
};

}  // namespace platform::ui
