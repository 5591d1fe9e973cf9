// The settings: stored texts to numbers, loading and the defaults, the Settings dialog.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/shell/settings.h"
#include "platform/ui/headless/ui_headless.h"

namespace {

using platform::settings::MemoryStore;
using platform::ui::Dialog;
using platform::ui::Event;
using platform::ui::Message;

TEST(NumberFromText, ReadsLeadingDecimalDigits) {
  struct Row {
    std::string stored;
    int32_t number;
  };
  for (const Row& r :
       {Row{"3", 3}, Row{"2x", 2}, Row{"abc", 0}, Row{"", 0}, Row{"  -1", -1}, Row{"+5", 5},
        Row{"-", 0}, Row{"99999999999", 2147483647}, Row{"-99999999999", -2147483647 - 1}}) {
    EXPECT_EQ(client::NumberFromText(r.stored.data(), static_cast<uint32_t>(r.stored.size())),
              r.number)
        << "'" << r.stored << "'";
  }
  // Only the bytes the store returned count: no NUL is needed after them.
  const char noNul[] = {'4', '2', '7'};
  EXPECT_EQ(client::NumberFromText(noNul, 2), 42);
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    client::JitterBufferSize = 0;
    client::AutoSelect = 0;
  }

  // Runs the Settings dialog; choose (when given) acts as the user before OK or Cancel.
  int RunDialog(std::function<void(Dialog&)> choose, int button = platform::ui::kIdOk) {
    auto proc = client::SettingsDialogProc(store_);
    return layer_.RunModal(client::kSettingsDialog, nullptr, [&](Dialog& d, const Message& m) {
      if (m.event == Event::kCommand && m.id == platform::ui::kIdOk &&
          button != platform::ui::kIdOk)
        return proc(d, {Event::kCommand, button});
      const bool handled = proc(d, m);
      if (m.event == Event::kInit) {
        opened_ = d.ComboSelection(client::kJitterList);
        openedTicked_ = d.IsChecked(client::kAutoSelectBox);
        if (choose) choose(d);
      }
      return handled;
    });
  }

  MemoryStore store_;
  platform::ui::HeadlessLayer layer_{client::ClientResources(), nullptr, nullptr};
  int opened_ = -1;
  bool openedTicked_ = false;
};

TEST_F(Settings, FirstStartUsesWhatWasReadThenStoresTheDefaults) {
  EXPECT_EQ(client::LoadSettings(store_), -1);  // no key at all
  client::WriteDefaultSettings(store_);
  EXPECT_EQ(store_.values,
            (std::map<std::string, std::string>{
                {"AutoSelect", "-1"}, {"JitterBufferSize", "0"}, {"ClanServer", "0.0.0.0"}}));
  EXPECT_EQ(client::AutoSelect, 0);  // the defaults take effect at the next start

  // ClanServer missing while the other two exist: this run uses them, then the defaults replace
  // them.
  store_.values = {{"AutoSelect", "0"}, {"JitterBufferSize", "4"}};
  EXPECT_EQ(client::LoadSettings(store_), -1);
  EXPECT_EQ(client::JitterBufferSize, 4);
  client::WriteDefaultSettings(store_);
  EXPECT_EQ(client::LoadSettings(store_), 0);
  EXPECT_EQ(client::JitterBufferSize, 0);
  EXPECT_EQ(client::AutoSelect, -1);
}

// TrustedMixer is only ever read: first start, the defaults and the dialog leave it as it was.
TEST_F(Settings, TrustedMixerIsReadAndNeverWritten) {
  EXPECT_EQ(client::ReadTrustedMixer(store_), "");  // no key at all
  client::WriteDefaultSettings(store_);
  EXPECT_EQ(store_.values.count("TrustedMixer"), 0u);
  EXPECT_EQ(client::ReadTrustedMixer(store_), "");

  store_.values["TrustedMixer"] = "mixer.example";
  EXPECT_EQ(client::LoadSettings(store_), 0);
  EXPECT_EQ(client::ReadTrustedMixer(store_), "mixer.example");
  RunDialog(nullptr);
  EXPECT_EQ(store_.values["TrustedMixer"], "mixer.example");
  EXPECT_EQ(store_.values.size(), 4u);

  store_.values["TrustedMixer"] = std::string(1025, 'x');  // too long to read: trusts any sender
  EXPECT_EQ(client::ReadTrustedMixer(store_), "");
}

