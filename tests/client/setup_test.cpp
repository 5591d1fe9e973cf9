// Sound device setup and the start-up around it: device lists, the Select Devices dialog, the
// failure messages of each start-up step, and a whole run from start to Exit. Runs on virtual
// devices only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/audio/capture.h"
#include "client/audio/device_setup.h"
#include "client/audio/playback.h"
#include "client/shell/link.h"
#include "client/shell/settings.h"
#include "client/shell/shell.h"
#include "client/shell/startup.h"
#include "client/shell/window.h"
#include "codec/voice_codec.h"
#include "media/wav_file.h"
#include "platform/sound/sound_testing.h"
#include "platform/sound/sound_virtual.h"
#include "platform/ui/headless/ui_headless.h"

namespace {

using platform::ui::Dialog;
using platform::ui::Event;
using platform::ui::Message;

platform::DeviceId Id(uint8_t b) {
  platform::DeviceId id{};
  id.bytes[0] = b;
  return id;
}

std::vector<std::string> Descriptions(const client::DeviceEntry* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->description);
  return out;
}

TEST(FormatFromCode, UnpacksRateChannelsAndBits) {
  struct Row {
    uint32_t code, rate, channels, bits, align, bytesPerSecond;
  };
  for (const Row& r : {Row{22208, 22050, 2, 8, 2, 44100}, Row{22216, 22050, 2, 16, 4, 88200},
                       Row{8108, 8000, 1, 8, 1, 8000}, Row{44216, 44100, 2, 16, 4, 176400},
                       Row{16108, 11025, 1, 8, 1, 11025}}) {
    platform::WaveFormat f{};
    f.formatTag = 1;
    ASSERT_TRUE(client::FormatFromCode(r.code, &f));
    EXPECT_EQ(f.samplesPerSec, r.rate) << r.code;
    EXPECT_EQ(f.channels, r.channels) << r.code;
    EXPECT_EQ(f.bitsPerSample, r.bits) << r.code;
    EXPECT_EQ(f.blockAlign, r.align) << r.code;
    EXPECT_EQ(f.avgBytesPerSec, r.bytesPerSecond) << r.code;
    EXPECT_EQ(f.formatTag, 1) << r.code;  // left as the caller set it
  }
  EXPECT_FALSE(client::FormatFromCode(22208, nullptr));
}

TEST(ChunkSize, IsAQuarterSecondInWholeFrames) {
  struct Row {
    uint32_t bytesPerSecond;
    uint16_t align;
    uint32_t chunk;
  };
  for (const Row& r : {Row{44100, 2, 11024}, Row{8000, 1, 4096}, Row{11025, 1, 4096},
                       Row{22050, 2, 5512}, Row{176400, 4, 44100}}) {
    platform::WaveFormat f{};
    f.avgBytesPerSec = r.bytesPerSecond;
    f.blockAlign = r.align;
    EXPECT_EQ(client::ChunkSizeFor(f), r.chunk) << r.bytesPerSecond;
  }
}

TEST(NotificationTable, MarksTheLastByteOfEveryChunkThenTheStop) {
  std::array<platform::Event, 18> events{};
  for (uint64_t i = 0; i < 18; ++i) events[i].id = 100 + i;
  const auto table = client::NotificationTable(11024, events);
  EXPECT_EQ(table[0].offset, 11023u);
  EXPECT_EQ(table[1].offset, 22047u);
  EXPECT_EQ(table[15].offset, 176383u);
  EXPECT_EQ(table[15].event.id, 115u);
  EXPECT_EQ(table[16].offset, platform::DSBPN_OFFSETSTOP);
  EXPECT_EQ(table[16].event.id, 116u);
}

class DeviceLists : public ::testing::Test {
 protected:
  void SetUp() override { client::ResetClientForTests(); }
  void TearDown() override { client::ResetClientForTests(); }
};

