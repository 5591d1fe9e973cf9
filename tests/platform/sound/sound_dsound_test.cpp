// The DirectSound back end against the system's DirectSound (under Wine, a private PulseAudio
// with a null sink and source): loading, device lists, formats, notifications, write cursor
// writes, silence. The notification spacing is printed as a figure, never judged.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/sound.h"
#include "platform/sound/sound_dsound.h"
#include "platform/sound/sound_testing.h"
#include "platform/sound/sound_virtual.h"
#include "tests/support/watchdog.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kChunks = 16;
// Under FormatOf(22208) a quarter second is 11025 bytes; 11024 is even, so a chunk holds whole
// 2-byte frames.
constexpr uint32_t kChunk = 11024;  // a quarter second of the voice format
// 16 × 11024 = 176384 bytes, about four seconds at 44100 bytes per second.
constexpr uint32_t kSize = kChunks * kChunk;

// A format from its code: rate (thousands), channels (hundreds), bits (last two digits).
WaveFormat FormatOf(int code) {
  // For example, 22208 gives 22050 Hz, 2 channels and 8 bits, with blockAlign 2 and avgBytesPerSec
  // 44100; 44216 gives 44100 Hz, 2 channels and 16 bits, with blockAlign 4.
  WaveFormat f{};
  f.formatTag = WAVE_FORMAT_PCM;
  // 8000 is not a multiple of 11025, so an 8 in the thousands is its own case; otherwise integer
  // division picks the multiple: 11108 gives 1 × 11025 and 44216 gives 4 × 11025 = 44100.
  f.samplesPerSec = code / 1000 == 8 ? 8000 : static_cast<uint32_t>(code / 11000 * 11025);
  f.channels = static_cast<uint16_t>(code % 1000 / 100);
  f.bitsPerSample = static_cast<uint16_t>(code % 100);
  f.blockAlign = static_cast<uint16_t>(f.channels * f.bitsPerSample / 8);
  f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
  return f;
}

// hasId is false only for the entry listed without a GUID (the default device), whose id is then
// all zeros.
struct Listed {
  bool hasId;
  DeviceId id;
  std::string description;
};

// Keeps the back end's order; the callback always answers true, so enumeration never ends early.
std::vector<Listed> List(bool input) {
  std::vector<Listed> listed;
  auto add = [](const DeviceId* id, const char* description, const char*, void* context) {
    static_cast<std::vector<Listed>*>(context)->push_back(
        {id != nullptr, id != nullptr ? *id : DeviceId{}, description});
    return true;
  };
  input ? EnumerateInputDevices(add, &listed) : EnumerateOutputDevices(add, &listed);
  return listed;
}

// Lets a whole list be compared with an expected list of names in one check.
std::vector<std::string> Descriptions(const std::vector<Listed>& listed) {
  std::vector<std::string> names;
  for (const Listed& l : listed) names.push_back(l.description);
  return names;
}

// True when the event is signalled now, without waiting: a second event, signalled first,
// answers the wait when the first is not (the lowest signalled index wins).
bool SignalledNow(Event event) {
  // The probe is always signalled, so the wait never blocks, and it answers 0 only if the event
  // itself is signalled. The stop checks below rely on a true answer also taking the signal, as a
  // wait on an auto-reset event does.
  const Event probe = CreateAutoResetEvent();
  SetEvent(probe);
  const Event table[] = {event, probe};
  const bool signalled = WaitForAnyEvent(table, 2) == 0;
  CloseEvent(probe);
  return signalled;
}

// Chunk 3, for example, covers positions 33072 up to but not including 44096.
bool InChunk(uint32_t position, int chunk) {
  return position >= static_cast<uint32_t>(chunk) * kChunk &&
         position < static_cast<uint32_t>(chunk + 1) * kChunk;
}

// Spacing of notification times, for the figure printed.
void PrintSpacing(const char* what, const std::vector<Clock::time_point>& times) {
  // At least two gaps are needed for a least and a most that differ from one sample.
  if (times.size() < 3) return;
  double sum = 0;
  double least = 1e9;
  double most = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    const double ms = std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count();
    sum += ms;
    least = std::min(least, ms);
    most = std::max(most, ms);
  }
  // The mean is taken over size − 1 gaps; one chunk lasts 11024 × 1000 / 44100 ≈ 250.0 ms at 44100
  // bytes per second.
  std::printf(
      "%s notification spacing over %zu notifications: mean %.1f ms, min %.1f ms, "
      "max %.1f ms (a chunk lasts %.1f ms)\n",
      what, times.size(), sum / static_cast<double>(times.size() - 1), least, most,
      kChunk * 1000.0 / 44100);
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return ::DefWindowProcA(window, message, w, l);
}

class DirectSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DirectSoundEntryPoints found;
    // Every fixture test needs all four entry points, so SetUp fails when any is missing.
    ASSERT_TRUE(UseDirectSoundDevices("DSOUND.DLL", &found));
    ASSERT_TRUE(found.enumerate && found.captureEnumerate && found.create && found.captureCreate);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "KestruneSoundTest";
    ::RegisterClassA(&windowClass);
    window_ = ::CreateWindowExA(0, "KestruneSoundTest", "sound test", WS_OVERLAPPEDWINDOW, 0, 0,
                                200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    // Auto-reset, so each notification that a wait answers is taken once and no event stays
    // signalled.
    for (Event& e : events_) e = CreateAutoResetEvent();
  }
  void TearDown() override {
    for (Event e : events_) CloseEvent(e);
    // Virtual devices go first, then the library, so each test starts with nothing loaded and no
    // extra devices.
    RemoveVirtualDevices();
    FreeDirectSoundLibrary();
    if (window_ != nullptr) ::DestroyWindow(window_);
  }

  // 16 chunk positions and the stop position, on events_[0..16].
  std::vector<PositionNotify> Positions() const {
    // Chunk i is notified at its last byte: chunk 0 at 11023 and chunk 15 at 176383, the buffer's
    // last byte.
    std::vector<PositionNotify> positions;
    for (int i = 0; i < kChunks; ++i) {
      positions.push_back({static_cast<uint32_t>(i + 1) * kChunk - 1, events_[i]});
    }
    positions.push_back({DSBPN_OFFSETSTOP, events_[kChunks]});
    return positions;
  }

  // Waits for count chunk notifications (the watchdog's event is the last of the table),
  // calling seen(index) at each; their times land in times.
  template <typename Seen>
  void Collect(int count, std::vector<Clock::time_point>& times, Seen seen) {
    // The watchdog's event ends a stuck wait as a failure instead of blocking the test.
    platformtest::Watchdog watchdog(30s);
    // The table holds the 16 chunk events, the stop event (index 16) and the watchdog's event
    // (index 17); only indexes below 16 pass.
    std::vector<Event> table(events_, events_ + kChunks + 1);
    table.push_back(watchdog.event());
    int expected = 0;
    for (int n = 0; n < count;) {
      const int index = WaitForAnyEvent(table.data(), static_cast<int>(table.size()));
      ASSERT_GE(index, 0);
      ASSERT_LT(index, kChunks) << "no chunk notification (" << index << ") after " << n;
      // A wait that comes late round the buffer's end finds chunk 0 and the last chunk both
      // signalled and takes the lower index first: serve the one due, then this one.
      int served[2];
      int pending = 0;
      // For example, with 15 expected, a late wait that finds 15 and 0 both set returns 0; event
      // 15 is then still signalled, so 15 is served first, then 0.
      if (index != expected && SignalledNow(events_[expected])) served[pending++] = expected;
      served[pending++] = index;
      for (int k = 0; k < pending; ++k, ++n) {
        times.push_back(Clock::now());
        EXPECT_EQ(served[k], expected) << "after " << n << " notifications";
        // The next expected chunk follows from the one served, wrapping 15 to 0, so one order
        // error is reported once and does not spread.
        expected = (served[k] + 1) % kChunks;
        seen(served[k]);
      }
    }
  }

  std::unique_ptr<OutputDevice> OpenOutput() {
    std::unique_ptr<OutputDevice> device;
    // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions that return
    // void; callers check for null.
    EXPECT_EQ(CreateOutputDevice(nullptr, &device), DS_OK);
    return device;
  }

  std::unique_ptr<SoundBuffer> MakePlayback(OutputDevice& device, int code, uint32_t size,
                                            uint32_t flags = 0x1C1F0) {
    const WaveFormat format = FormatOf(code);
    const BufferDesc desc{20, flags, size, 0, &format};
    std::unique_ptr<SoundBuffer> buffer;
    EXPECT_EQ(device.CreateSoundBuffer(desc, &buffer), DS_OK) << code;
    return buffer;
  }

  HWND window_ = nullptr;
  Event events_[kChunks + 1];
};