// The devices chosen in Select Devices are kept by name beside the settings, and the settings'
// own writes leave them alone.
TEST_F(Settings, RememberedDevicesAreKeptByNameBesideTheSettings) {
  EXPECT_EQ(client::ReadRememberedDevices(store_).capture, "");  // no key at all
  client::RememberDevices(store_, "USB Headset: Mic (hw:1,0)", "Default output device");
  EXPECT_TRUE(store_.exists);  // made when missing
  EXPECT_EQ(store_.values["CaptureDevice"], "USB Headset: Mic (hw:1,0)");
  EXPECT_EQ(store_.values["PlaybackDevice"], "Default output device");

  client::WriteDefaultSettings(store_);
  client::SaveSettings(store_);
  RunDialog(nullptr);
  client::RememberedDevices read = client::ReadRememberedDevices(store_);
  EXPECT_EQ(read.capture, "USB Headset: Mic (hw:1,0)");
  EXPECT_EQ(read.playback, "Default output device");

  // A name exactly as long as a value can be read is kept; a longer one is stored empty, so the
  // name chosen before it is not taken instead.
  struct Row {
    std::string name, stored;
  };
  for (const Row& r : {Row{std::string(1024, 'n'), std::string(1024, 'n')},
                       Row{std::string(1025, 'n'), ""}, Row{"", ""}}) {
    client::RememberDevices(store_, r.name, "Speakers");
    EXPECT_EQ(store_.values["CaptureDevice"], r.stored) << r.name.size();
    read = client::ReadRememberedDevices(store_);
    EXPECT_EQ(read.capture, r.stored) << r.name.size();
    EXPECT_EQ(read.playback, "Speakers");
  }

  // A value too long to read (written by hand) is nothing remembered; a store that cannot be
  // written keeps what it had.
  store_.values["PlaybackDevice"] = std::string(1025, 'p');
  EXPECT_EQ(client::ReadRememberedDevices(store_).playback, "");
  store_.writable = false;
  const auto before = store_.values;
  client::RememberDevices(store_, "Other", "Other");
  EXPECT_EQ(store_.values, before);
}

TEST_F(Settings, UnreadableValuesLeaveTheirSettings) {
  store_.exists = true;
  client::JitterBufferSize = 3;
  store_.values = {{"JitterBufferSize", std::string(1025, '1')}, {"ClanServer", ""}};
  EXPECT_EQ(client::LoadSettings(store_), 0);  // an empty ClanServer still marks the settings
  EXPECT_EQ(client::JitterBufferSize, 3);
}

TEST_F(Settings, DialogShowsAndStoresTheChoices) {
  struct Row {
    std::string stored;                   // JitterBufferSize as stored
    std::function<void(Dialog&)> choose;  // what the user does
    int openedAt;                         // list position selected on opening
    std::string saved;                    // JitterBufferSize stored after OK
  };
  const std::vector<Row> rows = {
      {"3", nullptr, 2, "3"},
      {"9", nullptr, 0, "1"},  // no entry carries 9: the first stays selected
      {"2", [](Dialog& d) { d.SelectComboItem(client::kJitterList, 5); }, 1, "0"},  // None
      {"2", [](Dialog& d) { d.SelectComboItem(client::kJitterList, 4); }, 1, "5"},  // 3 Second
  };
  for (const auto& r : rows) {
    store_.exists = true;
    store_.values = {
        {"JitterBufferSize", r.stored}, {"AutoSelect", "-1"}, {"ClanServer", "9.9.9.9"}};
    client::LoadSettings(store_);
    EXPECT_EQ(RunDialog(r.choose), 1);
    EXPECT_EQ(opened_, r.openedAt) << r.stored;
    EXPECT_TRUE(openedTicked_);  // any nonzero AutoSelect ticks the box
    EXPECT_EQ(store_.values,
              (std::map<std::string, std::string>{
                  {"AutoSelect", "1"}, {"JitterBufferSize", r.saved}, {"ClanServer", "0.0.0.0"}}));
  }
}

TEST_F(Settings, CancelChangesNothing) {
  store_.exists = true;
  store_.values = {{"JitterBufferSize", "2"}, {"AutoSelect", "0"}, {"ClanServer", "0.0.0.0"}};
  client::LoadSettings(store_);
  const auto before = store_.values;
  EXPECT_EQ(RunDialog(
                [](Dialog& d) {
                  d.SelectComboItem(client::kJitterList, 5);
                  d.SetChecked(client::kAutoSelectBox, true);
                },
                platform::ui::kIdCancel),
            0);
  EXPECT_EQ(store_.values, before);
  EXPECT_EQ(client::JitterBufferSize, 2);
  EXPECT_EQ(client::AutoSelect, 0);
}

TEST_F(Settings, UnwritableStoreKeepsTheNewValuesInMemory) {
  store_.writable = false;
  RunDialog([](Dialog& d) { d.SelectComboItem(client::kJitterList, 2); });
  EXPECT_TRUE(store_.values.empty());
  EXPECT_EQ(client::JitterBufferSize, 3);
}

}  // namespace
