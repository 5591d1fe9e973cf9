// The close requests from the console and the process's priority class, on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "net/socket_wait.h"
#include "platform/os/close_signals.h"
#include "platform/os/close_signals_testing.h"
#include "platform/os/process.h"

namespace platform {
namespace {

bool IsSignalled(const CloseSignals& signals, int ms = 0) {
  const net::SocketHandle watched[] = {signals.fd()};
  return net::WaitForReadable(watched, ms);
}

// Ctrl+C, Ctrl+Break and a close asked for in the program each wake the wait once; a log-off is
// left to the system.
TEST(CloseSignals, ConsoleEventsAndRequestsWakeTheWaitOnce) {
  CloseSignals signals;
  ASSERT_NE(signals.fd(), net::kNoSocket);
  EXPECT_FALSE(IsSignalled(signals));
  EXPECT_FALSE(signals.Take());
  struct Row {
    DWORD event;
    bool handled;
  };
  for (const Row row :
       {Row{CTRL_C_EVENT, true}, Row{CTRL_BREAK_EVENT, true}, Row{CTRL_LOGOFF_EVENT, false}}) {
    EXPECT_EQ(DeliverConsoleEvent(row.event), row.handled) << row.event;
    EXPECT_EQ(IsSignalled(signals), row.handled) << row.event;
    EXPECT_EQ(signals.Take(), row.handled) << row.event;
    EXPECT_FALSE(signals.Take());
    EXPECT_FALSE(IsSignalled(signals));
  }
  std::thread other([&] { signals.Request(); });
  other.join();
  EXPECT_TRUE(IsSignalled(signals, 2000));
  EXPECT_TRUE(signals.Take());
}

// The newest instance takes the events; when it goes, the one before takes them again, and with
// none left the system's own handling is back.
TEST(CloseSignals, NewestInstanceTakesEventsUntilItGoes) {
  auto first = std::make_unique<CloseSignals>();
  {
    CloseSignals second;
    EXPECT_TRUE(DeliverConsoleEvent(CTRL_C_EVENT));
    EXPECT_TRUE(second.Take());
    EXPECT_FALSE(first->Take());
  }
  EXPECT_TRUE(DeliverConsoleEvent(CTRL_BREAK_EVENT));
  EXPECT_TRUE(first->Take());
  first.reset();
  EXPECT_FALSE(DeliverConsoleEvent(CTRL_C_EVENT)) << "nobody left to take it";
}

// Windows ends the program once the handler of a console close returns, so the handler holds on
// until the owner has let its close signals go: the shutdown runs first.
TEST(CloseSignals, ConsoleCloseWaitsForTheOwnerToFinish) {
  auto signals = std::make_unique<CloseSignals>();
  std::atomic<bool> returned{false};
  std::thread system([&] {
    DeliverConsoleEvent(CTRL_CLOSE_EVENT);
    returned = true;
  });
  ASSERT_TRUE(IsSignalled(*signals, 5000));
  EXPECT_TRUE(signals->Take());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load()) << "the handler let the system end the program mid-shutdown";
  signals.reset();
  system.join();
  EXPECT_TRUE(returned.load());
}

TEST(ProcessPriority, RaisedToAHighClassAndRestored) {
  const DWORD before = ::GetPriorityClass(::GetCurrentProcess());
  ASSERT_NE(before, 0u);
  ASSERT_TRUE(RaiseProcessPriority());
  const DWORD raised = ::GetPriorityClass(::GetCurrentProcess());
  EXPECT_TRUE(raised == REALTIME_PRIORITY_CLASS || raised == HIGH_PRIORITY_CLASS) << raised;
  RestoreProcessPriority();
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), before);
  RestoreProcessPriority();  // a second restore changes nothing
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), before);
}

}  // namespace
}  // namespace platform