TEST(DirectSoundLoadTest, TheLoadedLibrarySaysWhichEntryPointsItHas) {
  struct Case {
    const char* library;
    bool loads;
    DirectSoundEntryPoints found;
    std::vector<std::string> outputs;  // the device lists afterwards; "*": at least one device
    std::vector<std::string> inputs;
  };
  // The order matters: the missing library relies on DSOUND.DLL staying loaded from the case
  // before. The partial library lists its default device first, but the expected lists put it
  // last, after A and B.
  const std::vector<Case> cases = {
      {"DSOUND.DLL", true, {true, true, true, true}, {"*"}, {"*"}},
      // A library that is not there changes nothing: the one loaded before stays.
      {"kestrune-no-such-sound.dll", false, {}, {"*"}, {"*"}},
      {"kernel32.dll", true, {false, false, false, false}, {}, {}},
      {PARTIAL_LIBRARY,
       true,
       {true, true, false, false},
       {"Output A", "Output B", "Primary"},
       {"Input C", "Primary capture"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    DirectSoundEntryPoints found;
    // A failed load leaves the earlier library in place, so found is checked only when the load
    // works.
    ASSERT_EQ(UseDirectSoundDevices(c.library, &found), c.loads);
    if (c.loads) {
      EXPECT_EQ(found.enumerate, c.found.enumerate);
      EXPECT_EQ(found.captureEnumerate, c.found.captureEnumerate);
      EXPECT_EQ(found.create, c.found.create);
      EXPECT_EQ(found.captureCreate, c.found.captureCreate);
    }
    for (bool input : {false, true}) {
      const std::vector<std::string> expected = input ? c.inputs : c.outputs;
      const std::vector<Listed> listed = List(input);
      // "*" stands for any non-empty list, since the system's devices are not known ahead.
      if (expected == std::vector<std::string>{"*"}) {
        EXPECT_FALSE(listed.empty()) << "input " << input;
      } else {
        EXPECT_EQ(Descriptions(listed), expected) << "input " << input;
      }
      // Without its creation entry point a library opens nothing, listed or not.
      if (!c.found.create && c.loads) {
        // Even a listed device's id must fail without the creation entry point, so that a listed
        // device never implies one that opens.
        std::unique_ptr<OutputDevice> output;
        EXPECT_EQ(CreateOutputDevice(nullptr, &output), DSERR_NODRIVER);
        for (const Listed& l : listed) {
          EXPECT_EQ(CreateOutputDevice(l.hasId ? &l.id : nullptr, &output), DSERR_NODRIVER);
        }
        EXPECT_EQ(output, nullptr);
      }
      if (!c.found.captureCreate && c.loads) {
        std::unique_ptr<InputDevice> device;
        EXPECT_EQ(CreateInputDevice(nullptr, &device), DSERR_NODRIVER);
        EXPECT_EQ(device, nullptr);
      }
    }
  }
  // With no library loaded, both lists are empty.
  FreeDirectSoundLibrary();
  EXPECT_TRUE(List(false).empty());
  EXPECT_TRUE(List(true).empty());
}

// Over the stand-in library, whose buffers start as garbage and can be made to lose their
// memory, which the system's library under Wine never does.
TEST(DirectSoundStandInTest, BuffersAreDescribedForNotificationAndLostUntilRestored) {
  // A null entry-point record is allowed when the caller does not need it.
  ASSERT_TRUE(UseDirectSoundDevices(LOST_LIBRARY, nullptr));
  // The library is already loaded by the back end, so this finds it by name without loading it
  // again.
  HMODULE module = ::GetModuleHandleA(LOST_LIBRARY);
  ASSERT_NE(module, nullptr);
  auto call = [&](const char* name) {
    return reinterpret_cast<void (*)()>(::GetProcAddress(module, name));
  };
  const auto lose = reinterpret_cast<BOOL (*)()>(call("LoseBuffers"));
  const auto lastFlags = reinterpret_cast<DWORD (*)()>(call("LastBufferFlags"));
  const auto restores = reinterpret_cast<int (*)()>(call("Restores"));
  ASSERT_TRUE(lose != nullptr && lastFlags != nullptr && restores != nullptr);
  std::unique_ptr<OutputDevice> device;
  ASSERT_EQ(CreateOutputDevice(nullptr, &device), DS_OK);

  // Whatever the caller asks for, a buffer can be notified, tells its cursor exactly and takes a
  // volume; and it starts as its format's silence.
  struct Case {
    uint32_t flags;
    int code;
    uint32_t described;
    uint8_t silence;
  };
  // The three capabilities that the first and third cases expect on every described buffer; the
  // second case expects its flags to reach the library unchanged.
  constexpr uint32_t kAlways =
      DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME;
  for (const Case& c : {Case{0, 22208, kAlways, 0x80}, Case{0x1C1F0, 22208, 0x1C1F0, 0x80},
                        Case{DSBCAPS_GLOBALFOCUS, 22216, kAlways | DSBCAPS_GLOBALFOCUS, 0}}) {
    const WaveFormat format = FormatOf(c.code);
    std::unique_ptr<SoundBuffer> buffer;
    // The buffer is one chunk long, so a lock from offset 0 of kChunk bytes covers all of it in
    // the first region.
    ASSERT_EQ(device->CreateSoundBuffer({20, c.flags, kChunk, 0, &format}, &buffer), DS_OK);
    EXPECT_EQ(lastFlags(), c.described) << c.flags;
    void* r1;
    void* r2;
    uint32_t s1, s2;
    ASSERT_EQ(buffer->Lock(0, kChunk, &r1, &s1, &r2, &s2, 0), DS_OK);
    const auto* bytes = static_cast<const uint8_t*>(r1);
    EXPECT_EQ(std::count(bytes, bytes + s1, c.silence), static_cast<long>(kChunk)) << c.code;
    ASSERT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);
  }

  const WaveFormat format = FormatOf(22208);
  std::unique_ptr<SoundBuffer> buffer;
  ASSERT_EQ(device->CreateSoundBuffer({20, 0x1C1F0, kChunk, 0, &format}, &buffer), DS_OK);
  ASSERT_TRUE(lose());
  void* r1;
  void* r2;
  uint32_t s1, s2;
  // Both a plain lock and a write-cursor lock must give the library's lost result instead of
  // hiding it.
  for (uint32_t flags : {0u, DSBLOCK_FROMWRITECURSOR}) {
    EXPECT_EQ(buffer->Lock(0, 64, &r1, &s1, &r2, &s2, flags), DSERR_BUFFERLOST) << flags;
  }
  EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
  const int before = restores();
  EXPECT_EQ(buffer->Restore(), DS_OK);
  // Restore must reach the library's buffer; the count tells this apart from a restore done only
  // in the back end.
  EXPECT_EQ(restores(), before + 1) << "Restore reaches the library";
  ASSERT_EQ(buffer->Lock(0, 64, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR), DS_OK);
  ASSERT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);
  EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Buffer, then device, then library: both objects' code lives in the library, so releasing them
  // after it is freed would call unloaded code.
  buffer.reset();
  device.reset();
  FreeDirectSoundLibrary();
}