TEST_F(DeviceLists, LastEnumeratedComesFirstAndNothingIsListedTwice) {
  const auto a = Id(0xA), b = Id(0xB);
  client::AddDeviceEntry(nullptr, "Default", "m", &client::playbackDevices);
  client::AddDeviceEntry(&a, "A", "m", &client::playbackDevices);
  client::AddDeviceEntry(&b, "B", "m", &client::playbackDevices);
  EXPECT_EQ(Descriptions(client::playbackDevices), (std::vector<std::string>{"B", "A", "Default"}));

  // A second enumeration adds nothing; a known identifier is not added under another name, and
  // the all-zero identifier is the default device's.
  const platform::DeviceId zero{};
  client::AddDeviceEntry(&b, "B renamed", "m", &client::playbackDevices);
  client::AddDeviceEntry(&zero, "Default again", "m", &client::playbackDevices);
  client::AddDeviceEntry(nullptr, "Default", "m", &client::playbackDevices);
  EXPECT_EQ(Descriptions(client::playbackDevices), (std::vector<std::string>{"B", "A", "Default"}));
  EXPECT_TRUE(client::DeviceListContains(nullptr, client::playbackDevices));
  const auto c = Id(0xC);
  EXPECT_FALSE(client::DeviceListContains(&c, client::playbackDevices));
}

// The layer a test drives the dialogs through: chooses in the Select Devices dialog as a user
// would, before its default button is pressed.
// Opened before the layer that prints into it.
struct ErrorFile {
  std::FILE* errors_ = std::tmpfile();
};

class ScriptedLayer : private ErrorFile, public platform::ui::HeadlessLayer {
 public:
  ScriptedLayer() : HeadlessLayer(client::ClientResources(), nullptr, errors_) {}
  ~ScriptedLayer() override { std::fclose(errors_); }

  std::function<void(Dialog&)> chooseDevices;  // null: take the default button
  bool cancelDevices = false;
  std::function<void(Dialog*)> onMainWindow;       // runs once the status window exists
  std::function<void()> onFirstWait;               // runs when the message loop first waits
  std::deque<std::function<void()>> onLaterWaits;  // one at each later wait, in order
  bool loopFails = false;                          // the first wait fails, as a broken loop would
  bool choicesWhileRunning = false;  // the desktop trait that gives Sound Card... its action

  platform::ui::DesktopTraits Traits() const override {
    return {.choicesWhileRunning = choicesWhileRunning};
  }

  bool WaitMessage(int& quitCode) override {
    if (onFirstWait) {
      std::exchange(onFirstWait, nullptr)();
    } else if (!onLaterWaits.empty()) {
      auto step = std::move(onLaterWaits.front());
      onLaterWaits.pop_front();
      step();
    }
    if (std::exchange(loopFails, false)) {
      quitCode = platform::ui::kLoopFailed;
      return false;
    }
    return HeadlessLayer::WaitMessage(quitCode);
  }

  int RunModal(int resource, Dialog* owner, platform::ui::DialogProc proc) override {
    if (resource != client::kSelectDevicesDialog || (!chooseDevices && !cancelDevices))
      return HeadlessLayer::RunModal(resource, owner, std::move(proc));
    modalsRun.push_back(resource);
    platform::ui::HeadlessDialog dialog(resource, proc, nullptr);
    dialog.Deliver({Event::kInit});
    if (dialog.ended()) return dialog.result();
    ++devicesShown;
    if (chooseDevices) chooseDevices(dialog);
    dialog.Deliver(
        {Event::kCommand, cancelDevices ? platform::ui::kIdCancel : platform::ui::kIdOk});
    return dialog.result();
  }

  Dialog* CreateModeless(int resource, platform::ui::DialogProc proc) override {
    Dialog* window = HeadlessLayer::CreateModeless(resource, std::move(proc));
    if (onMainWindow) onMainWindow(window);
    return window;
  }

  int devicesShown = 0;  // times the Select Devices dialog was seen

