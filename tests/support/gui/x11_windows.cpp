/*
 * Creates a bare X11 top-level window on a display connection of its own. The window either stands
 * alone or sits inside a frame, with WM_STATE set on it as a window manager would do, and it is
 * titled through WM_NAME, _NET_WM_NAME or both, as the style asks. Each change ends with XSync so
 * other clients see it at once. If XOpenDisplay fails, every method returns without effect, and
 * the destructor calls Destroy before closing the connection.
 */
#include "tests/support/gui/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace gui_test {

X11Window::X11Window(const std::string& title, TitleStyle style)
    : display_(XOpenDisplay(nullptr)), style_(style) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  const Window root = DefaultRootWindow(display);
  if (style.framed) {
    frame_ = XCreateSimpleWindow(display, root, 40, 40, 220, 140, 0, 0, 0x808080);
    // client_ is the frame's child, offset 20 pixels down, and the title and WM_STATE go on it
    // rather than on the frame, as a reparenting window manager arranges them.
    client_ = XCreateSimpleWindow(display, frame_, 0, 20, 220, 120, 0, 0, 0x203040);
    // What a window manager puts on the windows it manages: WM_STATE, NormalState.
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    // Xlib takes data of format 32 as an array of long, whatever the size of long.
    const long state[2] = {1, 0};
    XChangeProperty(display, client_, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state), 2);
    XMapWindow(display, client_);
    XMapWindow(display, frame_);
  } else {
    client_ = XCreateSimpleWindow(display, root, 40, 40, 220, 120, 0, 0, 0x203040);
    XMapWindow(display, client_);
  }
  SetTitle(title);
}

void X11Window::SetTitle(const std::string& title) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr || client_ == 0) return;
  if (style_.wmName) XStoreName(display, client_, title.c_str());
  if (style_.netWmName) {
    XChangeProperty(display, client_, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  }
  XSync(display, False);
}

void X11Window::Destroy() {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  // Destroying the frame also destroys client_, its child, so one call is enough in either case.
  if (frame_ != 0)
    XDestroyWindow(display, frame_);
  else if (client_ != 0)
    XDestroyWindow(display, client_);
  frame_ = client_ = 0;
  XSync(display, False);
}

X11Window::~X11Window() {
  Destroy();
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace gui_test
