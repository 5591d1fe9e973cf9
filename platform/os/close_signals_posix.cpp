#include "platform/os/close_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace platform {
namespace {

std::atomic<int> target{-1};

void ForwardCloseSignal(int) {
  const int fd = target.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t put = ::write(fd, &byte, 1);
  }
}

void RouteCloseSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

CloseSignals::CloseSignals() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  previousWriteEnd_ = target.exchange(writeEnd_);
  RouteCloseSignals(ForwardCloseSignal);
}

CloseSignals::~CloseSignals() {
  if (writeEnd_ < 0) return;
  target = previousWriteEnd_;
  if (previousWriteEnd_ < 0) RouteCloseSignals(SIG_DFL);
  ::close(readEnd_);
  ::close(writeEnd_);
}

bool CloseSignals::Take() {
  char bytes[64];
  bool closed = false;
  while (readEnd_ >= 0 && ::read(readEnd_, bytes, sizeof bytes) > 0) closed = true;
  return closed;
}

void CloseSignals::Request() {
  const char byte = 1;
  if (writeEnd_ >= 0) [[maybe_unused]]
    const ssize_t put = ::write(writeEnd_, &byte, 1);
}

}  // namespace platform
