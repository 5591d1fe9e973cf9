// The automatic device choice over the machine's real devices: with nothing remembered it takes
// the system's default devices, which the device lists must therefore put first; virtual devices,
// when given, still come before them. Runs beside a private sound server (tests/with-pulse).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/audio/capture.h"
#include "client/audio/device_setup.h"
#include "client/audio/sound_library.h"
#include "client/shell/settings.h"
#include "client/shell/shell.h"
#include "client/shell/startup.h"
#include "media/wav_file.h"
#include "platform/sound/sound_portaudio.h"
#include "platform/sound/sound_testing.h"
#include "platform/sound/sound_virtual.h"
#include "platform/ui/headless/ui_headless.h"

namespace {

bool IsDefault(const client::DeviceEntry* entry) {
  return entry != nullptr && std::all_of(entry->identifier.bytes, entry->identifier.bytes + 16,
                                         [](uint8_t b) { return b == 0; });
}

int Count(const client::DeviceEntry* list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

class DefaultDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::UsePortAudioDevices(); }
  void SetUp() override {
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
    client::shell.layer = &layer_;
    client::shell.settings = &store_;
    client::soundLibrary = client::LoadSoundLibrary();
    client::AutoSelect = -1;
  }
  void TearDown() override {
    client::ReleaseCaptureObjects();
    client::ReleasePlaybackObjects();
    client::soundLibrary = nullptr;
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
  }

  std::FILE* errors_ = std::tmpfile();
  platform::ui::HeadlessLayer layer_{client::ClientResources(), nullptr, errors_};
  platform::settings::MemoryStore store_;
};

TEST_F(DefaultDevice, AutoSelectTakesTheSystemDefaultsUnlessVirtualDevicesAreGiven) {
  struct Row {
    const char* name;
    bool virtualMicrophone;  // a --capture-wav device is added
  };
  for (const Row& r : {Row{"RealDevicesOnly", false}, Row{"WithAVirtualMicrophone", true}}) {
    SCOPED_TRACE(r.name);
    client::ForgetDeviceLists();
    platform::RemoveVirtualDevices();
    std::string error;
    const auto wav = std::filesystem::path(::testing::TempDir()) / "kestrune_default_mic.wav";
    if (r.virtualMicrophone) {
      ASSERT_TRUE(media::WriteVoiceWav(wav.string(), std::vector<uint8_t>(4410, 0x90), error));
      ASSERT_TRUE(platform::AddVirtualCaptureDevice(wav.string(), error)) << error;
    }
    ASSERT_TRUE(client::OpenSoundDevices());
    // The default device and at least the server's own one are listed for each direction.
    EXPECT_GE(Count(client::playbackDevices), 2);
    EXPECT_GE(Count(client::captureDevices), r.virtualMicrophone ? 3 : 2);
    EXPECT_EQ(client::chosenPlaybackDevice, client::playbackDevices);
    EXPECT_TRUE(IsDefault(client::chosenPlaybackDevice));
    EXPECT_EQ(client::chosenCaptureDevice, client::captureDevices);
    if (r.virtualMicrophone) {
      EXPECT_NE(client::chosenCaptureDevice->description.find("kestrune_default_mic.wav"),
                std::string::npos);
      EXPECT_TRUE(IsDefault(client::captureDevices->next));
    } else {
      EXPECT_TRUE(IsDefault(client::chosenCaptureDevice));
    }
    // The defaults open: the client comes up on them.
    EXPECT_NE(client::deviceObject, nullptr);
    EXPECT_NE(client::captureBuffer, nullptr);
    client::ReleaseCaptureObjects();
    client::ReleasePlaybackObjects();
  }
}

}  // namespace
