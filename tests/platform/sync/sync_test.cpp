// Events, waits, threads and the capture lock.
#include "platform/sync/sync.h"
#include "platform/sync/sync_testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// A table of fresh events, closed at the end of the test.
class Events {
 public:
  explicit Events(int count) {
    for (int i = 0; i < count; ++i) events_.push_back(CreateAutoResetEvent());
  }
  ~Events() {
    for (Event event : events_) CloseEvent(event);
  }
  Event& operator[](int i) { return events_[i]; }
  const Event* data() const { return events_.data(); }
  int size() const { return static_cast<int>(events_.size()); }

 private:
  std::vector<Event> events_;
};

// Proves an event is not signalled without a timed wait: wait on {event, marker} with the marker
// set; the lowest index wins, so the marker's index comes back only when the event is clear.
bool IsClear(Event event) {
  Event marker = CreateAutoResetEvent();
  SetEvent(marker);
  Event table[2] = {event, marker};
  int result = WaitForAnyEvent(table, 2);
  CloseEvent(marker);
  return result == 1;
}

// Polls condition until it holds. Only a fault makes it give up, after 10 s, so that a broken
// wait fails the test instead of hanging it.
template <typename Condition>
bool WaitUntil(Condition condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// Waits until exactly count threads are blocked waiting on event.
bool AwaitWaiters(Event event, int count) {
  return WaitUntil([&] { return WaitingThreadCount(event) == count; });
}

// Runs a wait on another thread and tells when it returned and with what.
class Waiting {
 public:
  explicit Waiting(std::vector<Event> events) : events_(std::move(events)) {
    thread_ = std::thread([this] {
      result_.store(WaitForAnyEvent(events_.data(), static_cast<int>(events_.size())));
      done_.store(true);
    });
  }
  // A test that failed before releasing the wait closes its events, which ends the wait, so
  // the join below never hangs.
  ~Waiting() {
    if (!done()) {
      for (Event event : events_) CloseEvent(event);
    }
    thread_.join();
  }
  bool done() const { return done_.load(); }
  int result() const { return result_.load(); }
  // Waits until the wait has returned.
  bool AwaitReturn() const {
    return WaitUntil([this] { return done(); });
  }

 private:
  std::vector<Event> events_;
  std::atomic<int> result_{-100};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(EventTest, NewEventIsClearAndSetStaysUntilTaken) {
  Events e(1);
  ASSERT_TRUE(e[0]);
  EXPECT_TRUE(IsClear(e[0]));
  ASSERT_TRUE(SetEvent(e[0]));
  ASSERT_TRUE(SetEvent(e[0]));  // setting twice is still one signal
  EXPECT_EQ(WaitForAnyEvent(e.data(), 1), 0);
  EXPECT_TRUE(IsClear(e[0]));
}

TEST(EventTest, WaitReportsLowestSignalledIndexFirst) {
  struct Row {
    std::vector<int> set;       // indexes set, in this order
    std::vector<int> expected;  // what successive waits report
  };
  const Row rows[] = {
      {{16}, {16}},
      {{16, 3}, {3, 16}},
      {{5, 1, 3}, {1, 3, 5}},
      {{17, 0, 15, 16}, {0, 15, 16, 17}},
  };
  for (const Row& row : rows) {
    Events e(18);
    for (int i : row.set) SetEvent(e[i]);
    for (int expected : row.expected) EXPECT_EQ(WaitForAnyEvent(e.data(), e.size()), expected);
    for (int i = 0; i < e.size(); ++i) EXPECT_TRUE(IsClear(e[i])) << i;
  }
}

TEST(EventTest, SetReleasesAWaiterWithoutStayingSignalled) {
  struct Row {
    std::vector<int> waitOn;  // indexes of the events the thread waits on
    int set;                  // the event set once the thread waits
    int expected;             // what the wait returns
  };
  const Row rows[] = {
      {{0, 1, 2}, 2, 2},
      {{1, 0, 1}, 1, 0},  // listed twice: one registration, the lowest index reported
  };
  for (const Row& row : rows) {
    Events e(3);
    {
      std::vector<Event> events;
      for (int i : row.waitOn) events.push_back(e[i]);
      Waiting waiting(events);
      ASSERT_TRUE(WaitUntil([&] { return WaitingThreadCount(e[row.set]) > 0; }));
      EXPECT_EQ(WaitingThreadCount(e[row.set]), 1);
      EXPECT_FALSE(waiting.done());
      ASSERT_TRUE(SetEvent(e[row.set]));
      ASSERT_TRUE(waiting.AwaitReturn());
      EXPECT_EQ(waiting.result(), row.expected);
      // The released thread is no longer registered anywhere, so a later set cannot reach it.
      for (int i = 0; i < e.size(); ++i) EXPECT_EQ(WaitingThreadCount(e[i]), 0) << i;
    }
    EXPECT_TRUE(IsClear(e[row.set]));
  }
}

TEST(EventTest, OneSetReleasesTheLongestWaitingOfTwoWaiters) {
  Events e(1);
  Waiting first({e[0]});
  ASSERT_TRUE(AwaitWaiters(e[0], 1));
  Waiting second({e[0]});
  ASSERT_TRUE(AwaitWaiters(e[0], 2));
  ASSERT_TRUE(SetEvent(e[0]));
  ASSERT_TRUE(WaitUntil([&] { return first.done() || second.done(); }));
  EXPECT_TRUE(first.done());
  EXPECT_EQ(first.result(), 0);
  // The other thread is still blocked on the event, which did not stay signalled for it.
  EXPECT_EQ(WaitingThreadCount(e[0]), 1);
  EXPECT_FALSE(second.done());
  ASSERT_TRUE(SetEvent(e[0]));
  ASSERT_TRUE(second.AwaitReturn());
  EXPECT_EQ(second.result(), 0);
  EXPECT_TRUE(IsClear(e[0]));
}

TEST(EventTest, PulseReleasesAWaiterAndIsForgottenWithoutOne) {
  Events e(2);
  ASSERT_TRUE(PulseEvent(e[1]));
  EXPECT_TRUE(IsClear(e[1]));
  {
    Waiting waiting({e[0], e[1]});
    ASSERT_TRUE(AwaitWaiters(e[1], 1));
    ASSERT_TRUE(PulseEvent(e[1]));
    ASSERT_TRUE(waiting.AwaitReturn());
    EXPECT_EQ(waiting.result(), 1);
  }
  EXPECT_TRUE(IsClear(e[1]));
}

TEST(EventTest, ClosedEventsFailEveryOperationAndEveryWait) {
  Event closed = CreateAutoResetEvent();
  ASSERT_TRUE(CloseEvent(closed));
  EXPECT_FALSE(CloseEvent(closed));
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_FALSE(PulseEvent(closed));
  EXPECT_FALSE(SetEvent(Event{}));
  Event open = CreateAutoResetEvent();
  SetEvent(open);
  Event table[2] = {open, closed};
  EXPECT_EQ(WaitForAnyEvent(table, 2), kWaitFailed);  // even with another event signalled
  EXPECT_EQ(WaitForAnyEvent(table, 0), kWaitFailed);
  EXPECT_EQ(WaitForAnyEvent(table, kMaxWaitEvents + 1), kWaitFailed);
  EXPECT_EQ(WaitForAnyEvent(nullptr, 1), kWaitFailed);
  EXPECT_EQ(WaitForAnyEvent(table, 1), 0);  // the open event was left signalled
  CloseEvent(open);
}

TEST(EventTest, ClosingAnEventEndsAWaitOnIt) {
  Event a = CreateAutoResetEvent();
  Event b = CreateAutoResetEvent();
  Waiting waiting({a, b});
  ASSERT_TRUE(AwaitWaiters(b, 1));
  ASSERT_TRUE(CloseEvent(b));
  ASSERT_TRUE(waiting.AwaitReturn());
  EXPECT_EQ(waiting.result(), kWaitFailed);
  EXPECT_EQ(WaitingThreadCount(b), -1);
  // The failed wait left nothing registered on the surviving event, which still works.
  EXPECT_EQ(WaitingThreadCount(a), 0);
  SetEvent(a);
  EXPECT_EQ(WaitForAnyEvent(&a, 1), 0);
  CloseEvent(a);
}

uint32_t AddOne(void* parameter) {
  auto* value = static_cast<std::atomic<int>*>(parameter);
  return static_cast<uint32_t>(value->fetch_add(1) + 1);
}

TEST(ThreadTest, RunsProcWithParameterAndKeepsItsResult) {
  std::atomic<int> value{41};
  ThreadHandle thread = StartThread(AddOne, &value);
  ASSERT_NE(thread, nullptr);
  uint32_t result = 0;
  ASSERT_TRUE(WaitForThread(thread, &result));
  EXPECT_EQ(result, 42u);
  EXPECT_TRUE(WaitForThread(thread, &result));  // a second wait returns at once
  EXPECT_FALSE(RaiseThreadPriority(thread));    // it has ended
  CloseThreadHandle(thread);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(StartThread(nullptr, nullptr), nullptr);
  EXPECT_FALSE(RaiseThreadPriority(nullptr));
}

uint32_t WaitOnEvent(void* parameter) {
  return static_cast<uint32_t>(WaitForAnyEvent(static_cast<Event*>(parameter), 1));
}

TEST(ThreadTest, PriorityRaiseSucceedsWhileRunningAndCloseWaitsForTheThread) {
  Event stop = CreateAutoResetEvent();
  ThreadHandle thread = StartThread(WaitOnEvent, &stop);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(RaiseThreadPriority(thread));
  SetEvent(stop);
  CloseThreadHandle(thread);  // joins: the event may be closed right after
  CloseEvent(stop);
}

TEST(CriticalSectionTest, ExcludesOtherThreads) {
  CriticalSection* lock = CreateCriticalSection();
  long counter = 0;  // plain on purpose: only the lock orders the updates
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      EnterCriticalSection(lock);
      ++counter;
      LeaveCriticalSection(lock);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(lock);
  EXPECT_EQ(lock, nullptr);
}

}  // namespace
}  // namespace platform
