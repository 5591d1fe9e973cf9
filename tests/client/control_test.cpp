// The mixer's control messages against the link state and the status window's fields.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/control.h"
#include "client/shell/link.h"
#include "platform/ui/headless/ui_headless.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ControlMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    client::TrustedMixerAddress.reset();
    client::Talking = 0;
    client::SetMixerLink("0.0.0.0", 0);
    window_ = layer_.CreateModeless(
        client::kMainDialog,
        [](platform::ui::Dialog&, const platform::ui::Message&) { return false; });
  }

  // The record is zeroed first, so any byte past those given reads as 0. A count of -2 means the
  // byte count; any other value, such as -1, is passed through as given.
  void Receive(const Bytes& bytes, const char* from = "10.1.1.5", int count = -2) {
    auto record = std::make_unique<net::ClientDatagram>();
    std::memset(record.get(), 0, sizeof *record);
    record->sender.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &record->sender.sin_addr);
    std::copy(bytes.begin(), bytes.end(), record->data);
    record->count = count == -2 ? static_cast<int32_t>(bytes.size()) : count;
    client::HandleControlMessage(*record, window_);
  }

  // Clears the address some tests set, so it cannot leak into other tests.
  void TearDown() override { client::TrustedMixerAddress.reset(); }

  // One string holds the status, port and address fields, so a single comparison checks all three.
  std::string Fields() const {
    return window_->Text(client::kStatusField) + " | " + window_->Text(client::kPortField) + " | " +
           window_->Text(client::kAddressField);
  }
  // Adds " talking" while Talking is non-zero, so one string shows both the link and the talk
  // state.
  std::string Link() const {
    const auto link = client::GetMixerLink();
    return std::string(link.address.data()) + ":" + std::to_string(link.audioPort) +
           (client::Talking ? " talking" : "");
  }

  platform::ui::HeadlessLayer layer_{client::ClientResources(), nullptr, nullptr};
  platform::ui::Dialog* window_ = nullptr;
};

// Sets the port field to 40051, as the tests below expect.
const Bytes kWelcome40051 = {1, 1, 0x73, 0x9C, 0, 0, 0};

TEST_F(ControlMessages, WelcomeShowsTheSenderAndPortButDoesNotStartTalking) {
  EXPECT_EQ(Fields(), "Ready. | 0 | 0.0.0.0");
  Receive(kWelcome40051);
  EXPECT_EQ(Fields(), "Ready. | 40051 | 10.1.1.5");
  EXPECT_EQ(Link(), "10.1.1.5:40051");

  // Four 0xFF port bytes show as -1, so the port is kept and shown as a signed value.
  Receive({1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0});
  EXPECT_EQ(window_->Text(client::kPortField), "-1");
  Receive({1, 1, 0x74, 0x9C}, "10.1.1.9");  // cut short: the missing port bytes read as 0
  // A new sender replaces the link's address, and the port comes from the two bytes given, 40052,
  // one above the first welcome.
  EXPECT_EQ(Link(), "10.1.1.9:40052");
}

