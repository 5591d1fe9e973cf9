// An event that is set after a time limit: added to a wait's table, it keeps any wait of a
// test from hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sync/sync.h"

namespace platformtest {

class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit) : event_(platform::CreateAutoResetEvent()) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, limit, [this] { return cancelled_; })) platform::SetEvent(event_);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard guard(mutex_);
      cancelled_ = true;
    }
    wake_.notify_all();
    thread_.join();
    platform::CloseEvent(event_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  platform::Event event() const { return event_; }

 private:
  platform::Event event_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::thread thread_;
};

}  // namespace platformtest
