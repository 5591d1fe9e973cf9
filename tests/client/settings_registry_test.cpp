// The client's settings over the Windows registry store: the defaults written when the marker
// value is missing, the stored texts read back, and the saved ones as the registry holds them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/shell/settings.h"
#include "platform/settings/settings_registry.h"

namespace {

using platform::settings::kRegistryKey;

// The value's type and bytes as the registry holds them; "<none>" when it is missing.
std::string Stored(const char* name, DWORD* type = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return "<none>";
  std::vector<BYTE> bytes(4096);
  DWORD size = static_cast<DWORD>(bytes.size());
  DWORD kind = REG_NONE;
  const LONG result = RegQueryValueExA(key, name, nullptr, &kind, bytes.data(), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return "<none>";
  if (type != nullptr) *type = kind;
  return std::string(bytes.begin(), bytes.begin() + size);
}

void Store(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}
// Exactly the text's bytes: a byte other than NUL after them keeps the registry from adding one.
void StoreText(const char* name, const std::string& text) {
  const std::string guarded = text + '.';
  Store(name, REG_SZ, guarded.data(), static_cast<DWORD>(text.size()));
}

class RegistrySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    const LONG result = RegDeleteTreeA(HKEY_CURRENT_USER, kRegistryKey);
    ASSERT_TRUE(result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) << result;
    client::JitterBufferSize = 0;
    client::AutoSelect = 0;
  }

  void ExpectDefaultsStored() {
    for (const auto& [name, text] :
         {std::pair{"AutoSelect", "-1"}, std::pair{"JitterBufferSize", "0"},
          std::pair{"ClanServer", "0.0.0.0"}}) {
      DWORD type = REG_NONE;
      EXPECT_EQ(Stored(name, &type), text) << name;
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << name;
    }
  }

  std::unique_ptr<platform::settings::Store> store_ = platform::settings::MakeRegistryStore();
};

TEST_F(RegistrySettings, FirstStartWritesTheDefaultsForTheNextOne) {
  EXPECT_NE(client::LoadSettings(*store_), 0);
  client::WriteDefaultSettings(*store_);
  ExpectDefaultsStored();
  // This run keeps what it loaded: nothing, so devices are asked for.
  EXPECT_EQ(client::AutoSelect, 0);
  EXPECT_EQ(client::JitterBufferSize, 0);

  EXPECT_EQ(client::LoadSettings(*store_), 0);
  EXPECT_EQ(client::AutoSelect, -1);
  EXPECT_EQ(client::JitterBufferSize, 0);
}

TEST_F(RegistrySettings, MissingMarkerKeepsTheValuesReadButStoresTheDefaults) {
  StoreText("JitterBufferSize", "3");
  StoreText("AutoSelect", "1");
  EXPECT_NE(client::LoadSettings(*store_), 0);
  EXPECT_EQ(client::JitterBufferSize, 3);
  EXPECT_EQ(client::AutoSelect, 1);
  client::WriteDefaultSettings(*store_);
  ExpectDefaultsStored();
  EXPECT_EQ(client::JitterBufferSize, 3);
}

TEST_F(RegistrySettings, StoredTextsBecomeNumbersOrLeaveTheSettingAlone) {
  struct Row {
    std::string stored;
    int32_t jitter;
  };
  const std::vector<Row> rows = {
      {"4", 4},
      {"  -2 slots", -2},
      {"", 0},
      {"x", 0},
      {std::string(1024, '1'), 2147483647},
      {std::string(1025, '1'), 7},  // longer than the buffer: unchanged
  };
  for (const Row& r : rows) {
    StoreText("JitterBufferSize", r.stored);
    StoreText("ClanServer", "0.0.0.0");
    client::JitterBufferSize = 7;
    EXPECT_EQ(client::LoadSettings(*store_), 0);
    EXPECT_EQ(client::JitterBufferSize, r.jitter) << r.stored.substr(0, 16);
  }
  // A number stored by someone else reads as its bytes, which hold no digits.
  const DWORD three = 3;
  Store("JitterBufferSize", REG_DWORD, &three, sizeof three);
  client::JitterBufferSize = 7;
  EXPECT_EQ(client::LoadSettings(*store_), 0);
  EXPECT_EQ(client::JitterBufferSize, 0);
}

TEST_F(RegistrySettings, SaveWritesMemoryAndCreatesTheKeyWhenMissing) {
  client::JitterBufferSize = 5;
  client::AutoSelect = 1;
  client::SaveSettings(*store_);
  EXPECT_EQ(Stored("AutoSelect"), "1");
  EXPECT_EQ(Stored("JitterBufferSize"), "5");
  EXPECT_EQ(Stored("ClanServer"), "0.0.0.0");

  StoreText("ClanServer", "10.1.2.3");
  client::AutoSelect = -1;
  client::SaveSettings(*store_);
  EXPECT_EQ(Stored("AutoSelect"), "-1");
  EXPECT_EQ(Stored("ClanServer"), "0.0.0.0");
}

// The devices chosen in Select Devices are REG_SZ texts beside the settings, exactly their names'
// bytes (no NUL counted), made with the key when it is missing and read back whole.
TEST_F(RegistrySettings, RememberedDevicesAreTextsBesideTheSettings) {
  EXPECT_EQ(client::ReadRememberedDevices(*store_).capture, "");
  const std::vector<std::string> names = {"Microphone (USB Audio Device)",
                                          "Lautsprecher (Realtek, B\xc3\xbcro)",
                                          std::string(1024, 'n'), ""};
  for (const std::string& name : names) {
    client::RememberDevices(*store_, name, "Speakers");
    DWORD type = REG_NONE;
    EXPECT_EQ(Stored("CaptureDevice", &type), name);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    const client::RememberedDevices read = client::ReadRememberedDevices(*store_);
    EXPECT_EQ(read.capture, name);
    EXPECT_EQ(read.playback, "Speakers");
  }
  // The settings' own writes leave them alone.
  client::SaveSettings(*store_);
  EXPECT_EQ(Stored("PlaybackDevice"), "Speakers");
}

}  // namespace