TEST_F(ControlMessages, TalkStateFollowsTheMessagesInOrder) {
  struct Step {
    Bytes message;
    std::string fields;
    std::string link;
  };
  // The steps share one fixture, so each expectation depends on those above: the welcome at step 3
  // keeps talking on, while the welcome after "Quit." links again without talking.
  const std::vector<Step> steps = {
      {{1, 3}, "Ready. | 0 | 0.0.0.0", "0.0.0.0:0"},              // talk off without talk on
      {{1, 2}, "Recording. | 0 | 0.0.0.0", "0.0.0.0:0 talking"},  // talk on before a welcome
      {{1, 2}, "Recording. | 0 | 0.0.0.0", "0.0.0.0:0 talking"},  // twice is once
      {kWelcome40051, "Ready. | 40051 | 10.1.1.5", "10.1.1.5:40051 talking"},
      {{1, 153}, "Quit. | 0 | 0.0.0.0", "0.0.0.0:0"},
      {kWelcome40051, "Ready. | 40051 | 10.1.1.5", "10.1.1.5:40051"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    Receive(steps[i].message);
    EXPECT_EQ(Fields(), steps[i].fields) << "step " << i;
    EXPECT_EQ(Link(), steps[i].link) << "step " << i;
  }
}

TEST_F(ControlMessages, OtherDatagramsChangeNothing) {
  Receive(kWelcome40051);
  // Each of these must leave the fields and link exactly as the welcome set them.
  const std::vector<Bytes> ignored = {
      {2},                 // the type without the marker
      {2, 0, 0, 0, 0},     // a game server's talk on, unmarked
      {1, 5, 0x53, 0x9C},  // voice on the control port
      {1, 4},
      {1},
      {},
  };
  for (const auto& bytes : ignored) {
    Receive(bytes);
    EXPECT_EQ(Fields(), "Ready. | 40051 | 10.1.1.5");
    EXPECT_EQ(Link(), "10.1.1.5:40051");
  }
  // Even with bytes in the buffer, a count of -1 changes nothing.
  Receive({0, 0}, "10.1.1.5", -1);  // a failed receive
  EXPECT_EQ(Link(), "10.1.1.5:40051");
}

// The mixer is 127.0.0.5; 127.0.0.9 is a stranger. Each row starts from a client linked to the
// mixer and talking, so a message that is taken shows in the fields and the link.
TEST_F(ControlMessages, TrustedMixerAloneIsHeard) {
  struct Row {
    bool trusting;
    const char* from;
    Bytes message;
    std::string fields;
    std::string link;
  };
  const std::string linked = "Recording. | 40051 | 127.0.0.5";
  const std::vector<Row> rows = {
      {true, "127.0.0.9", kWelcome40051, linked, "127.0.0.5:40051 talking"},
      {true, "127.0.0.9", {1, 3}, linked, "127.0.0.5:40051 talking"},
      {true, "127.0.0.9", {1, 153}, linked, "127.0.0.5:40051 talking"},
      {true, "127.0.0.5", {1, 3}, "Ready. | 40051 | 127.0.0.5", "127.0.0.5:40051"},
      {true, "127.0.0.5", {1, 153}, "Quit. | 0 | 0.0.0.0", "0.0.0.0:0"},
      {false, "127.0.0.9", kWelcome40051, "Ready. | 40051 | 127.0.0.9", "127.0.0.9:40051 talking"},
      {false, "127.0.0.9", {1, 153}, "Quit. | 0 | 0.0.0.0", "0.0.0.0:0"},
  };
  in_addr mixer{};
  ASSERT_EQ(::inet_pton(AF_INET, "127.0.0.5", &mixer), 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Reset first, or a trusting row's address would be in force during the next row's setup.
    client::TrustedMixerAddress.reset();
    Receive(kWelcome40051, "127.0.0.5");
    Receive({1, 2}, "127.0.0.5");
    ASSERT_EQ(Fields(), linked);
    if (rows[i].trusting) client::TrustedMixerAddress = mixer;
    Receive(rows[i].message, rows[i].from);
    EXPECT_EQ(Fields(), rows[i].fields) << "row " << i;
    EXPECT_EQ(Link(), rows[i].link) << "row " << i;
  }
}

// The same over a real socket, so the sender is the one the system reports: a welcome sent from
// 127.0.0.9 is dropped, the one from the trusted 127.0.0.5 is taken.
TEST_F(ControlMessages, TrustComparesTheAddressTheDatagramCameFrom) {
  // Binding to port 0 lets the system pick a free port, which getsockname then reads back into
  // local.
  const int listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length), 0);
  in_addr mixer{};
  ::inet_pton(AF_INET, "127.0.0.5", &mixer);
  client::TrustedMixerAddress = mixer;
  for (const char* from : {"127.0.0.9", "127.0.0.5"}) {
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    // Binding each sender to its own loopback address makes the system report that address as the
    // datagram's source.
    ASSERT_EQ(::bind(sender, reinterpret_cast<sockaddr*>(&source), sizeof source), 0) << from;
    ::sendto(sender, kWelcome40051.data(), kWelcome40051.size(), 0,
             reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::close(sender);
    pollfd p{listener, POLLIN, 0};
    // Waits at most two seconds, so a lost datagram fails the test instead of hanging it.
    ASSERT_EQ(::poll(&p, 1, 2000), 1) << from;
    client::HandleControlDatagram(listener, window_);
    EXPECT_EQ(Link(), std::string(from) == "127.0.0.5" ? "127.0.0.5:40051" : "0.0.0.0:0") << from;
  }
  ::close(listener);
}

}  // namespace
