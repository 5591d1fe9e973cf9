/*
 * Finds top-level X windows by exact title over a private Xlib connection. Find opens the
 * connection once, installs an error handler that swallows errors, and walks the root's children
 * from the top of the stacking order. For each window it compares the window's own title; a window
 * without WM_STATE is treated as a frame, and its client is searched breadth first and compared
 * instead. TitleOf reads _NET_WM_NAME as UTF-8 and falls back to WM_NAME, converting Latin-1 or
 * any other encoding to UTF-8. The previous error handler is restored only after XSync has drained
 * pending errors.
 */
#include "platform/ui/qt/window_finder_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace platform::ui::x11 {
namespace {

// A window can be destroyed between listing it and reading its properties; the request then
// fails with BadWindow, which must not end the program.
int IgnoreError(Display*, XErrorEvent*) {
  return 0;
}

// Interned once per Find and passed to every helper, so property reads need no further round trips
// to intern names.
struct Atoms {
  Atom netWmName;
  Atom utf8String;
  Atom wmState;
};

// A Latin-1 byte is its own code point, so bytes under 0x80 are copied and the rest become two
// UTF-8 bytes; 0xE9, for example, becomes 0xC3 0xA9.
std::string Latin1ToUtf8(const unsigned char* text, unsigned long length) {
  std::string out;
  out.reserve(length);
  for (unsigned long i = 0; i < length; ++i) {
    const unsigned char c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Returns nullopt when neither title property can be read, so a window without a title never
// matches, not even an empty title.
std::optional<std::string> TitleOf(Display* display, Window window, const Atoms& atoms) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so up to 16384 bytes of the title are read.
  if (XGetWindowProperty(display, window, atoms.netWmName, 0, 4096, False, atoms.utf8String, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    std::optional<std::string> title;
    // A property of another type or format is still freed below, and the search falls back to
    // WM_NAME.
    if (type == atoms.utf8String && format == 8)
      title.emplace(reinterpret_cast<const char*>(data), count);
    XFree(data);
    if (title) return title;
  }

  XTextProperty name{};
  if (XGetWMName(display, window, &name) == 0 || name.value == nullptr) return std::nullopt;
  std::optional<std::string> title;
  // WM_NAME of type STRING is Latin-1 text.
  if (name.format == 8 && name.encoding == XA_STRING) {
    title = Latin1ToUtf8(name.value, name.nitems);
  } else if (name.format == 8 && name.encoding == atoms.utf8String) {
    title.emplace(reinterpret_cast<const char*>(name.value), name.nitems);
  } else {
    char** list = nullptr;
    int items = 0;
    // A positive result counts characters that could not be converted, so a partly converted title
    // is still taken; only the first string of the list is used.
    if (Xutf8TextPropertyToTextList(display, &name, &list, &items) >= Success && list != nullptr) {
      if (items > 0) title.emplace(list[0]);
      XFreeStringList(list);
    }
  }
  XFree(name.value);
  return title;
}

// Asks for zero bytes of any type, so only the property's type comes back; None means the window
// has no WM_STATE.
bool HasWmState(Display* display, Window window, const Atoms& atoms) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool ok = XGetWindowProperty(display, window, atoms.wmState, 0, 0, False, AnyPropertyType,
                                     &type, &format, &count, &after, &data) == Success;
  // Xlib may return a buffer even for a zero-length read, so it is freed whenever set.
  if (data != nullptr) XFree(data);
  return ok && type != None;
}

// Empty when XQueryTree fails, as for a window destroyed since it was listed; the list is copied
// so Xlib's buffer can be freed at once.
std::vector<Window> ChildrenOf(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

// The client window a window manager placed inside a frame: the first descendant, breadth
// first, that carries WM_STATE. Frames are shallow, so the search stops a few levels down.
Window ClientInFrame(Display* display, Window frame, const Atoms& atoms) {
  std::vector<Window> level = ChildrenOf(display, frame);
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      if (HasWmState(display, w, atoms)) return w;
      const auto children = ChildrenOf(display, w);
      next.insert(next.end(), children.begin(), children.end());
    }
    level = std::move(next);
  }
  return 0;
}

}  // namespace

bool DisplayReachable() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

WindowFinder::~WindowFinder() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

std::uintptr_t WindowFinder::Find(const std::string& title) {
  // A failed open is not retried: opened_ stays true, display_ stays null, and every later call
  // returns 0 straight away.
  if (!opened_) {
    opened_ = true;
    display_ = XOpenDisplay(nullptr);
  }
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return 0;

  const Atoms atoms{XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False),
                    XInternAtom(display, "WM_STATE", False)};
  // Set before the first query on each window and kept until the XSync below.
  const auto previous = XSetErrorHandler(IgnoreError);
  Window found = 0;
  const auto tops = ChildrenOf(display, DefaultRootWindow(display));
  // XQueryTree lists bottom to top; the topmost match wins, as on other desktops.
  for (auto it = tops.rbegin(); it != tops.rend() && found == 0; ++it) {
    const auto own = TitleOf(display, *it, atoms);
    if (own && *own == title) {
      found = *it;
    } else if (!HasWmState(display, *it, atoms)) {
      const Window client = ClientInFrame(display, *it, atoms);
      if (client != 0) {
        const auto inner = TitleOf(display, client, atoms);
        if (inner && *inner == title) found = client;
      }
    }
  }
  // Makes any errors still queued arrive while IgnoreError is installed, not under the handler
  // restored next.
  XSync(display, False);
  XSetErrorHandler(previous);
  return static_cast<std::uintptr_t>(found);
}

}  // namespace platform::ui::x11