TEST_F(DirectSoundTest, DevicesAreListedOnceWithTheDefaultLastThenTheVirtualOnesAndAllOpen) {
  const std::filesystem::path wav =
      std::filesystem::temp_directory_path() / "kestrune-dsound-test-playback.wav";
  std::string error;
  // The virtual playback device must be listed after every real output.
  ASSERT_TRUE(AddVirtualPlaybackDevice(wav.string(), error)) << error;
  for (bool input : {false, true}) {
    SCOPED_TRACE(input ? "input" : "output");
    std::vector<Listed> listed = List(input);
    if (!input) {
      // The virtual device comes after every real one.
      ASSERT_FALSE(listed.empty());
      EXPECT_EQ(listed.back().description, "WAV playback: " + wav.string());
      listed.pop_back();
    }
    // After the virtual device is taken away, at least one device with an id must remain besides
    // the default.
    ASSERT_GE(listed.size(), 2u) << "the default device and at least one other";
    EXPECT_FALSE(listed.back().hasId) << "the default device comes last";
    for (size_t i = 0; i + 1 < listed.size(); ++i) {
      EXPECT_TRUE(listed[i].hasId) << listed[i].description;
      EXPECT_FALSE(listed[i].description.empty());
      // Ids are compared pairwise, so no two listed devices share one.
      for (size_t j = 0; j < i; ++j) {
        EXPECT_NE(std::memcmp(listed[i].id.bytes, listed[j].id.bytes, 16), 0);
      }
    }
    // The same devices, with the same identifiers, every time.
    std::vector<Listed> again = List(input);
    // The virtual entry is dropped again, so both lists hold only real devices.
    if (!input) again.pop_back();
    ASSERT_EQ(again.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(std::memcmp(again[i].id.bytes, listed[i].id.bytes, 16), 0);
    }
    for (const Listed& l : listed) {
      const DeviceId* id = l.hasId ? &l.id : nullptr;
      if (input) {
        std::unique_ptr<InputDevice> device;
        EXPECT_EQ(CreateInputDevice(id, &device), DS_OK) << l.description;
        EXPECT_NE(device, nullptr);
      } else {
        std::unique_ptr<OutputDevice> device;
        EXPECT_EQ(CreateOutputDevice(id, &device), DS_OK) << l.description;
        EXPECT_NE(device, nullptr);
      }
    }
    // An id that none of the listed devices is expected to have, so opening it must fail.
    DeviceId unknown{};
    unknown.bytes[0] = 0x5A;
    unknown.bytes[15] = 0xA5;
    if (input) {
      std::unique_ptr<InputDevice> device;
      EXPECT_FALSE(SoundSucceeded(CreateInputDevice(&unknown, &device)));
      EXPECT_EQ(device, nullptr);
    } else {
      std::unique_ptr<OutputDevice> device;
      EXPECT_FALSE(SoundSucceeded(CreateOutputDevice(&unknown, &device)));
      EXPECT_EQ(device, nullptr);
    }
  }
  std::filesystem::remove(wav);
}

