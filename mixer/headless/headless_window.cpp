/*
 * Runs the mixer without a display. WaitMessage sleeps until a close signal or control datagram is
 * readable or 50 ms pass, and returns false once a signal has been taken.
 */
#include "mixer/headless/headless_window.h"

#include "net/socket_wait.h"
#include "platform/os/close_signals.h"

namespace mixer {
namespace {

constexpr int kTimerMs = 50;

// SIGINT and SIGTERM as the headless window's close.
platform::CloseSignals& Signals() {
  // A function-local static, so the signals are set up on the first call; InstallCloseSignals only
  // triggers that.
  static platform::CloseSignals signals;
  return signals;
}

}  // namespace

bool HeadlessWindow::CreateMainWindow() {
  // A signal that came in before the window existed is discarded.
  Signals().Take();
  return true;
}

bool HeadlessWindow::WaitMessage(net::SocketHandle controlSocket) {
  const net::SocketHandle watched[2] = {Signals().fd(), controlSocket};
  net::WaitForReadable(watched, kTimerMs);
  return !Signals().Take();
}

void InstallCloseSignals() {
  Signals();
}

}  // namespace mixer
