// Events, threads and the capture lock on the Win32 calls the client's engine was written for:
// auto-reset events, WaitForMultipleObjects, PulseEvent, a critical section, and threads whose
// priority SetThreadPriority raises.
//
// An Event names an entry of a table, never a system handle: handles are reused once closed,
// and a closed event must stay invalid for good. Closing an event takes its entry out of the
// table, marks it closed and signals its handle; a waiter that wakes on a closed entry passes the
// signal on to the next waiter and fails its wait, and the handle is closed when the last waiter
// lets go of the entry. A waiter registers with its entries under the table lock just before it
// enters the system wait.
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/sync/sync_testing.h"

namespace platform {
namespace {

// Win32 shows no thread inside its wait, and a pulse reaches only a thread that is already in
// it: the test hook counts a waiter once it has been registered this long, ample for the few
// instructions and one system call between registering and waiting.
constexpr ULONGLONG kEnterWaitMs = 20;

struct Entry {
  HANDLE handle = nullptr;
  bool closed = false;
  // When each waiter now registered began to wait (GetTickCount64), in the order they began.
  std::vector<ULONGLONG> waiters;
  ~Entry() {
    if (handle != nullptr) ::CloseHandle(handle);
  }
};

struct EventTable {
  SRWLOCK lock = SRWLOCK_INIT;
  std::unordered_map<uint64_t, std::shared_ptr<Entry>> events;
  uint64_t nextId = 1;
};

EventTable& GetTable() {
  static EventTable table;
  return table;
}

class TableLock {
 public:
  explicit TableLock(EventTable& table) : table_(table) { ::AcquireSRWLockExclusive(&table_.lock); }
  ~TableLock() { ::ReleaseSRWLockExclusive(&table_.lock); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  EventTable& table_;
};

// The open entry of event, or null. Called with the table locked.
std::shared_ptr<Entry> FindEntry(EventTable& table, Event event) {
  const auto found = table.events.find(event.id);
  return found == table.events.end() ? nullptr : found->second;
}

}  // namespace

Event CreateAutoResetEvent() {
  HANDLE handle = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (handle == nullptr) return Event{};
  auto entry = std::make_shared<Entry>();
  entry->handle = handle;
  EventTable& table = GetTable();
  const TableLock lock(table);
  const uint64_t id = table.nextId++;
  table.events.emplace(id, std::move(entry));
  return Event{id};
}

bool SetEvent(Event event) {
  EventTable& table = GetTable();
  const TableLock lock(table);
  const auto entry = FindEntry(table, event);
  return entry != nullptr && ::SetEvent(entry->handle) != 0;
}

bool PulseEvent(Event event) {
  EventTable& table = GetTable();
  const TableLock lock(table);
  const auto entry = FindEntry(table, event);
  return entry != nullptr && ::PulseEvent(entry->handle) != 0;
}

bool CloseEvent(Event event) {
  EventTable& table = GetTable();
  const TableLock lock(table);
  const auto found = table.events.find(event.id);
  if (found == table.events.end()) return false;
  Entry& entry = *found->second;
  entry.closed = true;
  if (!entry.waiters.empty()) ::SetEvent(entry.handle);
  table.events.erase(found);
  return true;
}

int WaitingThreadCount(Event event) {
  EventTable& table = GetTable();
  const TableLock lock(table);
  const auto entry = FindEntry(table, event);
  if (entry == nullptr) return -1;
  const ULONGLONG now = ::GetTickCount64();
  return static_cast<int>(
      std::count_if(entry->waiters.begin(), entry->waiters.end(),
                    [now](ULONGLONG since) { return now - since >= kEnterWaitMs; }));
}

int WaitForAnyEvent(const Event* events, int count) {
  if (events == nullptr || count < 1 || count > kMaxWaitEvents) return kWaitFailed;
  // Each entry once, in the order of its lowest index: WaitForMultipleObjects takes no handle
  // twice, and reports the lowest signalled one, which is then the lowest index too.
  std::shared_ptr<Entry> entries[kMaxWaitEvents];
  HANDLE handles[kMaxWaitEvents];
  int firstIndex[kMaxWaitEvents];
  DWORD unique = 0;
  ULONGLONG since = 0;
  EventTable& table = GetTable();
  {
    const TableLock lock(table);
    for (int i = 0; i < count; ++i) {
      auto entry = FindEntry(table, events[i]);
      if (entry == nullptr) return kWaitFailed;
      if (std::find(entries, entries + unique, entry) != entries + unique) continue;
      handles[unique] = entry->handle;
      firstIndex[unique] = i;
      entries[unique++] = std::move(entry);
    }
    since = ::GetTickCount64();
    for (DWORD k = 0; k < unique; ++k) entries[k]->waiters.push_back(since);
  }
  const DWORD woken = ::WaitForMultipleObjects(unique, handles, FALSE, INFINITE);
  const TableLock lock(table);
  for (DWORD k = 0; k < unique; ++k) {
    auto& waiters = entries[k]->waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), since));
  }
  if (woken >= WAIT_OBJECT_0 + unique) return kWaitFailed;
  const DWORD k = woken - WAIT_OBJECT_0;
  if (entries[k]->closed) {
    // The close's signal goes on to the next waiter on the closed event.
    if (!entries[k]->waiters.empty()) ::SetEvent(entries[k]->handle);
    return kWaitFailed;
  }
  return firstIndex[k];
}

