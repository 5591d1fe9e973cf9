// The client's settings through the INI file that holds them on Linux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "client/shell/settings.h"
#include "platform/settings/settings_ini.h"

namespace {

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / "kestrune_ini";
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(IniFile, DefaultsThenSaveRoundTripThroughTheFile) {
  const std::string path = (dir_ / "Kestrune" / "client.ini").string();
  auto store = platform::settings::MakeIniStore(path);
  EXPECT_EQ(client::LoadSettings(*store), -1);
  client::WriteDefaultSettings(*store);
  ASSERT_TRUE(std::filesystem::exists(path));
  client::JitterBufferSize = 7;
  EXPECT_EQ(client::LoadSettings(*store), 0);
  EXPECT_EQ(client::JitterBufferSize, 0);
  EXPECT_EQ(client::AutoSelect, -1);

  client::JitterBufferSize = 5;
  client::AutoSelect = 0;
  client::SaveSettings(*store);
  auto reopened = platform::settings::MakeIniStore(path);
  client::JitterBufferSize = 0;
  EXPECT_EQ(client::LoadSettings(*reopened), 0);
  EXPECT_EQ(client::JitterBufferSize, 5);
  EXPECT_EQ(client::AutoSelect, 0);

  // Texts a person typed into the file read as the store's own texts would.
  std::ofstream(path) << "[Settings]\nJitterBufferSize=2x\nAutoSelect=abc\nClanServer=\n";
  EXPECT_EQ(client::LoadSettings(*reopened), 0);
  EXPECT_EQ(client::JitterBufferSize, 2);
  EXPECT_EQ(client::AutoSelect, 0);
}

// Device names come from the sound system and carry commas, quotes, brackets and letters beyond
// ASCII; each must read back from the file exactly as it was chosen.
TEST_F(IniFile, RememberedDeviceNamesReadBackExactly) {
  const std::string path = (dir_ / "Kestrune" / "client.ini").string();
  for (const std::string name :
       {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "a, b,c", "\"Quoted\" ; not a comment",
        "Mikrofon (Büro) #2", "  spaced  ", "back\\slash=equals", "[Settings]", ""}) {
    auto store = platform::settings::MakeIniStore(path);
    client::RememberDevices(*store, name, "Playback " + name);
    auto reopened = platform::settings::MakeIniStore(path);
    const client::RememberedDevices read = client::ReadRememberedDevices(*reopened);
    EXPECT_EQ(read.capture, name);
    EXPECT_EQ(read.playback, "Playback " + name);
  }
  // The settings beside them are untouched by the names and the other way round.
  auto store = platform::settings::MakeIniStore(path);
  client::WriteDefaultSettings(*store);
  EXPECT_EQ(client::LoadSettings(*store), 0);
  EXPECT_EQ(client::AutoSelect, -1);
  EXPECT_EQ(client::ReadRememberedDevices(*store).playback, "Playback ");
}

TEST_F(IniFile, AFileThatCannotBeUsedFailsQuietly) {
  // A folder where the file should be: it can be neither read as settings nor written.
  std::filesystem::create_directories(dir_ / "client.ini");
  auto store = platform::settings::MakeIniStore((dir_ / "client.ini").string());
  client::JitterBufferSize = 4;
  EXPECT_EQ(client::LoadSettings(*store), -1);
  EXPECT_FALSE(client::WriteDefaultSettings(*store));
  client::SaveSettings(*store);
  EXPECT_EQ(client::JitterBufferSize, 4);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "client.ini"));
}

TEST(IniPath, FollowsTheConfigFolder) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/kestrune-xdg", 1);
  EXPECT_EQ(platform::settings::FindDefaultIniPath(), "/tmp/kestrune-xdg/Kestrune/client.ini");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/player", 1);
  EXPECT_EQ(platform::settings::FindDefaultIniPath(), "/home/player/.config/Kestrune/client.ini");
}

// A place the file cannot be made: the store says why, in the system's words, naming the file.
TEST_F(IniFile, AFolderThatCannotBeMadeIsDescribed) {
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::function<void()> spoil;
    std::string reason;
  } const cases[] = {
      {"a file where the folder should be", dir_ / "Kestrune" / "client.ini",
       [this] {
         std::filesystem::create_directories(dir_);
         std::ofstream(dir_ / "Kestrune") << "not a folder";
       },
       "Not a directory"},
      {"a folder where the file should be", dir_ / "client.ini",
       [this] { std::filesystem::create_directories(dir_ / "client.ini"); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    c.spoil();
    auto store = platform::settings::MakeIniStore(c.path.string());
    EXPECT_EQ(store->DescribeFailure(), "");
    EXPECT_FALSE(client::WriteDefaultSettings(*store));
    EXPECT_EQ(store->DescribeFailure(), c.path.string() + ": " + c.reason);
  }
}

}  // namespace