TEST_F(DirectSoundTest, PrimaryFormatsNeedThePriorityLevelOnARealWindow) {
  std::unique_ptr<OutputDevice> device = OpenOutput();
  ASSERT_NE(device, nullptr);
  std::unique_ptr<SoundBuffer> primary;
  const BufferDesc desc{20, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  // A primary buffer is described with size 0 and no format.
  ASSERT_EQ(device->CreateSoundBuffer(desc, &primary), DS_OK);
  // Before the level is raised DirectSound refuses a primary format: it sees the level only if
  // the back end hands it on.
  EXPECT_FALSE(SoundSucceeded(primary->SetFormat(FormatOf(22216))));
  EXPECT_EQ(device->SetCooperativeLevel(window_, DSSCL_PRIORITY), DS_OK);
  // The back end records the level and window it passed on, so the test can see them without the
  // library.
  const CooperativeLevelRecord record = CooperativeLevelOf(*device);
  EXPECT_EQ(record.level, DSSCL_PRIORITY);
  EXPECT_EQ(record.window, window_);
  // Level 7 is refused, and the unchanged call count shows that a refused call is not recorded.
  EXPECT_EQ(device->SetCooperativeLevel(window_, 7), DSERR_INVALIDPARAM);
  EXPECT_EQ(CooperativeLevelOf(*device).calls, record.calls);

  // Once the level is raised, each format must be accepted, in any order.
  for (int code : {22216, 22208, 44216, 8108, 11108}) {
    EXPECT_EQ(primary->SetFormat(FormatOf(code)), DS_OK) << code;
  }
  WaveFormat malformed = FormatOf(22216);
  // Two 16-bit channels need a blockAlign of 4, so 3 does not agree with the other fields.
  malformed.blockAlign = 3;
  EXPECT_EQ(primary->SetFormat(malformed), DSERR_INVALIDPARAM);
  EXPECT_EQ(primary->SetVolume(0), DS_OK);
  // A primary buffer is not played or locked by its user.
  void* r1;
  uint32_t s1;
  EXPECT_EQ(primary->Lock(0, 4, &r1, &s1, nullptr, nullptr, 0), DSERR_INVALIDCALL);
}

TEST_F(DirectSoundTest, CaptureBuffersAreMadeInEachFormatOneAtATime) {
  std::unique_ptr<InputDevice> device;
  ASSERT_EQ(CreateInputDevice(nullptr, &device), DS_OK);
  for (int code : {22208, 22216, 8108, 44216, 11108}) {
    const WaveFormat format = FormatOf(code);
    // Each buffer holds one second of its format.
    const CaptureBufferDesc desc{20, 0, format.avgBytesPerSec, 0, &format};
    std::unique_ptr<CaptureBuffer> buffer;
    // Each buffer is released at the end of its iteration, before the next one is made.
    EXPECT_EQ(device->CreateCaptureBuffer(desc, &buffer), DS_OK) << code;
    EXPECT_NE(buffer, nullptr) << code;
  }
  const WaveFormat format = FormatOf(22208);
  std::unique_ptr<CaptureBuffer> first;
  ASSERT_EQ(device->CreateCaptureBuffer({20, 0, kSize, 0, &format}, &first), DS_OK);
  std::unique_ptr<CaptureBuffer> second;
  // A second capture buffer is refused while the first one lives.
  EXPECT_EQ(device->CreateCaptureBuffer({20, 0, kSize, 0, &format}, &second), DSERR_ALLOCATED);
  first.reset();
  // Flags of 1 are refused in a capture description.
  EXPECT_EQ(device->CreateCaptureBuffer({20, 1, kSize, 0, &format}, &second), DSERR_INVALIDPARAM);
  WaveFormat malformed = format;
  // An avgBytesPerSec that does not agree with rate × blockAlign is refused.
  malformed.avgBytesPerSec = 1;
  EXPECT_EQ(device->CreateCaptureBuffer({20, 0, kSize, 0, &malformed}, &second),
            DSERR_INVALIDPARAM);
  // After the refusals, and with the first buffer gone, the same description works again.
  EXPECT_EQ(device->CreateCaptureBuffer({20, 0, kSize, 0, &format}, &second), DS_OK);
}

TEST_F(DirectSoundTest, CaptureNotifiesEachChunkInOrderOnceItIsCapturedAndStopsWithItsEvent) {
  std::unique_ptr<InputDevice> device;
  ASSERT_EQ(CreateInputDevice(nullptr, &device), DS_OK);
  const WaveFormat format = FormatOf(22208);
  std::unique_ptr<CaptureBuffer> buffer;
  ASSERT_EQ(device->CreateCaptureBuffer({20, 0, kSize, 0, &format}, &buffer), DS_OK);
  const std::vector<PositionNotify> positions = Positions();
  ASSERT_EQ(buffer->SetNotificationPositions(kChunks + 1, positions.data()), DS_OK);
  ASSERT_EQ(buffer->Start(DSCBSTART_LOOPING), DS_OK);
  // Positions cannot change while the buffer runs.
  EXPECT_EQ(buffer->SetNotificationPositions(kChunks + 1, positions.data()), DSERR_INVALIDCALL);

  std::vector<Clock::time_point> times;
  // 14 of the 16 chunks, so the run ends before the buffer's first lap is complete.
  Collect(14, times, [&](int index) {
    uint32_t position = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&position, nullptr), DS_OK);
    // When a chunk's notification arrives, the capture cursor has moved past that chunk.
    EXPECT_FALSE(InChunk(position, index)) << "chunk " << index << " at " << position;
    // The null source gives silence, and a chunk is read exactly where it lies.
    void* r1;
    void* r2;
    uint32_t s1, s2;
    ASSERT_EQ(buffer->Lock(static_cast<uint32_t>(index) * kChunk, kChunk, &r1, &s1, &r2, &s2, 0),
              DS_OK);
    EXPECT_EQ(s1, kChunk);
    EXPECT_EQ(s2, 0u);
    const auto* bytes = static_cast<const uint8_t*>(r1);
    EXPECT_EQ(std::count(bytes, bytes + s1, 0x80), static_cast<long>(s1)) << "chunk " << index;
    // A second lock is refused while one is open, whatever its range.
    EXPECT_EQ(buffer->Lock(0, 4, &r1, &s1, &r2, &s2, 0), DSERR_INVALIDCALL) << "one lock at a time";
    // An unlock whose first pointer is not the locked one is refused, and the real lock stays
    // open.
    EXPECT_EQ(buffer->Unlock(r2, s1, r2, s2), DSERR_INVALIDCALL);
    ASSERT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);
  });
  PrintSpacing("capture", times);
  // Running chunks never signal the stop event.
  EXPECT_FALSE(SignalledNow(events_[kChunks]));
  EXPECT_EQ(buffer->Stop(), DS_OK);
  EXPECT_TRUE(SignalledNow(events_[kChunks])) << "the stop position is signalled by Stop";
  EXPECT_EQ(buffer->Stop(), DS_OK);
  EXPECT_FALSE(SignalledNow(events_[kChunks])) << "a stopped buffer stops without a signal";
}