struct ThreadRecord {
  HANDLE handle = nullptr;
  unsigned id = 0;
  ThreadProc proc = nullptr;
  void* parameter = nullptr;
  uint32_t result = 0;
  bool joined = false;
};

namespace {

unsigned __stdcall RunThread(void* record) {
  auto* r = static_cast<ThreadRecord*>(record);
  return r->proc(r->parameter);
}

bool HasEnded(ThreadHandle thread) {
  return ::WaitForSingleObject(thread->handle, 0) == WAIT_OBJECT_0;
}

}  // namespace

ThreadHandle StartThread(ThreadProc proc, void* parameter) {
  if (proc == nullptr) return nullptr;
  auto* record = new ThreadRecord;
  record->proc = proc;
  record->parameter = parameter;
  // _beginthreadex rather than CreateThread: the thread may use the C runtime.
  const uintptr_t handle = ::_beginthreadex(nullptr, 0, RunThread, record, 0, &record->id);
  if (handle == 0) {
    delete record;
    return nullptr;
  }
  record->handle = reinterpret_cast<HANDLE>(handle);
  return record;
}

bool RaiseThreadPriority(ThreadHandle thread) {
  if (thread == nullptr || thread->joined || HasEnded(thread)) return false;
  if (::SetThreadPriority(thread->handle, THREAD_PRIORITY_ABOVE_NORMAL) != 0) return true;
  // Not allowed a higher priority: keep the one it has, as the system does when it gives less.
  return ::GetLastError() == ERROR_ACCESS_DENIED;
}

bool WaitForThread(ThreadHandle thread, uint32_t* result) {
  if (thread == nullptr) return false;
  if (!thread->joined) {
    if (::GetCurrentThreadId() == thread->id) return false;
    ::WaitForSingleObject(thread->handle, INFINITE);
    DWORD code = 0;
    ::GetExitCodeThread(thread->handle, &code);
    thread->result = code;
    thread->joined = true;
  }
  if (result != nullptr) *result = thread->result;
  return true;
}

void CloseThreadHandle(ThreadHandle& thread) {
  if (thread == nullptr) return;
  if (!thread->joined && ::GetCurrentThreadId() == thread->id) return;
  WaitForThread(thread);
  ::CloseHandle(thread->handle);
  delete thread;
  thread = nullptr;
}

struct CriticalSection {
  CRITICAL_SECTION section;
};

CriticalSection* CreateCriticalSection() {
  auto* lock = new CriticalSection;
  ::InitializeCriticalSection(&lock->section);
  return lock;
}
void EnterCriticalSection(CriticalSection* lock) {
  ::EnterCriticalSection(&lock->section);
}
void LeaveCriticalSection(CriticalSection* lock) {
  ::LeaveCriticalSection(&lock->section);
}
void DeleteCriticalSection(CriticalSection*& lock) {
  ::DeleteCriticalSection(&lock->section);
  delete lock;
  lock = nullptr;
}

}  // namespace platform
