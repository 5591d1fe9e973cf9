// The mixer's start-up and shutdown in this process, with a scripted window: what is left open
// or running after RunMixer returns.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "mixer/control.h"
#include "mixer/mixer_app.h"
#include "net/endpoint.h"
#include "tests/mixer/mixer_support.h"
#include "tests/support/process.h"

namespace {

using mixertest::Bytes;
using mixertest::Listener;
using mixertest::SendTo;

class ScriptedWindow : public mixer::WindowHost {
 public:
  explicit ScriptedWindow(bool creatable) : creatable_(creatable) {}
  bool CreateMainWindow() override { return creatable_; }
  void InvalidateMainWindow() override { ++invalidated; }
  bool WaitMessage(int controlSocket) override {
    waiting = true;
    while (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pollfd p{controlSocket, POLLIN, 0};
    ::poll(&p, 1, 50);
    return !closed.load();
  }
  std::atomic<bool> closed{false};
  // While held, the mixer's main thread waits here and takes no control message.
  std::atomic<bool> held{false};
  std::atomic<bool> waiting{false};
  std::atomic<int> invalidated{0};

 private:
  bool creatable_;
};

// True when port can be bound again, that is the mixer no longer holds it.
bool PortFree(uint16_t port) {
  const int s = net::BindUdpPort(port);
  net::CloseSocket(s);
  return s >= 0;
}

TEST(MixerApp, WithoutAWindowEndsWithZeroAndHoldsNothing) {
  Listener gameServer("127.0.0.1", 40030);
  ScriptedWindow window(false);
  EXPECT_EQ(mixer::RunMixer(window), 0);
  EXPECT_TRUE(PortFree(40050));
  EXPECT_TRUE(gameServer.Quiet());
}

TEST(MixerApp, ShutdownNotifiesTheGameServerAndReleasesEveryPort) {
  mixertest::LogCapture log;
  Listener gameServer("127.0.0.1", 40030);
  Listener audio("127.0.0.1", 40039);
  ScriptedWindow window(true);
  auto run = std::async(std::launch::async, [&] { return mixer::RunMixer(window); });

  ASSERT_TRUE(testsupport::WaitForUdpPort(40050));
  SendTo(40050, {153});
  ASSERT_EQ(gameServer.Take(10000), Bytes({1, 153}));
  for (int slot : {0, 1}) {
    SendTo(40050, mixertest::JoinMessage("127.0.0.1", slot));
    EXPECT_EQ(gameServer.Take(), Bytes({1, 0}));
  }
  // The mixing thread is running: a chunk comes back to both players.
  SendTo(40051, {1, 5, 0x12, 0x34, 0x56, 0x78, 0x9A});
  EXPECT_TRUE(audio.Take());
  EXPECT_TRUE(audio.Take());

  window.closed = true;
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  EXPECT_EQ(gameServer.Take(), Bytes({1, 152}));
  EXPECT_EQ(window.invalidated, 1);
  for (uint16_t port : {40050, 40051, 40052}) EXPECT_TRUE(PortFree(port)) << port;
  EXPECT_EQ(log.Take().find("dropped"), std::string::npos) << "nothing was dropped";
}

// Control messages that find the control socket full while the main thread is held up are
// dropped by the system, and the mixer says how many at shutdown.
TEST(MixerApp, ShutdownTellsWhatTheSystemDropped) {
  mixertest::LogCapture log;
  Listener gameServer("127.0.0.1", 40030);
  ScriptedWindow window(true);
  window.held = true;
  auto run = std::async(std::launch::async, [&] { return mixer::RunMixer(window); });
  ASSERT_TRUE(testsupport::WaitForUdpPort(40050));
  while (!window.waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Of a type the mixer ignores, each as long as the longest message.
  const Bytes ignored(net::kFieldSpan, 200);
  const int sent = 4 * mixer::kQueuedControlMessages;
  for (int i = 0; i < sent; ++i) SendTo(40050, ignored);
  window.held = false;
  window.closed = true;
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);

  const std::string lines = log.Take();
  const auto at = lines.find("Datagrams dropped by the system: ");
  ASSERT_NE(at, std::string::npos) << lines;
  long long arriving = -1;
  long long leaving = -1;
  ASSERT_EQ(std::sscanf(lines.c_str() + at,
                        "Datagrams dropped by the system: %lld arriving, %lld leaving.", &arriving,
                        &leaving),
            2);
  EXPECT_GT(arriving, 0);
  EXPECT_LE(arriving, sent - mixer::kQueuedControlMessages) << "room for fewer than promised";
  EXPECT_EQ(leaving, 0);
}

}  // namespace