TEST_F(DirectSoundTest, WhatIsPlayedComesBackThroughTheSinksMonitorChunkByChunk) {
  // The sound server lists the null sink's monitor as an input: what the output plays is what
  // that input captures.
  const std::vector<Listed> inputs = List(true);
  // rfind from position 0 only matches at the start, so this tests that the name begins with
  // "Monitor of".
  const auto monitor = std::find_if(inputs.begin(), inputs.end(), [](const Listed& l) {
    return l.hasId && l.description.rfind("Monitor of", 0) == 0;
  });
  if (monitor == inputs.end()) GTEST_SKIP() << "no monitor of the output among the inputs";
  std::unique_ptr<OutputDevice> output = OpenOutput();
  ASSERT_NE(output, nullptr);
  // The priority level is set before the buffer is made and played.
  ASSERT_EQ(output->SetCooperativeLevel(window_, DSSCL_PRIORITY), DS_OK);
  std::unique_ptr<SoundBuffer> playback = MakePlayback(*output, 22208, kSize);
  ASSERT_NE(playback, nullptr);
  // A 100 Hz square wave, half a step above and below silence.
  void* r1;
  void* r2;
  uint32_t s1, s2;
  ASSERT_EQ(playback->Lock(0, kSize, &r1, &s1, &r2, &s2, 0), DS_OK);
  auto* bytes = static_cast<uint8_t*>(r1);
  // i / 2 is the frame index for 2 bytes per frame; 110 frames high and 110 low give a period of
  // 220 frames, 22050 / 220 ≈ 100 Hz, and 0xC0 and 0x40 lie 0x40 each side of 0x80.
  for (uint32_t i = 0; i < s1; ++i) bytes[i] = (i / 2) % 220 < 110 ? 0xC0 : 0x40;
  ASSERT_EQ(playback->Unlock(r1, s1, r2, s2), DS_OK);

  std::unique_ptr<InputDevice> input;
  ASSERT_EQ(CreateInputDevice(&monitor->id, &input), DS_OK);
  const WaveFormat format = FormatOf(22208);
  std::unique_ptr<CaptureBuffer> capture;
  ASSERT_EQ(input->CreateCaptureBuffer({20, 0, kSize, 0, &format}, &capture), DS_OK);
  const std::vector<PositionNotify> positions = Positions();
  ASSERT_EQ(capture->SetNotificationPositions(kChunks + 1, positions.data()), DS_OK);
  // Playback starts before capture, so the monitor has sound to pick up.
  ASSERT_EQ(playback->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(capture->Start(DSCBSTART_LOOPING), DS_OK);

  int loud = 0;
  std::vector<Clock::time_point> times;
  Collect(8, times, [&](int index) {
    const uint32_t offset = static_cast<uint32_t>(index) * kChunk;
    // The chunk is copied out before unlocking, since a second lock on the whole buffer is
    // compared against it.
    ASSERT_EQ(capture->Lock(offset, kChunk, &r1, &s1, &r2, &s2, 0), DS_OK);
    const std::vector<uint8_t> chunk(static_cast<uint8_t*>(r1), static_cast<uint8_t*>(r1) + s1);
    ASSERT_EQ(capture->Unlock(r1, s1, r2, s2), DS_OK);
    // The chunk as the whole buffer holds it: the same bytes.
    ASSERT_EQ(capture->Lock(0, kSize, &r1, &s1, &r2, &s2, 0), DS_OK);
    const auto* whole = static_cast<const uint8_t*>(r1);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), whole + offset)) << "chunk " << index;
    ASSERT_EQ(capture->Unlock(r1, s1, r2, s2), DS_OK);
    const auto high =
        std::count_if(chunk.begin(), chunk.end(), [](uint8_t b) { return b >= 0xA0; });
    const auto low = std::count_if(chunk.begin(), chunk.end(), [](uint8_t b) { return b <= 0x60; });
    // A chunk counts as loud when more than a quarter of its bytes lie near each of the two wave
    // levels, away from silence at 0x80.
    if (high > static_cast<long>(kChunk) / 4 && low > static_cast<long>(kChunk) / 4) ++loud;
  });
  // The first chunks may hold the silence from before the output started.
  EXPECT_GE(loud, 4) << "chunks that carry the square wave";
  capture->Stop();
  playback->Stop();
}

TEST_F(DirectSoundTest, NewPlaybackBuffersHoldTheirFormatsSilence) {
  std::unique_ptr<OutputDevice> device = OpenOutput();
  ASSERT_NE(device, nullptr);
  struct Case {
    int code;
    uint8_t silence;
  };
  // 8-bit PCM is silent at 0x80 and 16-bit PCM at 0, whatever the rate or channels.
  for (const Case& c : {Case{22208, 0x80}, Case{22216, 0x00}, Case{8108, 0x80}}) {
    std::unique_ptr<SoundBuffer> buffer = MakePlayback(*device, c.code, kSize);
    ASSERT_NE(buffer, nullptr);
    void* r1;
    void* r2;
    uint32_t s1, s2;
    ASSERT_EQ(buffer->Lock(0, kSize, &r1, &s1, &r2, &s2, 0), DS_OK);
    // A lock from 0 of the whole size needs no wrap, so all of it comes in the first region.
    ASSERT_EQ(s1, kSize);
    const auto* bytes = static_cast<const uint8_t*>(r1);
    EXPECT_EQ(std::count(bytes, bytes + s1, c.silence), static_cast<long>(kSize)) << c.code;
    EXPECT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);
  }
}

