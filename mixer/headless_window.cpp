#include "mixer/headless_window.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

namespace mixer {
namespace {

constexpr int kTimerMs = 50;

// A self-pipe: a signal handler may only write a byte, and the loop waits on the read end.
struct ClosePipe {
  int readEnd = -1;
  int writeEnd = -1;
  ClosePipe() {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
      readEnd = ends[0];
      writeEnd = ends[1];
    }
  }
};

ClosePipe& Pipe() {
  static ClosePipe pipe;
  return pipe;
}

// True when a close was waiting; drains it.
bool TakeClose() {
  char bytes[64];
  bool closed = false;
  while (::read(Pipe().readEnd, bytes, sizeof bytes) > 0) closed = true;
  return closed;
}

void OnCloseSignal(int) {
  RequestHeadlessClose();
}

}  // namespace

bool HeadlessWindow::CreateMainWindow() {
  TakeClose();
  return true;
}

bool HeadlessWindow::WaitMessage(int controlSocket) {
  pollfd watched[2] = {{Pipe().readEnd, POLLIN, 0}, {controlSocket, POLLIN, 0}};
  ::poll(watched, 2, kTimerMs);
  return !TakeClose();
}

void RequestHeadlessClose() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t put = ::write(Pipe().writeEnd, &byte, 1);
}

void InstallCloseSignals() {
  Pipe();  // made before any signal can arrive, since a handler must not construct it
  struct sigaction action {};
  action.sa_handler = OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace mixer