  // The message boxes shown so far, one a line.
  std::string Messages() {
    std::fflush(errors_);
    std::rewind(errors_);
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof line, errors_)) text += line;
    return text;
  }
};

const auto kTemp = std::filesystem::path(::testing::TempDir());

class ClientStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
    std::string error;
    const std::vector<uint8_t> speech(44100, 0x90);
    ASSERT_TRUE(media::WriteVoiceWav((kTemp / "kestrune_in.wav").string(), speech, error));
    ASSERT_TRUE(platform::AddVirtualCaptureDevice((kTemp / "kestrune_in.wav").string(), error))
        << error;
    ASSERT_TRUE(platform::AddVirtualPlaybackDevice((kTemp / "kestrune_out.wav").string(), error))
        << error;
    store_.exists = true;
    store_.values = {{"AutoSelect", "-1"}, {"JitterBufferSize", "0"}, {"ClanServer", "0.0.0.0"}};
    library_ = *client::LoadSoundLibrary();
  }
  void TearDown() override {
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
  }

  void AddSecondMicrophone() {
    std::string error;
    const std::string second = (kTemp / "kestrune_in2.wav").string();
    ASSERT_TRUE(media::WriteVoiceWav(second, std::vector<uint8_t>(4410, 0x70), error));
    ASSERT_TRUE(platform::AddVirtualCaptureDevice(second, error)) << error;
  }

  // Runs the client to its end; a run that comes up is told to Exit at once.
  int Run(const client::SoundLibrary* library) {
    layer_.onMainWindow = [this](Dialog* window) {
      layer_.Post(window, {Event::kCommand, client::kCommandExit});
    };
    return client::RunClient(layer_, store_, platform::ui::Show::kNormal, library);
  }

  ScriptedLayer layer_;
  platform::settings::MemoryStore store_;
  client::SoundLibrary library_;
};

// Enumerations that find nothing, and device creation that fails.
platform::SoundResult NoDevices(platform::DeviceCallback, void*) {
  return platform::DS_OK;
}
platform::SoundResult NoOutput(const platform::DeviceId*,
                               std::unique_ptr<platform::OutputDevice>* d) {
  d->reset();
  return platform::DSERR_NODRIVER;
}
platform::SoundResult NoInput(const platform::DeviceId*,
                              std::unique_ptr<platform::InputDevice>* d) {
  d->reset();
  return platform::DSERR_NODRIVER;
}

// An input device that opens but cannot make a capture buffer.
class NoBufferInput : public platform::InputDevice {
 public:
  platform::SoundResult CreateCaptureBuffer(
      const platform::CaptureBufferDesc&,
      std::unique_ptr<platform::CaptureBuffer>* buffer) override {
    buffer->reset();
    return platform::DSERR_BADFORMAT;
  }
};
platform::SoundResult InputWithoutBuffer(const platform::DeviceId*,
                                         std::unique_ptr<platform::InputDevice>* d) {
  *d = std::make_unique<NoBufferInput>();
  return platform::DS_OK;
}