TEST_F(DirectSoundTest, LockRefusesBadRangesAndASecondLockAndRestoreKeepsTheBuffer) {
  std::unique_ptr<OutputDevice> device = OpenOutput();
  ASSERT_NE(device, nullptr);
  std::unique_ptr<SoundBuffer> buffer = MakePlayback(*device, 22208, kSize);
  ASSERT_NE(buffer, nullptr);
  void* r1;
  void* r2;
  uint32_t s1, s2;
  struct Case {
    uint32_t offset, bytes, flags;
    SoundResult result;
  };
  // In order: zero bytes, more than the size, an offset at the end, a flags value of 4, and a
  // valid range that wraps past the end.
  for (const Case& c :
       {Case{0, 0, 0, DSERR_INVALIDPARAM}, Case{0, kSize + 2, 0, DSERR_INVALIDPARAM},
        Case{kSize, 2, 0, DSERR_INVALIDPARAM}, Case{0, 2, 4, DSERR_INVALIDPARAM},
        Case{kSize - 2, 4, 0, DS_OK}}) {
    EXPECT_EQ(buffer->Lock(c.offset, c.bytes, &r1, &s1, &r2, &s2, c.flags), c.result)
        << c.offset << " " << c.bytes;
  }
  // The last case wrapped: two bytes at the end, two at the start.
  EXPECT_EQ(s1, 2u);
  EXPECT_EQ(s2, 2u);
  // The wrapped lock from the last case is still open, so a second lock is refused.
  EXPECT_EQ(buffer->Lock(0, 4, &r1, &s1, &r2, &s2, 0), DSERR_INVALIDCALL);
  // An unlock that starts with the second region's pointer is refused, and the lock stays open.
  EXPECT_EQ(buffer->Unlock(r2, 2, nullptr, 0), DSERR_INVALIDCALL);
  std::memset(r1, 7, 2);
  std::memset(r2, 9, 2);
  ASSERT_EQ(buffer->Unlock(r1, 2, r2, 2), DS_OK);
  // With nothing locked, a second unlock is refused.
  EXPECT_EQ(buffer->Unlock(r1, 2, r2, 2), DSERR_INVALIDCALL) << "nothing is locked";

  // Restoring a buffer that was not lost keeps its bytes, as the read-back below checks.
  EXPECT_EQ(buffer->Restore(), DS_OK);
  ASSERT_EQ(buffer->Lock(kSize - 2, 4, &r1, &s1, &r2, &s2, 0), DS_OK);
  const auto* end = static_cast<const uint8_t*>(r1);
  const auto* start = static_cast<const uint8_t*>(r2);
  EXPECT_EQ(std::vector<uint8_t>({end[0], end[1], start[0], start[1]}),
            std::vector<uint8_t>({7, 7, 9, 9}));
  EXPECT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);

  const std::vector<PositionNotify> positions = Positions();
  // Offset kSize is one past the last byte, so it is out of range.
  PositionNotify outside = {kSize, events_[0]};
  EXPECT_EQ(buffer->SetNotificationPositions(1, &outside), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->SetNotificationPositions(kMaxNotifyPositions + 1, positions.data()),
            DSERR_INVALIDPARAM);
  // A flags value of 2 is refused by Play.
  EXPECT_EQ(buffer->Play(0, 0, 2), DSERR_INVALIDPARAM);
  // A secondary buffer's format cannot change after it is made.
  EXPECT_EQ(buffer->SetFormat(FormatOf(22208)), DSERR_INVALIDCALL);
}

TEST_F(DirectSoundTest, PlaybackNotifiesEachChunkInOrderAndTakesWritesAtTheWriteCursor) {
  std::unique_ptr<OutputDevice> device = OpenOutput();
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->SetCooperativeLevel(window_, DSSCL_PRIORITY), DS_OK);
  std::unique_ptr<SoundBuffer> buffer = MakePlayback(*device, 22208, kSize);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->SetVolume(0), DS_OK);
  const std::vector<PositionNotify> positions = Positions();
  ASSERT_EQ(buffer->SetNotificationPositions(kChunks + 1, positions.data()), DS_OK);
  // Where the buffer's bytes start, to tell at which offset a write cursor lock begins.
  void* r1;
  void* r2;
  uint32_t s1, s2;
  // A lock from 0 over the whole buffer gives the start of its bytes; unlocking with 0 bytes
  // written leaves them as they were.
  ASSERT_EQ(buffer->Lock(0, kSize, &r1, &s1, &r2, &s2, 0), DS_OK);
  auto* base = static_cast<uint8_t*>(r1);
  ASSERT_EQ(buffer->Unlock(r1, 0, r2, 0), DS_OK);

  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(buffer->SetNotificationPositions(kChunks + 1, positions.data()), DSERR_INVALIDCALL);
  struct Written {
    uint32_t offset;
    uint8_t value;
  };
  std::vector<Written> written;
  std::vector<Clock::time_point> times;
  Collect(14, times, [&](int index) {
    uint32_t play = 0;
    uint32_t write = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_FALSE(InChunk(play, index)) << "chunk " << index << " at " << play;
    // The play and write cursors must differ while the buffer plays.
    EXPECT_NE(write, play) << "a playing buffer's write cursor runs ahead";
    // A whole lap from the write cursor: the range starts at (or just after) the cursor read a
    // moment ago and wraps to the buffer's start.
    ASSERT_EQ(buffer->Lock(0, kSize, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR), DS_OK);
    const auto offset = static_cast<uint32_t>(static_cast<uint8_t*>(r1) - base);
    // The distance from the cursor to the lock's start, wrapped round the buffer, must be under
    // one chunk: with the cursor at 176000, a lock at 200 is 584 bytes ahead and passes.
    EXPECT_LT((offset + kSize - write) % kSize, kChunk) << "cursor " << write << " lock " << offset;
    EXPECT_EQ(s1 + s2, kSize);
    EXPECT_EQ(s1, kSize - offset);
    // Any second region must begin at the buffer's start.
    EXPECT_EQ(s2 > 0 ? r2 : base, base);
    ASSERT_EQ(buffer->Unlock(r1, 0, r2, 0), DS_OK);
    // A frame written at the write cursor lands there.
    ASSERT_EQ(buffer->Lock(0, 64, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR), DS_OK);
    // Values 1 to 14 are distinct and none equals the 0x80 silence.
    const auto value = static_cast<uint8_t>(index + 1);
    std::memset(r1, value, s1);
    if (s2 > 0) std::memset(r2, value, s2);
    written.push_back({static_cast<uint32_t>(static_cast<uint8_t*>(r1) - base), value});
    ASSERT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);
  });
  PrintSpacing("playback", times);
  EXPECT_EQ(buffer->Stop(), DS_OK);
  EXPECT_TRUE(SignalledNow(events_[kChunks])) << "the stop position is signalled by Stop";
  // What was written at the cursor is there, unless a later write went over it.
  for (size_t i = 0; i < written.size(); ++i) {
    bool overwritten = false;
    for (size_t j = i + 1; j < written.size(); ++j) {
      // Two writes of 64 bytes overlap when their start offsets, wrapped either way round the
      // buffer, are under 64 bytes apart; the older write is then skipped.
      overwritten |= (written[j].offset + kSize - written[i].offset) % kSize < 64 ||
                     (written[i].offset + kSize - written[j].offset) % kSize < 64;
    }
    if (overwritten) continue;
    ASSERT_EQ(buffer->Lock(written[i].offset, 64, &r1, &s1, &r2, &s2, 0), DS_OK);
    const auto* first = static_cast<const uint8_t*>(r1);
    const auto* second = static_cast<const uint8_t*>(r2);
    // The 64 bytes read back may be split across the end of the buffer, so both regions are
    // counted.
    EXPECT_EQ(std::count(first, first + s1, written[i].value) +
                  (s2 > 0 ? std::count(second, second + s2, written[i].value) : 0),
              64)
        << "write " << i << " at " << written[i].offset;
    ASSERT_EQ(buffer->Unlock(r1, 0, r2, 0), DS_OK);
  }
}

