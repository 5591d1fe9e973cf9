// What the Qt layer needs of X11 directly, through libX11 on a connection of its own: whether an
// X display answers, and top-level windows found by their title. Kept apart so the X headers,
// whose macros clash with Qt's names, stay in one source file.
#pragma once

#include <cstdint>
#include <string>

namespace platform::ui::x11 {

// True when an X display answers on $DISPLAY (opens and closes a connection).
bool DisplayReachable();

// Finds top-level windows by their whole title. Opens its own connection to $DISPLAY on first
// use and keeps it; without an X display nothing is ever found. Main thread only.
class WindowFinder {
 public:
  WindowFinder() = default;
  WindowFinder(const WindowFinder&) = delete;
  WindowFinder& operator=(const WindowFinder&) = delete;
  ~WindowFinder();

  // The X window id of a top-level window whose title (_NET_WM_NAME in UTF-8, else WM_NAME) is
  // exactly title, mapped or not, searched from the top of the stacking order; 0 when there is
  // none. Under a reparenting window manager the client window inside each frame is the one
  // looked at and returned. Windows that vanish during the search are skipped.
  std::uintptr_t Find(const std::string& title);

 private:
  void* display_ = nullptr;  // Display*, owned
  bool opened_ = false;      // a connection was tried
};

}  // namespace platform::ui::x11
