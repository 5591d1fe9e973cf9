#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "platform/os/close_signals.h"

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
  // A hang-up (the terminal or the session went away) closes the program as cleanly as Ctrl+C.
  ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

// A pipe: the handler writes a byte into it, the owner waits on its read end.
struct CloseSignals::Route {
  int readEnd = -1;
  int writeEnd = -1;
  int previousWriteEnd = -1;
};

CloseSignals::CloseSignals() : route_(std::make_unique<Route>()) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  route_->readEnd = ends[0];
  route_->writeEnd = ends[1];
  route_->previousWriteEnd = target.exchange(route_->writeEnd);
  RouteCloseSignals(ForwardCloseSignal);
}

CloseSignals::~CloseSignals() {
  if (route_->writeEnd < 0) return;
  target = route_->previousWriteEnd;
  if (route_->previousWriteEnd < 0) RouteCloseSignals(SIG_DFL);
  ::close(route_->readEnd);
  ::close(route_->writeEnd);
}

net::SocketHandle CloseSignals::fd() const {
  return route_->readEnd;
}

bool CloseSignals::Take() {
  char bytes[64];
  bool closed = false;
  while (route_->readEnd >= 0 && ::read(route_->readEnd, bytes, sizeof bytes) > 0) closed = true;
  return closed;
}

void CloseSignals::Request() {
  const char byte = 1;
  if (route_->writeEnd >= 0) [[maybe_unused]]
    const ssize_t put = ::write(route_->writeEnd, &byte, 1);
}

}  // namespace platform