TEST_F(DirectSoundTest, AOneShotPlayStopsAtTheEndWithItsStopEvent) {
  std::unique_ptr<OutputDevice> device = OpenOutput();
  ASSERT_NE(device, nullptr);
  // A one-chunk buffer makes a short one-shot run.
  std::unique_ptr<SoundBuffer> buffer = MakePlayback(*device, 22208, kChunk);
  ASSERT_NE(buffer, nullptr);
  // Only the stop position: Wine's DirectSound ends a one-shot run once its last byte is mixed,
  // ahead of the play position, and notifies no other position then.
  const PositionNotify stop = {DSBPN_OFFSETSTOP, events_[0]};
  ASSERT_EQ(buffer->SetNotificationPositions(1, &stop), DS_OK);
  // Flags of 0 make the run play once, with no loop.
  ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
  platformtest::Watchdog watchdog(10s);
  const Event table[] = {events_[0], watchdog.event()};
  EXPECT_EQ(WaitForAnyEvent(table, 2), 0) << "the run ended by itself";
  EXPECT_EQ(buffer->Stop(), DS_OK);
  // The run has already ended by itself, so Stop signals nothing more.
  EXPECT_FALSE(SignalledNow(events_[0])) << "stopping a stopped buffer signals nothing";
  // Played again, it runs and ends again.
  ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
  // The same watchdog serves both runs, so together they must end within 10 s.
  EXPECT_EQ(WaitForAnyEvent(table, 2), 0) << "the second run ended by itself";
}

TEST_F(DirectSoundTest, BuffersOutliveTheirDeviceObjects) {
  std::unique_ptr<OutputDevice> output = OpenOutput();
  ASSERT_NE(output, nullptr);
  std::unique_ptr<SoundBuffer> playback = MakePlayback(*output, 22208, kSize);
  ASSERT_NE(playback, nullptr);
  std::unique_ptr<InputDevice> input;
  ASSERT_EQ(CreateInputDevice(nullptr, &input), DS_OK);
  const WaveFormat format = FormatOf(22208);
  std::unique_ptr<CaptureBuffer> capture;
  ASSERT_EQ(input->CreateCaptureBuffer({20, 0, kSize, 0, &format}, &capture), DS_OK);
  // Both device objects are released while their buffers are kept.
  output.reset();
  input.reset();

  // One notification per buffer, at the last byte of its first chunk.
  const PositionNotify first[] = {{kChunk - 1, events_[0]}};
  ASSERT_EQ(playback->SetNotificationPositions(1, first), DS_OK);
  const PositionNotify second[] = {{kChunk - 1, events_[1]}};
  ASSERT_EQ(capture->SetNotificationPositions(1, second), DS_OK);
  ASSERT_EQ(playback->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(capture->Start(DSCBSTART_LOOPING), DS_OK);
  platformtest::Watchdog watchdog(20s);
  bool played = false;
  bool captured = false;
  while (!played || !captured) {
    const Event table[] = {events_[0], events_[1], watchdog.event()};
    const int index = WaitForAnyEvent(table, 3);
    // Index 2 is the watchdog's event, so it means a buffer stopped running.
    ASSERT_TRUE(index == 0 || index == 1) << "both buffers still run";
    (index == 0 ? played : captured) = true;
  }
  EXPECT_EQ(playback->Stop(), DS_OK);
  EXPECT_EQ(capture->Stop(), DS_OK);
}

}  // namespace
}  // namespace platform