TEST_F(ClientStartUp, EachFailureSaysWhatWentWrongAndEndsTheClient) {
  struct Row {
    std::string name;
    std::function<void(client::SoundLibrary&, ScriptedLayer&)> breakIt;
    std::string messages;
  };
  const std::string failed =
      "Kestrune: Sound devices unavailable.\nKestrune: Instance failed to initialize.\n";
  const std::vector<Row> rows = {
      {"NoOutputDevice", [](auto& l, auto&) { l.enumeratePlayback = NoDevices; },
       "Kestrune: No DirectSound devices are available!\n" + failed},
      {"NoInputDevice", [](auto& l, auto&) { l.enumerateCapture = NoDevices; },
       "Kestrune: No DirectSoundCapture devices are available!\n" + failed},
      {"NoEnumerateEntry", [](auto& l, auto&) { l.enumeratePlayback = nullptr; },
       "Kestrune: DSOUND.DLL does not implement DirectSoundEnumerate()\n"
       "Kestrune: No DirectSound devices are available!\n" +
           failed},
      {"NoCreateEntry", [](auto& l, auto&) { l.createPlayback = nullptr; },
       "Kestrune: DSOUND.DLL does not implement DirectSoundCreate()\n"
       "Kestrune: Primary sound buffer failed to initialize.\n" +
           failed},
      {"OutputWillNotOpen", [](auto& l, auto&) { l.createPlayback = NoOutput; },
       "Kestrune: Primary sound buffer failed to initialize.\n" + failed},
      {"InputWillNotOpen", [](auto& l, auto&) { l.createCapture = NoInput; },
       "Kestrune: Cannot open input device for full duplex operation.\n" + failed},
      {"DialogCancelled", [](auto&, auto& layer) { layer.cancelDevices = true; }, failed},
      {"NoCaptureBuffer", [](auto& l, auto&) { l.createCapture = InputWithoutBuffer; },
       "Kestrune: Instance failed to initialize.\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ScriptedLayer layer;
    client::SoundLibrary library = library_;
    if (r.name == "DialogCancelled") store_.values["AutoSelect"] = "0";
    r.breakIt(library, layer);
    EXPECT_EQ(client::RunClient(layer, store_, platform::ui::Show::kNormal, &library),
              client::kStartUpFailed);
    EXPECT_EQ(layer.Messages(), r.messages);
    // Everything it made is gone again, and no tray icon is left behind.
    EXPECT_EQ(client::deviceObject, nullptr);
    EXPECT_EQ(client::captureObject, nullptr);
    EXPECT_EQ(client::captureBuffer, nullptr);
    EXPECT_EQ(client::playbackBuffer, nullptr);
    EXPECT_EQ(client::captureLock, nullptr);
    EXPECT_EQ(layer.trayIcon, 0);
    store_.values["AutoSelect"] = "-1";
    client::ResetClientForTests();
  }
  EXPECT_EQ(client::RunClient(layer_, store_, platform::ui::Show::kNormal, nullptr),
            client::kStartUpFailed);
  EXPECT_EQ(layer_.Messages(), "Kestrune: Could not load DSOUND.DLL\n");
}

TEST_F(ClientStartUp, AutoSelectTakesTheFirstDevicesWithoutShowingTheDialog) {
  AddSecondMicrophone();
  // Two capture devices now; the last added heads the list.
  bool dialogSeen = false;
  layer_.chooseDevices = [&](Dialog&) { dialogSeen = true; };
  EXPECT_EQ(Run(&library_), 0);
  EXPECT_FALSE(dialogSeen);
  EXPECT_EQ(client::chosenCaptureDevice, client::captureDevices);
  EXPECT_EQ(client::chosenPlaybackDevice, client::playbackDevices);
  EXPECT_EQ(layer_.Messages(), "");
}

TEST_F(ClientStartUp, WithoutAutoSelectTheUserChooses) {
  AddSecondMicrophone();
  store_.values["AutoSelect"] = "0";
  std::vector<std::string> offered;
  layer_.chooseDevices = [&](Dialog& d) {
    for (int i = 0; i < d.ComboCount(client::kCaptureCombo); ++i)
      offered.push_back(
          reinterpret_cast<client::DeviceEntry*>(d.ComboItemData(client::kCaptureCombo, i))
              ->description);
    d.SelectComboItem(client::kCaptureCombo, 1);
  };
  EXPECT_EQ(Run(&library_), 0);
  EXPECT_EQ(offered, Descriptions(client::captureDevices));
  EXPECT_EQ(offered.size(), 2u);
  ASSERT_NE(client::captureDevices, nullptr);
  EXPECT_EQ(client::chosenCaptureDevice, client::captureDevices->next);
  EXPECT_EQ(layer_.Messages(), "");
}

TEST_F(ClientStartUp, ARunComesUpAndExitTakesEverythingDown) {
  layer_.onMainWindow = [&](Dialog* window) {
    layer_.Post(window, {Event::kTimer});
    layer_.Post(window, {Event::kCommand, client::kCommandSoundCard});  // does nothing
    layer_.Post(window, {Event::kCommand, client::kCommandExit});
  };
  bool running = false;
  platform::CooperativeLevelRecord level;
  const void* statusWindow = nullptr;
  layer_.onFirstWait = [&] {
    running = client::captureBuffer != nullptr && client::playbackBuffer != nullptr &&
              client::armed.load() == 1 && client::captureThread != nullptr &&
              client::playbackThread != nullptr && layer_.trayIcon == client::kTrayIconIdle &&
              layer_.trayTip == "Kestrune" && client::shell.mainWindow != nullptr;
    if (client::deviceObject != nullptr)
      level = platform::CooperativeLevelOf(*client::deviceObject);
    statusWindow = client::shell.mainWindow;
  };
  EXPECT_EQ(client::RunClient(layer_, store_, platform::ui::Show::kNormal, &library_), 0);
  EXPECT_TRUE(running);
  // The device was asked once, for the status window at priority level.
  EXPECT_EQ(level.calls, 1);
  EXPECT_EQ(level.level, platform::DSSCL_PRIORITY);
  EXPECT_EQ(level.window, statusWindow);
  EXPECT_EQ(layer_.Messages(), "");
  EXPECT_EQ(layer_.trayIcon, 0);
  // Every sound object is released and its pointer back to null, and the lock is gone.
  EXPECT_EQ(client::playbackBuffer, nullptr);
  EXPECT_EQ(client::captureBuffer, nullptr);
  EXPECT_EQ(client::captureObject, nullptr);
  EXPECT_EQ(client::primaryBuffer, nullptr);
  EXPECT_EQ(client::deviceObject, nullptr);
  EXPECT_EQ(client::captureLock, nullptr);
  EXPECT_EQ(client::captureThread, nullptr);
  EXPECT_EQ(client::playbackThread, nullptr);
  EXPECT_EQ(client::armed.load(), 0u);
  // The settings were marked already, so nothing was rewritten.
  EXPECT_EQ(store_.values["AutoSelect"], "-1");
}

// No settings yet and nowhere to write them: one message, and the client runs on its defaults.
TEST_F(ClientStartUp, SettingsThatCannotBeWrittenAreSaidOnceAndTheRunGoesOn) {
  store_.exists = false;
  store_.values.clear();
  store_.writable = false;
  EXPECT_EQ(Run(&library_), 0);
  EXPECT_EQ(layer_.Messages(), "Kestrune: Settings cannot be saved.\n");
  EXPECT_EQ(client::AutoSelect, -1);
}

// A message loop that fails instead of quitting must not leave the engine running behind it.
TEST_F(ClientStartUp, AFailedLoopTakesEverythingDownAndSaysSo) {
  layer_.loopFails = true;
  bool running = false;
  layer_.onFirstWait = [&] { running = client::captureThread != nullptr; };
  EXPECT_EQ(client::RunClient(layer_, store_, platform::ui::Show::kNormal, &library_), 1);
  EXPECT_TRUE(running);
  EXPECT_EQ(client::shell.mainWindow, nullptr);
  EXPECT_EQ(layer_.trayIcon, 0);
  EXPECT_EQ(client::captureThread, nullptr);
  EXPECT_EQ(client::playbackThread, nullptr);
  EXPECT_EQ(client::deviceObject, nullptr);
  EXPECT_EQ(client::captureLock, nullptr);
}

// The description the sound platform gives the device playing or recording that file.
std::string DescriptionOf(bool input, const std::string& file) {
  struct Search {
    std::string file, found;
  } search{file, ""};
  auto look = [](const platform::DeviceId*, const char* description, const char*, void* context) {
    auto* s = static_cast<Search*>(context);
    if (std::string(description).find(s->file) != std::string::npos) s->found = description;
    return true;
  };
  input ? platform::EnumerateInputDevices(look, &search)
        : platform::EnumerateOutputDevices(look, &search);
  return search.found;
}

TEST_F(ClientStartUp, RememberedDevicesAreTakenAtStartWhilePresent) {
  AddSecondMicrophone();  // kestrune_in2.wav heads the capture list
  const std::string first = DescriptionOf(true, "kestrune_in.wav");
  const std::string second = DescriptionOf(true, "kestrune_in2.wav");
  const std::string speaker = DescriptionOf(false, "kestrune_out.wav");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  struct Row {
    const char* name;
    std::string remembered;  // CaptureDevice as stored; empty: no value
    const char* autoSelect;
    int dialogSeen;
    std::string openedOn;  // the dialog's microphone selection on opening
    std::string taken;
    std::string storedAfter;  // CaptureDevice after the run
  };
  const std::vector<Row> rows = {
      {"NothingRememberedTakesTheFirst", "", "-1", 0, "", second, ""},
      {"RememberedAndPresent", first, "-1", 0, "", first, first},
      // Kept while it is away: it may be plugged in again.
      {"RememberedButGoneTakesTheFirst", "WAV capture: /gone.wav", "-1", 0, "", second,
       "WAV capture: /gone.wav"},
      {"DialogOpensOnTheRemembered", first, "0", 1, first, first, first},
      {"DialogOkRemembersTheChoice", "", "0", 1, second, second, second},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client::ResetClientForTests();
    store_.values = {
        {"AutoSelect", r.autoSelect}, {"JitterBufferSize", "0"}, {"ClanServer", "0.0.0.0"}};
    if (!r.remembered.empty()) store_.values["CaptureDevice"] = r.remembered;
    ScriptedLayer layer;
    std::string openedOn;
    layer.chooseDevices = [&](Dialog& d) {
      const int at = d.ComboSelection(client::kCaptureCombo);
      openedOn = reinterpret_cast<client::DeviceEntry*>(d.ComboItemData(client::kCaptureCombo, at))
                     ->description;
    };
    layer.onMainWindow = [&](Dialog* window) {
      layer.Post(window, {Event::kCommand, client::kCommandExit});
    };
    EXPECT_EQ(client::RunClient(layer, store_, platform::ui::Show::kNormal, &library_), 0);
    EXPECT_EQ(layer.devicesShown, r.dialogSeen);
    EXPECT_EQ(openedOn, r.openedOn);
    ASSERT_NE(client::chosenCaptureDevice, nullptr);
    EXPECT_EQ(client::chosenCaptureDevice->description, r.taken);
    EXPECT_EQ(store_.values["CaptureDevice"], r.storedAfter);
    // The automatic choice is not the player's: only a choice in the dialog is written.
    EXPECT_EQ(store_.values["PlaybackDevice"], r.dialogSeen != 0 ? speaker : "");
    EXPECT_EQ(layer.Messages(), "");
  }
}

// A capture device that will not open, for the switch below.
platform::DeviceId failingCapture{};
platform::SoundResult CaptureUnlessFailing(const platform::DeviceId* id,
                                           std::unique_ptr<platform::InputDevice>* d) {
  if (id != nullptr && std::memcmp(id->bytes, failingCapture.bytes, 16) == 0) return NoInput(id, d);
  return platform::CreateInputDevice(id, d);
}

// A UDP socket on loopback standing in for the mixer's voice port.
class VoicePort {
 public:
  VoicePort() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
  }
  ~VoicePort() { ::close(fd_); }
  int port() const { return port_; }

  // True once a voice datagram carrying payload arrives within the time given.
  bool Hears(const std::vector<uint8_t>& payload, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    uint8_t data[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd_, data, sizeof data, 0);
      if (n == static_cast<ssize_t>(payload.size()) + 2 && data[1] == 5 &&
          std::memcmp(data + 2, payload.data(), payload.size()) == 0)
        return true;
    }
    return false;
  }

 private:
  int fd_;
  int port_ = 0;
};

