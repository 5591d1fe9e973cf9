// Plain X11 windows made through libX11 on a connection of their own, standing in for another
// program's window (the game's) in the tests. Kept apart from Qt code because of X's macros.
#pragma once

#include <string>

namespace gui_test {

// How the title is set, and whether the window sits inside a frame as under a reparenting
// window manager.
struct TitleStyle {
  bool netWmName = true;  // _NET_WM_NAME, UTF-8
  bool wmName = true;     // WM_NAME, Latin-1
  bool framed = false;    // the titled window is a child of an untitled frame and has WM_STATE
};

class X11Window {
 public:
  X11Window(const std::string& title, TitleStyle style = {});
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;
  ~X11Window();
  // The titled window's id (the client inside the frame when framed).
  unsigned long id() const { return client_; }
  void SetTitle(const std::string& title);
  void Destroy();

 private:
  void* display_;
  unsigned long frame_ = 0;
  unsigned long client_ = 0;
  TitleStyle style_;
};

}  // namespace gui_test
