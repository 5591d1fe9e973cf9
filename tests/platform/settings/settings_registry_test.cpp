// The registry store: where its key lives, texts stored as REG_SZ without a NUL and read back
// byte for byte, and what it does with values it did not write itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/settings/settings_registry.h"

namespace {

using platform::settings::Access;
using platform::settings::kRegistryKey;
using platform::settings::kValueBufferSize;
using platform::settings::MakeRegistryStore;
using platform::settings::Store;

// The store's value as a string, or "<none>" when the query fails.
std::string Read(Store& store, const std::string& name) {
  // A value exactly kValueBufferSize long fits, since texts are stored without a NUL. On success
  // Query sets size to the bytes written.
  uint8_t buffer[kValueBufferSize];
  uint32_t size = 0;
  if (!store.Query(name, buffer, size)) return "<none>";
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

// The value as the registry itself holds it, past the store.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};
bool ReadRaw(const char* name, RawValue& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD size = 0;
  // The first query has no buffer and only learns the type and byte size. The second fills the
  // vector, which is then cut to the size actually returned.
  LONG result = RegQueryValueExA(key, name, nullptr, &value.type, nullptr, &size);
  if (result == ERROR_SUCCESS) {
    value.bytes.resize(size);
    result = RegQueryValueExA(key, name, nullptr, &value.type, value.bytes.data(), &size);
    value.bytes.resize(size);
  }
  RegCloseKey(key);
  // This is false when the key or the value is missing, or when the second query fails.
  return result == ERROR_SUCCESS;
}

void WriteRaw(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  // RegCreateKeyExA makes the key when it is missing. An ASSERT in a void helper only returns from
  // the helper, so the case keeps running.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class RegistryStore : public ::testing::Test {
 protected:
  // Each case starts with no key; the Wine prefix is the run's own.
  void SetUp() override {
    // RegDeleteTreeA removes the key with any subkeys. A key that is already absent counts as a
    // clean start.
    const LONG result = RegDeleteTreeA(HKEY_CURRENT_USER, kRegistryKey);
    ASSERT_TRUE(result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) << result;
  }

  // gtest builds a new fixture for each case, so every case gets its own store.
  std::unique_ptr<Store> store_ = MakeRegistryStore();
};

TEST_F(RegistryStore, MissingKeyOpensForNeitherAndNothingIsReadOrWritten) {
  EXPECT_FALSE(store_->Open(Access::kRead));
  // The failure text names the full key path followed by ": " and the reason.
  EXPECT_NE(store_->DescribeFailure().find("HKEY_CURRENT_USER\\Software\\Kestrune\\Settings: "),
            std::string::npos)
      << store_->DescribeFailure();
  EXPECT_FALSE(store_->Open(Access::kWrite));
  EXPECT_EQ(Read(*store_, "ClanServer"), "<none>");
  EXPECT_FALSE(store_->SetText("ClanServer", "0.0.0.0"));
  RawValue raw;
  // The failed write created nothing, as the raw read past the store confirms.
  EXPECT_FALSE(ReadRaw("ClanServer", raw));
}

TEST_F(RegistryStore, TextsAreStoredWithoutNulAndReadBackExactly) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"AutoSelect", "-1"},        {"JitterBufferSize", "0"},
      {"ClanServer", "0.0.0.0"},   {"Empty", ""},
      {"Blanks", "  7 and more "}, {"Longest", std::string(kValueBufferSize, '9')},
  };
  // Create leaves the store open for writing, as the SetText calls that follow rely on.
  ASSERT_TRUE(store_->Create());
  EXPECT_EQ(store_->DescribeFailure(), "");
  for (const auto& [name, text] : texts) EXPECT_TRUE(store_->SetText(name, text)) << name;
  // The store is closed and reopened for reading, so the values are read from the registry and not
  // from the store's state.
  store_->Close();

  ASSERT_TRUE(store_->Open(Access::kRead));
  for (const auto& [name, text] : texts) {
    EXPECT_EQ(Read(*store_, name), text) << name;
    RawValue raw;
    ASSERT_TRUE(ReadRaw(name.c_str(), raw)) << name;
    EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ)) << name;
    // The empty text is a REG_SZ of zero bytes, and the blanks around "7 and more" are kept.
    EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.end()), text) << name << ": no NUL stored";
  }
  EXPECT_EQ(Read(*store_, "Missing"), "<none>");
}

TEST_F(RegistryStore, AccessFollowsHowTheKeyWasOpened) {
  ASSERT_TRUE(store_->Create());
  ASSERT_TRUE(store_->SetText("AutoSelect", "1"));
  // Opened for writing only: the value cannot be read through it.
  ASSERT_TRUE(store_->Open(Access::kWrite));
  EXPECT_TRUE(store_->SetText("AutoSelect", "0"));
  EXPECT_EQ(Read(*store_, "AutoSelect"), "<none>");
  // Opened for reading only: nothing is written.
  ASSERT_TRUE(store_->Open(Access::kRead));
  EXPECT_FALSE(store_->SetText("AutoSelect", "5"));
  // "0" is the value from the write-only opening, showing that that write landed even though it
  // could not be read back there.
  EXPECT_EQ(Read(*store_, "AutoSelect"), "0");
  store_->Close();
  // Once closed, the store reads nothing.
  EXPECT_EQ(Read(*store_, "AutoSelect"), "<none>");
}

TEST_F(RegistryStore, ForeignValuesReadAsTheirBytesAndOverlongOnesFail) {
  const DWORD number = 3;
  WriteRaw("AsNumber", REG_DWORD, &number, sizeof number);
  const char withNul[] = "12";
  WriteRaw("WithNul", REG_SZ, withNul, sizeof withNul);
  const std::string tooLong(kValueBufferSize + 1, '1');
  WriteRaw("TooLong", REG_SZ, tooLong.data(), static_cast<DWORD>(tooLong.size()));

  ASSERT_TRUE(store_->Open(Access::kRead));
  // A REG_DWORD comes back as its four little-endian bytes, with no type check.
  EXPECT_EQ(Read(*store_, "AsNumber"), std::string("\x03\x00\x00\x00", 4));
  // sizeof withNul counts the NUL, so all 3 stored bytes come back.
  EXPECT_EQ(Read(*store_, "WithNul"), std::string("12\0", 3));
  // One byte over the buffer makes the query fail instead of returning a cut value.
  EXPECT_EQ(Read(*store_, "TooLong"), "<none>");
}

}  // namespace
