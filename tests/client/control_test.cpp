// The mixer's control messages against the link state and the status window's fields.
#include <arpa/inet.h>
#include <gtest/gtest.h>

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
    client::Talking = 0;
    client::SetMixerLink("0.0.0.0", 0);
    window_ = layer_.CreateModeless(
        client::kMainDialog,
        [](platform::ui::Dialog&, const platform::ui::Message&) { return false; });
  }

  void Receive(const Bytes& bytes, const char* from = "10.1.1.5", int count = -2) {
    auto record = std::make_unique<net::ClientDatagram>();
    std::memset(record.get(), 0, sizeof *record);
    record->sender.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &record->sender.sin_addr);
    std::copy(bytes.begin(), bytes.end(), record->data);
    record->count = count == -2 ? static_cast<int32_t>(bytes.size()) : count;
    client::HandleControlMessage(*record, window_);
  }

  std::string Fields() const {
    return window_->Text(client::kStatusField) + " | " + window_->Text(client::kPortField) + " | " +
           window_->Text(client::kAddressField);
  }
  std::string Link() const {
    const auto link = client::GetMixerLink();
    return std::string(link.address.data()) + ":" + std::to_string(link.audioPort) +
           (client::Talking ? " talking" : "");
  }

  platform::ui::HeadlessLayer layer_{client::ClientResources(), nullptr, nullptr};
  platform::ui::Dialog* window_ = nullptr;
};

const Bytes kWelcome40051 = {1, 1, 0x73, 0x9C, 0, 0, 0};

TEST_F(ControlMessages, WelcomeShowsTheSenderAndPortButDoesNotStartTalking) {
  EXPECT_EQ(Fields(), "Ready. | 0 | 0.0.0.0");
  Receive(kWelcome40051);
  EXPECT_EQ(Fields(), "Ready. | 40051 | 10.1.1.5");
  EXPECT_EQ(Link(), "10.1.1.5:40051");

  Receive({1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0});
  EXPECT_EQ(window_->Text(client::kPortField), "-1");
  Receive({1, 1, 0x74, 0x9C}, "10.1.1.9");  // cut short: the missing port bytes read as 0
  EXPECT_EQ(Link(), "10.1.1.9:40052");
}

TEST_F(ControlMessages, TalkStateFollowsTheMessagesInOrder) {
  struct Step {
    Bytes message;
    std::string fields;
    std::string link;
  };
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
  Receive({0, 0}, "10.1.1.5", -1);  // a failed receive
  EXPECT_EQ(Link(), "10.1.1.5:40051");
}

}  // namespace
