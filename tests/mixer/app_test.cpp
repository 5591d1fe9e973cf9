// The mixer's start-up and shutdown in this process, with a scripted window: what is left open
// or running after RunMixer returns.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>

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
    pollfd p{controlSocket, POLLIN, 0};
    ::poll(&p, 1, 50);
    return !closed.load();
  }
  std::atomic<bool> closed{false};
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
}

}  // namespace
