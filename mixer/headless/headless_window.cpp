#include "mixer/headless/headless_window.h"

#include <poll.h>

#include "platform/os/close_signals.h"

namespace mixer {
namespace {

constexpr int kTimerMs = 50;

// SIGINT and SIGTERM as the headless window's close.
platform::CloseSignals& Signals() {
  static platform::CloseSignals signals;
  return signals;
}

}  // namespace

bool HeadlessWindow::CreateMainWindow() {
  Signals().Take();
  return true;
}

bool HeadlessWindow::WaitMessage(int controlSocket) {
  pollfd watched[2] = {{Signals().fd(), POLLIN, 0}, {controlSocket, POLLIN, 0}};
  ::poll(watched, 2, kTimerMs);
  return !Signals().Take();
}

void InstallCloseSignals() {
  Signals();
}

}  // namespace mixer