// What a whole captured chunk of one constant sample value encodes to.
std::vector<uint8_t> EncodedChunkOf(uint8_t value) {
  codec::InitVoiceCodec();
  const std::vector<uint8_t> chunk(11024, value);
  std::vector<uint8_t> out(static_cast<size_t>(codec::EncodedBufferSize(11024)));
  int32_t length = 0;
  codec::EncodeVoice(chunk.data(), 11024, out.data(), length);
  out.resize(static_cast<size_t>(length));
  return out;
}

uintmax_t SizeOf(const std::filesystem::path& file) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

// Sound Card... while the client runs and talks: the new devices take over without a restart,
// the voice goes on from the new microphone (the talking flag and the mixer's address kept), the
// old loudspeaker stops and the new one plays; the choice is remembered for the next start. Two
// microphones play different constant samples, so each voice datagram tells which one it came
// from.
TEST_F(ClientStartUp, SoundCardSwitchesDevicesWhileTheVoiceCarriesOn) {
  platform::RemoveVirtualDevices();
  std::string error;
  const auto micA = kTemp / "kestrune_switch_mic_a.wav", micB = kTemp / "kestrune_switch_mic_b.wav";
  const auto outA = kTemp / "kestrune_switch_out_a.wav", outB = kTemp / "kestrune_switch_out_b.wav";
  ASSERT_TRUE(media::WriteVoiceWav(micA.string(), std::vector<uint8_t>(44100 * 30, 0x90), error));
  ASSERT_TRUE(media::WriteVoiceWav(micB.string(), std::vector<uint8_t>(44100 * 30, 0x70), error));
  // The last added heads each list, so the automatic choice starts on B.
  for (const auto& mic : {micA, micB})
    ASSERT_TRUE(platform::AddVirtualCaptureDevice(mic.string(), error)) << error;
  for (const auto& out : {outA, outB})
    ASSERT_TRUE(platform::AddVirtualPlaybackDevice(out.string(), error)) << error;
  const std::vector<uint8_t> voiceA = EncodedChunkOf(0x90), voiceB = EncodedChunkOf(0x70);
  const std::string nameA = DescriptionOf(true, "kestrune_switch_mic_a.wav");
  const std::string speakerA = DescriptionOf(false, "kestrune_switch_out_a.wav");
  const std::string nameB = DescriptionOf(true, "kestrune_switch_mic_b.wav");

  struct Row {
    const char* name;
    bool trait;     // the desktop gives Sound Card... its action
    bool cancel;    // Cancel instead of OK
    bool failA;     // microphone A will not open
    bool switched;  // A runs afterwards
    std::string messages;
  };
  const std::vector<Row> rows = {
      {"OkSwitches", true, false, false, true, ""},
      {"CancelKeepsTheDevices", true, true, false, false, ""},
      {"ADeviceThatWillNotOpenGivesBackThePrevious", true, false, true, false,
       "Kestrune: Cannot open input device for full duplex operation.\n"},
      {"WithoutTheTraitNothingHappens", false, false, false, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    client::ResetClientForTests();
    store_.values = {{"AutoSelect", "-1"}, {"JitterBufferSize", "0"}, {"ClanServer", "0.0.0.0"}};
    client::SoundLibrary library = library_;
    library.createCapture = CaptureUnlessFailing;
    failingCapture = platform::DeviceId{};
    VoicePort mixer;
    ScriptedLayer layer;
    layer.choicesWhileRunning = r.trait;
    layer.cancelDevices = r.cancel;
    std::string openedOn;
    layer.chooseDevices = [&](Dialog& d) {
      // Opened on the devices in use; the player takes the other ones (A, below B in the lists).
      const int at = d.ComboSelection(client::kCaptureCombo);
      openedOn = reinterpret_cast<client::DeviceEntry*>(d.ComboItemData(client::kCaptureCombo, at))
                     ->description;
      d.SelectComboItem(client::kCaptureCombo, 1);
      d.SelectComboItem(client::kPlaybackCombo, 1);
    };
    bool talkingB = false, talkingAfter = false, running = false, outputs = false;
    const platform::CaptureBuffer* before = nullptr;
    const platform::CaptureBuffer* after = nullptr;
    layer.onFirstWait = [&] {
      client::SetMixerLink("127.0.0.1", mixer.port());
      // The workers clear the talking flag as they start; set it until the voice is heard.
      for (int i = 0; i < 10 && !talkingB; ++i) {
        client::Talking = 1;
        talkingB = mixer.Hears(voiceB, std::chrono::milliseconds(1000));
      }
      before = client::captureBuffer.get();
      if (r.failA) {
        for (client::DeviceEntry* e = client::captureDevices; e != nullptr; e = e->next)
          if (e->description == nameA) failingCapture = e->identifier;
      }
      client::MainDialogProc(*client::shell.mainWindow,
                             {Event::kCommand, client::kCommandSoundCard});
      after = client::captureBuffer.get();
      running = client::armed.load() == 1 && client::captureThread != nullptr &&
                client::playbackThread != nullptr && client::captureBuffer != nullptr &&
                client::playbackBuffer != nullptr;
      // The loudspeaker in use records what is played (half a second more, here); the other one
      // records nothing more.
      const auto playing = r.switched ? outA : outB, other = r.switched ? outB : outA;
      const uintmax_t start = SizeOf(playing), otherSize = SizeOf(other);
      // Talking is not set again: the new workers carry on.
      talkingAfter = mixer.Hears(r.switched ? voiceA : voiceB, std::chrono::milliseconds(5000));
      for (int i = 0; i < 100 && SizeOf(playing) < start + 22050; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      outputs = SizeOf(playing) >= start + 22050 && SizeOf(other) == otherSize;
      layer.Post(client::shell.mainWindow, {Event::kCommand, client::kCommandExit});
    };
    EXPECT_EQ(client::RunClient(layer, store_, platform::ui::Show::kNormal, &library), 0);
    EXPECT_TRUE(talkingB);
    EXPECT_TRUE(running);
    EXPECT_TRUE(talkingAfter);
    EXPECT_TRUE(outputs);
    EXPECT_EQ(layer.devicesShown, r.trait ? 1 : 0);
    EXPECT_EQ(openedOn, r.trait ? nameB : "");
    EXPECT_EQ(layer.Messages(), r.messages);
    EXPECT_EQ(client::chosenCaptureDevice->description, r.switched ? nameA : nameB);
    EXPECT_EQ(store_.values["CaptureDevice"], r.switched ? nameA : "");
    EXPECT_EQ(store_.values["PlaybackDevice"], r.switched ? speakerA : "");
    // Cancel, or no action at all: the running buffers were left alone.
    if (!r.switched && !r.failA) {
      EXPECT_EQ(after, before);
    }
    // Everything is released at the end, whatever the switch did.
    EXPECT_EQ(client::captureBuffer, nullptr);
    EXPECT_EQ(client::deviceObject, nullptr);
    EXPECT_EQ(client::captureThread, nullptr);
    EXPECT_EQ(client::captureLock, nullptr);

    // The next start takes the switched devices, or the first ones when nothing was chosen.
    client::ResetClientForTests();
    failingCapture = platform::DeviceId{};
    EXPECT_EQ(Run(&library), 0);
    ASSERT_NE(client::chosenCaptureDevice, nullptr);
    EXPECT_EQ(client::chosenCaptureDevice->description, r.switched ? nameA : nameB);
  }
}

}  // namespace
