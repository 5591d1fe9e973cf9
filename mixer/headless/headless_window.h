// The mixer's window when there is nothing to show it on: no window at all, a loop that waits on
// the control socket (at most 50 ms at a time), and the close signals (SIGINT/SIGTERM, or Ctrl+C,
// Ctrl+Break and the console's close on Windows) taken as the close box.
#pragma once

#include "mixer/main_window.h"

namespace mixer {

class HeadlessWindow : public WindowHost {
 public:
  // Always succeeds. Forgets any close asked for before the window existed.
  bool CreateMainWindow() override;
  // Nothing is drawn; the announce already prints the address on standard output.
  void InvalidateMainWindow() override {}
  // Waits up to 50 ms for controlSocket to become readable or for a close. False after a close.
  bool WaitMessage(net::SocketHandle controlSocket) override;
};

// Makes SIGINT, SIGTERM and SIGHUP close the headless window. Call once from main, before RunMixer.
void InstallCloseSignals();

}  // namespace mixer
