// Waiting on several sockets at once and waking such a wait, over loopback. Binds the mixer's
// player ports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "net/endpoint.h"
#include "net/socket_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// A socket on one of the mixer's ports, and a way to send it one byte.
struct Receiver {
  net::Socket socket;
  uint16_t port;
  explicit Receiver(uint16_t p) : socket(net::BindUdpPort(p)), port(p) {}
  void Poke() const {
    const uint8_t byte = 7;
    net::SendDatagram("127.0.0.1", port, &byte, 1);
  }
};

TEST(SocketWait, ReturnsWhenAnyListedSocketIsReadable) {
  Receiver a(net::GetPlayerPort(0)), b(net::GetPlayerPort(1));
  ASSERT_TRUE(a.socket.IsOpen());
  ASSERT_TRUE(b.socket.IsOpen());
  const net::SocketHandle both[] = {net::kNoSocket, a.socket.Get(), b.socket.Get()};
  EXPECT_FALSE(net::WaitForReadable(both, 0));
  b.Poke();
  EXPECT_TRUE(net::WaitForReadable(both, 5000));
  EXPECT_TRUE(net::IsReadable(b.socket.Get()));
  EXPECT_FALSE(net::IsReadable(a.socket.Get()));
}

TEST(SocketWait, TimesOutWithNothingToRead) {
  Receiver a(net::GetPlayerPort(0));
  const net::SocketHandle one[] = {a.socket.Get()};
  const auto start = Clock::now();
  EXPECT_FALSE(net::WaitForReadable(one, 100));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
  const net::SocketHandle none[] = {net::kNoSocket};
  EXPECT_FALSE(net::WaitForReadable(none, 10));
}

// A ring from another thread ends a wait with no time limit; Take reports it once and empties it.
TEST(SocketWait, WakeUpEndsAWaitFromAnotherThread) {
  net::WakeUp wake;
  ASSERT_NE(wake.Handle(), net::kNoSocket);
  EXPECT_FALSE(wake.Take());
  Receiver a(net::GetPlayerPort(0));
  const net::SocketHandle watched[] = {wake.Handle(), a.socket.Get()};
  std::atomic<bool> returned{false};
  std::thread waiter([&] { returned = net::WaitForReadable(watched, -1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  wake.Ring();
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(wake.Take());
  EXPECT_FALSE(wake.Take());
  EXPECT_FALSE(net::WaitForReadable(watched, 0));
  wake.Ring();
  wake.Ring();
  EXPECT_TRUE(net::WaitForReadable(watched, 0));
  EXPECT_TRUE(wake.Take());
  EXPECT_FALSE(net::WaitForReadable(watched, 0));
}

}  // namespace
