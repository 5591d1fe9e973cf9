// Ctrl+C, Ctrl+Break, the console window's close and the system's shutdown through a console
// control handler, which Windows runs on a thread of its own: it marks the request and rings a
// net::WakeUp, whose socket is what the owner waits on.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "net/socket_wait.h"
#include "platform/os/close_signals.h"
#include "platform/os/close_signals_testing.h"

namespace platform {

namespace {

// What the handler reaches of an instance.
struct Channel {
  net::WakeUp wake;
  std::atomic<bool> requested{false};
  // Set when the instance goes: a close handler waiting for the owner to finish may return.
  HANDLE gone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Channel* previous = nullptr;
};

// Windows ends the program once the handler of a console close or a shutdown returns, and at the
// latest after about 5 s (20 s at shutdown): the handler holds on until the owner has closed its
// window and let its CloseSignals go, or this long.
constexpr DWORD kCloseGraceMs = 10000;

std::mutex routeLock;
Channel* target = nullptr;

BOOL WINAPI HandleConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;  // log-off of some user: not ours to close on
  }
  HANDLE gone = nullptr;
  {
    const std::lock_guard<std::mutex> lock(routeLock);
    if (target == nullptr) return FALSE;
    target->requested = true;
    target->wake.Ring();
    if (type == CTRL_CLOSE_EVENT || type == CTRL_SHUTDOWN_EVENT) {
      ::DuplicateHandle(::GetCurrentProcess(), target->gone, ::GetCurrentProcess(), &gone, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    }
  }
  if (gone != nullptr) {
    ::WaitForSingleObject(gone, kCloseGraceMs);
    ::CloseHandle(gone);
  }
  return TRUE;
}

}  // namespace

struct CloseSignals::Route : Channel {};

CloseSignals::CloseSignals() : route_(std::make_unique<Route>()) {
  if (route_->wake.Handle() == net::kNoSocket) return;
  const std::lock_guard<std::mutex> lock(routeLock);
  route_->previous = target;
  if (target == nullptr) ::SetConsoleCtrlHandler(HandleConsoleEvent, TRUE);
  target = route_.get();
}

CloseSignals::~CloseSignals() {
  {
    const std::lock_guard<std::mutex> lock(routeLock);
    if (target == route_.get()) {
      target = route_->previous;
      if (target == nullptr) ::SetConsoleCtrlHandler(HandleConsoleEvent, FALSE);
    } else {
      // Not the newest: only taken out of the chain.
      for (Channel* r = target; r != nullptr; r = r->previous) {
        if (r->previous == route_.get()) r->previous = route_->previous;
      }
    }
  }
  if (route_->gone != nullptr) {
    ::SetEvent(route_->gone);
    ::CloseHandle(route_->gone);
  }
}

net::SocketHandle CloseSignals::fd() const {
  return route_->wake.Handle();
}

bool CloseSignals::Take() {
  route_->wake.Take();
  return route_->requested.exchange(false);
}

void CloseSignals::Request() {
  route_->requested = true;
  route_->wake.Ring();
}

bool DeliverConsoleEvent(unsigned long type) {
  return HandleConsoleEvent(type) != FALSE;
}

}  // namespace platform
