// Events, worker threads and the capture lock: the small set of kernel services the client's
// audio engine is written against.
//
// Events are auto-reset, unnamed and created not signalled. They are named by small handles that
// are never reused within a process, so a handle that was closed stays invalid for good: every
// operation on it fails cleanly instead of touching freed state. A thread waiting on an event
// that gets closed wakes with kWaitFailed, and a wait started on a closed event fails at once;
// neither ever hangs or spins. That lets a teardown close the events first and then join the
// workers that were waiting on them.
//
// Every operation here may be called from any thread; the table of events is guarded by one
// internal mutex that is held only for a few instructions at a time.
#pragma once

#include <cstdint>

namespace platform {

// An event handle. The zero handle is "no event"; CreateAutoResetEvent never returns it on
// success.
struct Event {
  uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(Event, Event) = default;
};

// Creates an auto-reset event, unnamed, not signalled. Returns the zero handle on failure.
Event CreateAutoResetEvent();

// Signals the event. If a thread is waiting on it, exactly one waiting thread (the one that has
// waited longest) is released and the event stays unsignalled; otherwise the event stays
// signalled until a wait takes it. Returns false for the zero handle or a closed event.
bool SetEvent(Event event);

// Releases one thread waiting on the event, if one is waiting; otherwise does nothing and leaves
// the event unsignalled (a pulse is never remembered). Returns false for the zero handle or a
// closed event.
bool PulseEvent(Event event);

// Closes the event. Threads waiting on it are woken and their waits return kWaitFailed. Returns
// false for the zero handle or an event already closed.
bool CloseEvent(Event event);

inline constexpr int kWaitFailed = -1;
inline constexpr int kMaxWaitEvents = 64;

// Waits without time limit until one of events[0 .. count-1] is signalled, resets that event
// and returns its index. When several are signalled, the lowest index wins (the others stay
// signalled for the next wait). Returns kWaitFailed at once when count is not 1 to
// kMaxWaitEvents, when any handle is zero or closed, and also when one of the events is closed
// during the wait. The same event may appear more than once; its lowest index is reported.
int WaitForAnyEvent(const Event* events, int count);

// Worker threads. A thread runs proc(parameter) once; its result is kept for WaitForThread.
using ThreadProc = uint32_t (*)(void* parameter);
struct ThreadRecord;
using ThreadHandle = ThreadRecord*;

// Starts a thread running proc(parameter) at once. Returns null when the thread cannot be
// created.
ThreadHandle StartThread(ThreadProc proc, void* parameter);

// Raises the thread's scheduling priority one step above the process's normal level, or as far
// as this user is allowed: when the system refuses a higher priority, the thread keeps its
// priority and this still succeeds (the same as a system that silently gives less). Returns
// false only for a null handle or a thread that has already ended.
bool RaiseThreadPriority(ThreadHandle thread);

// Waits for the thread to end and returns true, with the thread's result in *result when
// result is not null. Waiting again on the same handle returns true at once. Must not be called
// by the thread itself (returns false). Call it only once the thread will end (for instance after
// its stop event was signalled or its events were closed); it has no time limit.
bool WaitForThread(ThreadHandle thread, uint32_t* result = nullptr);

// Frees the handle and sets it to null. A thread that has not been waited for is waited for
// first, so nothing of it outlives its handle: the same precondition as WaitForThread applies.
// Called by the thread itself it does nothing and leaves the handle as it was.
void CloseThreadHandle(ThreadHandle& thread);

// The capture lock: one mutual-exclusion lock, not re-entrant. Create and delete cannot fail.
// Enter blocks until the lock is free; the same thread must leave it. Delete only when no thread
// holds or waits for it.
struct CriticalSection;
CriticalSection* CreateCriticalSection();
void EnterCriticalSection(CriticalSection* lock);
void LeaveCriticalSection(CriticalSection* lock);
void DeleteCriticalSection(CriticalSection*& lock);  // sets the pointer to null

}  // namespace platform
