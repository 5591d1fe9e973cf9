// Events, threads and the capture lock on std::thread, std::mutex and std::condition_variable.
//
// All events live in one table under one mutex. A waiting thread registers a waiter record with
// every event it waits on; SetEvent and PulseEvent hand the event straight to the longest waiting
// registered waiter, so an auto-reset event is never seen by two threads and a pulse reaches a
// thread only when one is already waiting.
#include "platform/sync/sync.h"
#include "platform/sync/sync_testing.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {
namespace {

struct Waiter {
  std::condition_variable wake;
  const Event* events = nullptr;
  int count = 0;
  int result = 0;
  bool done = false;
};

struct EventState {
  bool signalled = false;
  std::deque<Waiter*> waiters;  // in the order they began to wait
};

struct EventTable {
  std::mutex mutex;
  std::unordered_map<uint64_t, EventState> events;
  uint64_t nextId = 1;
};

EventTable& GetTable() {
  static EventTable table;
  return table;
}

// Ends a wait with result: unregisters the waiter from every event it waits on and wakes it.
// Called with the table's mutex held.
void FinishWait(EventTable& table, Waiter* waiter, int result) {
  for (int i = 0; i < waiter->count; ++i) {
    auto found = table.events.find(waiter->events[i].id);
    if (found == table.events.end()) continue;
    auto& list = found->second.waiters;
    list.erase(std::remove(list.begin(), list.end(), waiter), list.end());
  }
  waiter->result = result;
  waiter->done = true;
  waiter->wake.notify_one();
}

// Hands the event to its longest waiting waiter, if any. Returns whether one took it.
bool ReleaseOneWaiter(EventTable& table, uint64_t id, EventState& state) {
  if (state.waiters.empty()) return false;
  Waiter* waiter = state.waiters.front();
  int index = 0;
  while (waiter->events[index].id != id) ++index;
  FinishWait(table, waiter, index);
  return true;
}

}  // namespace

Event CreateAutoResetEvent() {
  EventTable& table = GetTable();
  std::lock_guard guard(table.mutex);
  uint64_t id = table.nextId++;
  table.events.emplace(id, EventState{});
  return Event{id};
}

bool SetEvent(Event event) {
  EventTable& table = GetTable();
  std::lock_guard guard(table.mutex);
  auto found = table.events.find(event.id);
  if (found == table.events.end()) return false;
  if (!ReleaseOneWaiter(table, event.id, found->second)) found->second.signalled = true;
  return true;
}

bool PulseEvent(Event event) {
  EventTable& table = GetTable();
  std::lock_guard guard(table.mutex);
  auto found = table.events.find(event.id);
  if (found == table.events.end()) return false;
  ReleaseOneWaiter(table, event.id, found->second);
  return true;
}

bool CloseEvent(Event event) {
  EventTable& table = GetTable();
  std::lock_guard guard(table.mutex);
  auto found = table.events.find(event.id);
  if (found == table.events.end()) return false;
  while (!found->second.waiters.empty()) {
    FinishWait(table, found->second.waiters.front(), kWaitFailed);
  }
  table.events.erase(found);
  return true;
}

int WaitingThreadCount(Event event) {
  EventTable& table = GetTable();
  std::lock_guard guard(table.mutex);
  auto found = table.events.find(event.id);
  return found == table.events.end() ? -1 : static_cast<int>(found->second.waiters.size());
}

int WaitForAnyEvent(const Event* events, int count) {
  if (events == nullptr || count < 1 || count > kMaxWaitEvents) return kWaitFailed;
  EventTable& table = GetTable();
  std::unique_lock lock(table.mutex);
  EventState* states[kMaxWaitEvents];
  for (int i = 0; i < count; ++i) {
    auto found = table.events.find(events[i].id);
    if (found == table.events.end()) return kWaitFailed;
    states[i] = &found->second;
  }
  for (int i = 0; i < count; ++i) {
    if (states[i]->signalled) {
      states[i]->signalled = false;
      return i;
    }
  }
  Waiter waiter;
  waiter.events = events;
  waiter.count = count;
  for (int i = 0; i < count; ++i) {
    // An event listed twice gets the waiter once, so a release finds it once.
    auto& list = states[i]->waiters;
    if (std::find(list.begin(), list.end(), &waiter) == list.end()) list.push_back(&waiter);
  }
  waiter.wake.wait(lock, [&] { return waiter.done; });
  return waiter.result;
}

struct ThreadRecord {
  std::thread thread;
  std::thread::id id;
  pid_t systemId = 0;
  std::atomic<bool> ended{false};
  uint32_t result = 0;
  bool joined = false;
};

ThreadHandle StartThread(ThreadProc proc, void* parameter) {
  if (proc == nullptr) return nullptr;
  auto* record = new ThreadRecord;
  std::promise<pid_t> started;
  auto systemId = started.get_future();
  try {
    record->thread = std::thread([record, proc, parameter, &started] {
      started.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
      record->result = proc(parameter);
      record->ended.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    delete record;
    return nullptr;
  }
  record->id = record->thread.get_id();
  record->systemId = systemId.get();
  return record;
}

bool RaiseThreadPriority(ThreadHandle thread) {
  if (thread == nullptr || thread->joined || thread->ended.load(std::memory_order_acquire)) {
    return false;
  }
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread->systemId));
  if (nice == -1 && errno != 0) return false;  // the thread is gone
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread->systemId), nice - 1) == 0) return true;
  // Not allowed a higher priority: keep the one it has, as a system giving less would.
  return errno == EPERM || errno == EACCES;
}

bool WaitForThread(ThreadHandle thread, uint32_t* result) {
  if (thread == nullptr) return false;
  if (!thread->joined) {
    if (std::this_thread::get_id() == thread->id) return false;
    thread->thread.join();
    thread->joined = true;
  }
  if (result != nullptr) *result = thread->result;
  return true;
}

void CloseThreadHandle(ThreadHandle& thread) {
  if (thread == nullptr) return;
  if (!thread->joined && std::this_thread::get_id() == thread->id) return;
  WaitForThread(thread);
  delete thread;
  thread = nullptr;
}

struct CriticalSection {
  std::mutex mutex;
};

CriticalSection* CreateCriticalSection() {
  return new CriticalSection;
}
void EnterCriticalSection(CriticalSection* lock) {
  lock->mutex.lock();
}
void LeaveCriticalSection(CriticalSection* lock) {
  lock->mutex.unlock();
}
void DeleteCriticalSection(CriticalSection*& lock) {
  delete lock;
  lock = nullptr;
}

}  // namespace platform
