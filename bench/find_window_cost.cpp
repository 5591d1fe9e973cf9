// kestrune-find-window-cost: measures how long one look for the game's window takes on a busy
// desktop, the work the client's timer does every 250 ms. Creates N top-level windows, titled
// but none "Fenwar 2", half of them inside untitled frames as under a reparenting window manager,
// then times repeated searches. Run on a private display:
//   tests/with-xvfb build/tests/kestrune-find-window-cost [N] [SEARCHES]
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui/qt/window_finder_x11.h"

int main(int argc, char** argv) {
  const int windows = argc > 1 ? std::atoi(argv[1]) : 100;
  const int searches = argc > 2 ? std::atoi(argv[2]) : 200;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "kestrune-find-window-cost: needs an X display (tests/with-xvfb)\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  const long normal[2] = {1, 0};
  for (int i = 0; i < windows; ++i) {
    const std::string title = "Some program " + std::to_string(i);
    Window client = 0;
    if (i % 2 == 1) {
      const Window frame = XCreateSimpleWindow(display, root, 0, 0, 100, 80, 0, 0, 0);
      client = XCreateSimpleWindow(display, frame, 0, 20, 100, 60, 0, 0, 0);
      XChangeProperty(display, client, wmState, wmState, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(normal), 2);
      XMapWindow(display, frame);
    } else {
      client = XCreateSimpleWindow(display, root, 0, 0, 100, 60, 0, 0, 0);
    }
    XStoreName(display, client, title.c_str());
    XMapWindow(display, client);
  }
  XSync(display, False);

  platform::ui::x11::WindowFinder finder;
  finder.Find("Fenwar 2");  // opens the connection
  const auto start = std::chrono::steady_clock::now();
  std::uintptr_t found = 0;
  for (int i = 0; i < searches; ++i) found |= finder.Find("Fenwar 2");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d top-level windows: %.3f ms per search (%d searches, found %s)\n", windows,
              1000.0 * seconds / searches, searches, found != 0 ? "something" : "nothing");
  XCloseDisplay(display);
  return found == 0 ? 0 : 1;
}
