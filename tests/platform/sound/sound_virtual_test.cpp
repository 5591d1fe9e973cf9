// The buffer semantics the audio engine relies on, on the virtual (WAV file) devices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/wav_file.h"
#include "platform/sound/sound.h"
#include "platform/sound/sound_core.h"
#include "platform/sound/sound_resample.h"
#include "platform/sound/sound_testing.h"
#include "platform/sound/sound_virtual.h"
#include "tests/support/watchdog.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr int kChunks = 16;
constexpr uint32_t kChunk = 2204;  // 25 ms of the voice format at real time
constexpr uint32_t kSize = kChunks * kChunk;

WaveFormat VoiceFormat(int rate = 22050, int channels = 2, int bits = 8) {
  WaveFormat f{};
  f.formatTag = WAVE_FORMAT_PCM;
  f.channels = static_cast<uint16_t>(channels);
  f.samplesPerSec = static_cast<uint32_t>(rate);
  f.bitsPerSample = static_cast<uint16_t>(bits);
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
  return f;
}

using platformtest::Watchdog;

// The engine's table: 16 chunk events, the stop event, one never signalled; plus a watchdog.
struct EventTable {
  Event events[19];
  EventTable() {
    for (int i = 0; i < 18; ++i) events[i] = CreateAutoResetEvent();
  }
  ~EventTable() {
    for (int i = 0; i < 18; ++i) CloseEvent(events[i]);
  }
  std::vector<PositionNotify> Positions(uint32_t chunk) const {
    std::vector<PositionNotify> p;
    for (int i = 0; i < kChunks; ++i) p.push_back({(i + 1) * chunk - 1, events[i]});
    p.push_back({DSBPN_OFFSETSTOP, events[16]});
    return p;
  }
  // The next signalled index, or 18 when the watchdog fired first.
  int Wait(std::chrono::milliseconds limit = 5000ms) {
    Watchdog watchdog(limit);
    events[18] = watchdog.event();
    return WaitForAnyEvent(events, 19);
  }
  // Whether event i is signalled now (takes the signal), without waiting.
  bool Signalled(int i) {
    Event marker = CreateAutoResetEvent();
    SetEvent(marker);
    Event table[2] = {events[i], marker};
    bool signalled = WaitForAnyEvent(table, 2) == 0;
    CloseEvent(marker);
    return signalled;
  }
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

class VirtualSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVirtualClockSpeed(1.0);
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrune-sound-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    RemoveVirtualDevices();
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string WriteWav(const std::string& name, const std::vector<uint8_t>& samples) {
    std::string error;
    EXPECT_TRUE(media::WriteVoiceWav(Path(name), samples, error)) << error;
    return Path(name);
  }

  // Adds a capture device playing samples and opens a capture buffer of 16 chunks on it.
  std::unique_ptr<CaptureBuffer> OpenCapture(const std::vector<uint8_t>& samples,
                                             uint32_t chunk = kChunk) {
    std::string error;
    EXPECT_TRUE(AddVirtualCaptureDevice(WriteWav("in.wav", samples), error)) << error;
    DeviceId id = OnlyDevice(true);
    EXPECT_EQ(CreateInputDevice(&id, &input_), DS_OK);
    if (input_ == nullptr) return nullptr;
    WaveFormat format = VoiceFormat();
    CaptureBufferDesc desc{20, 0, kChunks * chunk, 0, &format};
    std::unique_ptr<CaptureBuffer> buffer;
    EXPECT_EQ(input_->CreateCaptureBuffer(desc, &buffer), DS_OK);
    return buffer;
  }

  // Adds a playback device recording to out.wav and opens a playback buffer of `size` bytes.
  std::unique_ptr<SoundBuffer> OpenPlayback(uint32_t size = kSize,
                                            WaveFormat format = VoiceFormat()) {
    std::string error;
    EXPECT_TRUE(AddVirtualPlaybackDevice(Path("out.wav"), error)) << error;
    DeviceId id = OnlyDevice(false);
    EXPECT_EQ(CreateOutputDevice(&id, &output_), DS_OK);
    if (output_ == nullptr) return nullptr;
    BufferDesc desc{20, 0x1C1F0, size, 0, &format};
    std::unique_ptr<SoundBuffer> buffer;
    EXPECT_EQ(output_->CreateSoundBuffer(desc, &buffer), DS_OK);
    return buffer;
  }

  void CloseDevices() {
    input_.reset();
    output_.reset();
  }

  // What the playback device has recorded so far.
  std::vector<uint8_t> Recording() {
    std::vector<uint8_t> recorded;
    std::string error;
    EXPECT_TRUE(media::ReadVoiceWav(Path("out.wav"), recorded, error)) << error;
    return recorded;
  }

  static DeviceId OnlyDevice(bool input) {
    struct Found {
      DeviceId id{};
      int count = 0;
    } found;
    auto add = [](const DeviceId* id, const char*, const char*, void* context) {
      auto* f = static_cast<Found*>(context);
      f->id = *id;
      ++f->count;
      return true;
    };
    input ? EnumerateInputDevices(add, &found) : EnumerateOutputDevices(add, &found);
    EXPECT_EQ(found.count, 1);
    return found.id;
  }

  // Writes bytes at offset through Lock/Unlock.
  static void Fill(SoundBuffer& buffer, uint32_t offset, const std::vector<uint8_t>& bytes) {
    void* r1;
    void* r2;
    uint32_t s1, s2;
    ASSERT_EQ(buffer.Lock(offset, static_cast<uint32_t>(bytes.size()), &r1, &s1, &r2, &s2, 0),
              DS_OK);
    std::memcpy(r1, bytes.data(), s1);
    if (s2 > 0) std::memcpy(r2, bytes.data() + s1, s2);
    ASSERT_EQ(buffer.Unlock(r1, s1, r2, s2), DS_OK);
  }

  // The whole capture buffer's bytes, read through Lock/Unlock.
  static std::vector<uint8_t> Captured(CaptureBuffer& buffer, uint32_t size) {
    void* r1;
    void* r2;
    uint32_t s1, s2;
    EXPECT_EQ(buffer.Lock(0, size, &r1, &s1, &r2, &s2, 0), DS_OK);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(r1), static_cast<uint8_t*>(r1) + s1);
    EXPECT_EQ(buffer.Unlock(r1, s1, r2, s2), DS_OK);
    return bytes;
  }

  std::filesystem::path dir_;
  std::unique_ptr<InputDevice> input_;
  std::unique_ptr<OutputDevice> output_;
};

TEST_F(VirtualSoundTest, DevicesAreListedInOrderAddedWithStableIdsAndClearErrors) {
  std::string error;
  std::string a = WriteWav("a.wav", {1, 2, 3, 4});
  std::string b = WriteWav("b.wav", {5, 6});
  ASSERT_TRUE(AddVirtualCaptureDevice(a, error)) << error;
  ASSERT_TRUE(AddVirtualCaptureDevice(b, error)) << error;
  ASSERT_TRUE(AddVirtualPlaybackDevice(Path("p.wav"), error)) << error;

  struct Entry {
    DeviceId id;
    std::string description;
  };
  auto collect = [](const DeviceId* id, const char* description, const char*, void* context) {
    EXPECT_NE(id, nullptr);  // no default device without the real back end
    static_cast<std::vector<Entry>*>(context)->push_back({*id, description});
    return true;
  };
  std::vector<Entry> inputs, outputs;
  EXPECT_EQ(EnumerateInputDevices(collect, &inputs), DS_OK);
  EXPECT_EQ(EnumerateOutputDevices(collect, &outputs), DS_OK);
  ASSERT_EQ(inputs.size(), 2u);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_NE(inputs[0].description.find("a.wav"), std::string::npos);
  EXPECT_NE(inputs[1].description.find("b.wav"), std::string::npos);
  EXPECT_NE(std::memcmp(inputs[0].id.bytes, inputs[1].id.bytes, 16), 0);
  EXPECT_TRUE(std::filesystem::exists(Path("p.wav")));  // created at once

  // The same file gives the same identifier in a later run.
  RemoveVirtualDevices();
  ASSERT_TRUE(AddVirtualCaptureDevice(b, error));
  std::vector<Entry> again;
  EnumerateInputDevices(collect, &again);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(std::memcmp(again[0].id.bytes, inputs[1].id.bytes, 16), 0);

  // The default device and unknown identifiers do not open without real devices.
  std::unique_ptr<InputDevice> input;
  EXPECT_EQ(CreateInputDevice(nullptr, &input), DSERR_NODRIVER);
  EXPECT_EQ(input, nullptr);
  DeviceId unknown{};
  unknown.bytes[3] = 9;
  std::unique_ptr<OutputDevice> output;
  EXPECT_EQ(CreateOutputDevice(&unknown, &output), DSERR_NODRIVER);
  EXPECT_EQ(output, nullptr);

  // Files that cannot serve are refused at once, naming the file.
  std::ofstream(Path("junk.wav")) << "not a sound file";
  struct Bad {
    bool capture;
    std::string path;
  } const bad[] = {
      {true, Path("missing.wav")}, {true, Path("junk.wav")}, {false, Path("no-such-dir/out.wav")}};
  for (const Bad& row : bad) {
    error.clear();
    bool added = row.capture ? AddVirtualCaptureDevice(row.path, error)
                             : AddVirtualPlaybackDevice(row.path, error);
    EXPECT_FALSE(added) << row.path;
    EXPECT_NE(error.find(row.path), std::string::npos) << error;
  }
}

TEST_F(VirtualSoundTest, FormatsAndBufferCreationGiveDefiniteResults) {
  std::string error;
  ASSERT_TRUE(AddVirtualCaptureDevice(WriteWav("in.wav", {}), error));
  ASSERT_TRUE(AddVirtualPlaybackDevice(Path("out.wav"), error));
  DeviceId inId = OnlyDevice(true), outId = OnlyDevice(false);
  ASSERT_EQ(CreateInputDevice(&inId, &input_), DS_OK);
  ASSERT_EQ(CreateOutputDevice(&outId, &output_), DS_OK);

  BufferDesc primaryDesc{20, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  std::unique_ptr<SoundBuffer> primary;
  ASSERT_EQ(output_->CreateSoundBuffer(primaryDesc, &primary), DS_OK);
  WaveFormat inconsistent = VoiceFormat();
  inconsistent.blockAlign = 3;
  struct FormatRow {
    WaveFormat format;
    SoundResult expected;
  } const formats[] = {
      {VoiceFormat(22050, 2, 16), DS_OK},           {VoiceFormat(22050, 2, 8), DS_OK},
      {VoiceFormat(44100, 2, 16), DS_OK},           {VoiceFormat(8000, 1, 8), DS_OK},
      {VoiceFormat(96000, 2, 16), DSERR_BADFORMAT}, {VoiceFormat(22050, 3, 16), DSERR_BADFORMAT},
      {inconsistent, DSERR_INVALIDPARAM},
  };
  for (const FormatRow& row : formats) {
    EXPECT_EQ(primary->SetFormat(row.format), row.expected)
        << row.format.samplesPerSec << " " << row.format.channels << " "
        << row.format.bitsPerSample;
  }
  EXPECT_EQ(primary->SetVolume(0), DS_OK);
  EXPECT_FALSE(LoseVirtualBuffer(primary.get()));
  primary.reset();

  // Capture buffers: the voice format only, one at a time, a one-second trial buffer included.
  WaveFormat voice = VoiceFormat(), wide = VoiceFormat(22050, 2, 16);
  struct CaptureRow {
    CaptureBufferDesc desc;
    SoundResult expected;
  } const captures[] = {
      {{20, 0, voice.avgBytesPerSec, 0, &voice}, DS_OK},
      {{20, 0, kSize, 0, &voice}, DS_OK},
      {{20, 0, wide.avgBytesPerSec, 0, &wide}, DSERR_BADFORMAT},
      {{20, 1, kSize, 0, &voice}, DSERR_INVALIDPARAM},
      {{20, 0, kSize + 1, 0, &voice}, DSERR_INVALIDPARAM},
      {{20, 0, 0, 0, &voice}, DSERR_INVALIDPARAM},
      {{20, 0, kSize, 0, nullptr}, DSERR_INVALIDPARAM},
  };
  for (const CaptureRow& row : captures) {
    std::unique_ptr<CaptureBuffer> buffer;
    EXPECT_EQ(input_->CreateCaptureBuffer(row.desc, &buffer), row.expected);
    EXPECT_EQ(buffer != nullptr, row.expected == DS_OK);
    if (buffer != nullptr) {
      std::unique_ptr<CaptureBuffer> second;
      EXPECT_EQ(input_->CreateCaptureBuffer(row.desc, &second), DSERR_ALLOCATED);
      EXPECT_EQ(second, nullptr);
    }
  }

  // Playback buffers: any playable format; one at a time on a virtual device.
  BufferDesc playback{20, 0x1C1F0, kSize, 0, &voice};
  std::unique_ptr<SoundBuffer> buffer;
  ASSERT_EQ(output_->CreateSoundBuffer(playback, &buffer), DS_OK);
  std::unique_ptr<SoundBuffer> second;
  EXPECT_EQ(output_->CreateSoundBuffer(playback, &second), DSERR_ALLOCATED);
  buffer.reset();
  EXPECT_EQ(output_->CreateSoundBuffer(playback, &second), DS_OK);  // the slot is free again
  EXPECT_EQ(output_->CreateSoundBuffer(playback, nullptr), DSERR_INVALIDPARAM);
  second.reset();
  CloseDevices();
}

TEST_F(VirtualSoundTest, CooperativeLevelIsRecordedPerDeviceObject) {
  std::string error;
  ASSERT_TRUE(AddVirtualPlaybackDevice(Path("out.wav"), error)) << error;
  DeviceId id = OnlyDevice(false);
  ASSERT_EQ(CreateOutputDevice(&id, &output_), DS_OK);
  const CooperativeLevelRecord fresh = CooperativeLevelOf(*output_);
  EXPECT_EQ(fresh.calls, 0);
  EXPECT_EQ(fresh.level, 0u);
  EXPECT_EQ(fresh.window, nullptr);

  struct Row {
    uint32_t level;
    SoundResult result;
  } const rows[] = {{DSSCL_PRIORITY, DS_OK},
                    {0, DSERR_INVALIDPARAM},
                    {DSSCL_NORMAL, DS_OK},
                    {DSSCL_EXCLUSIVE + 1, DSERR_INVALIDPARAM},
                    {DSSCL_EXCLUSIVE, DS_OK}};
  CooperativeLevelRecord expected;
  for (const Row& row : rows) {
    EXPECT_EQ(output_->SetCooperativeLevel(&row, row.level), row.result) << row.level;
    if (row.result == DS_OK) expected = {row.level, &row, expected.calls + 1};
    const CooperativeLevelRecord record = CooperativeLevelOf(*output_);
    EXPECT_EQ(record.level, expected.level) << row.level;
    EXPECT_EQ(record.window, expected.window) << row.level;  // a refused call keeps the last
    EXPECT_EQ(record.calls, expected.calls) << row.level;
  }

  // A device opened anew starts with nothing recorded.
  CloseDevices();
  ASSERT_EQ(CreateOutputDevice(&id, &output_), DS_OK);
  EXPECT_EQ(CooperativeLevelOf(*output_).calls, 0);
  CloseDevices();
}

TEST_F(VirtualSoundTest, CaptureNotifiesEachChunkAfterItsLastByteInOrderRoundTheBuffer) {
  // 20 chunks of file, so the capture runs past the buffer's end, then silence.
  std::vector<uint8_t> file = RandomBytes(20 * kChunk, 7);
  std::unique_ptr<CaptureBuffer> buffer = OpenCapture(file);
  ASSERT_NE(buffer, nullptr);
  EventTable table;
  auto positions = table.Positions(kChunk);
  ASSERT_EQ(buffer->SetNotificationPositions(17, positions.data()), DS_OK);
  ASSERT_EQ(buffer->Start(DSCBSTART_LOOPING), DS_OK);
  EXPECT_EQ(buffer->SetNotificationPositions(17, positions.data()), DSERR_INVALIDCALL);

  for (int k = 0; k < 22; ++k) {
    int index = table.Wait();
    ASSERT_EQ(index, k % kChunks) << "notification " << k;
    uint32_t position = 0;
    buffer->GetCurrentPosition(&position, nullptr);
    // The capture position has left chunk `index` behind, and stands on a chunk's end: the clock
    // moves from one notified position to the next.
    EXPECT_GE((position + kSize - index * kChunk) % kSize, kChunk) << k;
    EXPECT_EQ(position % kChunk, 0u) << k;

    void* r1;
    void* r2;
    uint32_t s1, s2;
    ASSERT_EQ(buffer->Lock(index * kChunk, kChunk, &r1, &s1, &r2, &s2, 0), DS_OK);
    ASSERT_EQ(s1, kChunk);
    EXPECT_EQ(s2, 0u);
    std::vector<uint8_t> expected(kChunk, 0x80);
    if (k < 20) std::memcpy(expected.data(), file.data() + k * kChunk, kChunk);
    EXPECT_EQ(std::memcmp(r1, expected.data(), kChunk), 0) << "chunk " << k;
    ASSERT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);
  }

  // Stop signals the stop position before it returns; chunk events still pending come first.
  ASSERT_EQ(buffer->Stop(), DS_OK);
  int index;
  while ((index = table.Wait(1000ms)) < kChunks) {
  }
  EXPECT_EQ(index, 16);
  EXPECT_FALSE(table.Signalled(16));
  ASSERT_EQ(buffer->Stop(), DS_OK);  // stopping a stopped buffer signals nothing
  EXPECT_FALSE(table.Signalled(16));
  buffer.reset();
  CloseDevices();
}

TEST_F(VirtualSoundTest, LockRangesWrapIntoTheSecondRegion) {
  std::unique_ptr<SoundBuffer> buffer = OpenPlayback();
  ASSERT_NE(buffer, nullptr);
  std::vector<uint8_t> pattern = RandomBytes(kSize, 3);
  Fill(*buffer, 0, pattern);

  struct Row {
    uint32_t offset, bytes;
    SoundResult result;
    uint32_t size1, size2;
  } const rows[] = {
      {0, kSize, DS_OK, kSize, 0},          {kChunk, kChunk, DS_OK, kChunk, 0},
      {kSize - 100, 300, DS_OK, 100, 200},  {kSize - 2, kSize, DS_OK, 2, kSize - 2},
      {0, 0, DSERR_INVALIDPARAM, 0, 0},     {0, kSize + 2, DSERR_INVALIDPARAM, 0, 0},
      {kSize, 2, DSERR_INVALIDPARAM, 0, 0},
  };
  for (const Row& row : rows) {
    void* r1 = nullptr;
    void* r2 = nullptr;
    uint32_t s1 = 0, s2 = 0;
    ASSERT_EQ(buffer->Lock(row.offset, row.bytes, &r1, &s1, &r2, &s2, 0), row.result)
        << row.offset << "+" << row.bytes;
    if (row.result != DS_OK) continue;
    EXPECT_EQ(s1, row.size1);
    EXPECT_EQ(s2, row.size2);
    EXPECT_EQ(r2 == nullptr, row.size2 == 0);
    EXPECT_EQ(std::memcmp(r1, pattern.data() + row.offset, s1), 0);
    if (s2 > 0) {
      EXPECT_EQ(std::memcmp(r2, pattern.data(), s2), 0);
    }
    void* other1;
    uint32_t otherSize;
    EXPECT_EQ(buffer->Lock(0, 2, &other1, &otherSize, nullptr, nullptr, 0), DSERR_INVALIDCALL);
    EXPECT_EQ(buffer->Unlock(static_cast<uint8_t*>(r1) + 2, s1 - 2, r2, s2), DSERR_INVALIDCALL);
    EXPECT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);
  }
  void* r1;
  uint32_t s1;
  EXPECT_EQ(buffer->Unlock(&s1, 1, nullptr, 0), DSERR_INVALIDCALL);  // nothing locked
  // Unlock takes only the sizes it is given.
  ASSERT_EQ(buffer->Lock(0, 4, &r1, &s1, nullptr, nullptr, 0), DS_OK);
  std::memset(r1, 0x11, 4);
  ASSERT_EQ(buffer->Unlock(r1, 2, nullptr, 0), DS_OK);
  ASSERT_EQ(buffer->Lock(0, 4, &r1, &s1, nullptr, nullptr, 0), DS_OK);
  const uint8_t expected[4] = {0x11, 0x11, pattern[2], pattern[3]};
  EXPECT_EQ(std::memcmp(r1, expected, 4), 0);
  buffer->Unlock(r1, s1, nullptr, 0);
  buffer.reset();
  CloseDevices();
}

TEST_F(VirtualSoundTest, PlaybackNotifiesInOrderAndRecordsEverythingItPlays) {
  std::unique_ptr<SoundBuffer> buffer = OpenPlayback();
  ASSERT_NE(buffer, nullptr);
  std::vector<uint8_t> pattern = RandomBytes(kSize, 11);
  Fill(*buffer, 0, pattern);
  EventTable table;
  auto positions = table.Positions(kChunk);
  ASSERT_EQ(buffer->SetNotificationPositions(17, positions.data()), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(table.Wait(), k % kChunks) << k;
    uint32_t play = 0;
    buffer->GetCurrentPosition(&play, nullptr);
    EXPECT_GE((play + kSize - (k % kChunks) * kChunk) % kSize, kChunk) << k;
    // Right on a chunk's end, so a frame written at the cursor now follows the last one exactly.
    EXPECT_EQ(play % kChunk, 0u) << k;
  }
  // The file can be read while playing, and it catches up with what has been played (the
  // writer may trail the notifications by a tick or two on a loaded machine).
  std::vector<uint8_t> recorded;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((recorded = Recording()).size() < 20 * kChunk &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);  // the next look at the file; not a wait for progress
  }
  EXPECT_GE(recorded.size(), 20 * kChunk);

  ASSERT_EQ(buffer->Stop(), DS_OK);
  EXPECT_TRUE(table.Signalled(16));
  uint32_t stoppedAt = 0;
  buffer->GetCurrentPosition(&stoppedAt, nullptr);
  buffer.reset();
  EXPECT_FALSE(table.Signalled(16));  // destroying it does not signal again
  CloseDevices();

  // Complete once the buffer is gone: every byte played, in order, round the buffer.
  recorded = Recording();
  ASSERT_GE(recorded.size(), 20 * kChunk);
  EXPECT_EQ(recorded.size() % kSize, stoppedAt);
  for (size_t i = 0; i < recorded.size(); ++i) {
    ASSERT_EQ(recorded[i], pattern[i % kSize]) << "byte " << i;
  }
}

TEST_F(VirtualSoundTest, WriteCursorLockStartsAheadOfThePlayPositionAndIsPlayedThere) {
  std::unique_ptr<SoundBuffer> buffer = OpenPlayback();
  ASSERT_NE(buffer, nullptr);
  Fill(*buffer, 0, std::vector<uint8_t>(kSize, 0x80));
  EventTable table;
  auto positions = table.Positions(kChunk);
  ASSERT_EQ(buffer->SetNotificationPositions(17, positions.data()), DS_OK);
  // Stopped: the write cursor is the play position.
  uint32_t play = 1, write = 2;
  buffer->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);

  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(table.Wait(), 0);  // under way: the first chunk has been played
  // Whatever a slow waiter left signalled is taken now, so the next signal of a chunk event
  // means its end was played after this point.
  for (int i = 0; i < kChunks; ++i) table.Signalled(i);
  std::vector<uint8_t> frame = RandomBytes(kSize, 5);
  for (auto& b : frame) b = static_cast<uint8_t>(b | 1);  // never silence
  uint32_t before = 0, after = 0, start = 0;
  void* r1;
  void* r2;
  uint32_t s1, s2;
  buffer->GetCurrentPosition(&before, nullptr);
  // The whole buffer from the write cursor: it wraps unless the cursor is at 0.
  ASSERT_EQ(buffer->Lock(0, kSize, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR), DS_OK);
  buffer->GetCurrentPosition(&after, nullptr);
  start = kSize - s1;
  EXPECT_EQ(s1 + s2, kSize);
  EXPECT_EQ(r2 == nullptr, start == 0);
  if (r2 != nullptr) {
    EXPECT_EQ(static_cast<uint8_t*>(r1) - static_cast<uint8_t*>(r2), start);
  }
  uint32_t ahead = (start + kSize - before) % kSize;
  EXPECT_GT(ahead, 0u);
  EXPECT_LE(ahead, (after + kSize - before) % kSize + 2 * 441 + 2);
  // Write one chunk's worth at the cursor, leave the rest as it is.
  std::memcpy(r1, frame.data(), std::min(s1, kChunk));
  if (s1 < kChunk) std::memcpy(r2, frame.data() + s1, kChunk - s1);
  ASSERT_EQ(buffer->Unlock(r1, std::min(s1, kChunk), r2, s1 < kChunk ? kChunk - s1 : 0), DS_OK);
  // The frame has been played once the end of the chunk holding its last byte has been: from
  // the play position before the cursor, that chunk end lies past the whole frame. Stopped
  // then, well before the position comes round to the frame again.
  const int lastChunk = static_cast<int>((start + kChunk - 1) % kSize / kChunk);
  for (int index = table.Wait(); index != lastChunk; index = table.Wait()) {
    ASSERT_LT(index, kChunks) << "the frame's last chunk was never played";
  }
  buffer->Stop();
  buffer.reset();
  CloseDevices();

  std::vector<uint8_t> recorded = Recording();
  // The frame is heard whole, once, right where the silence ends.
  auto first = std::find_if(recorded.begin(), recorded.end(), [](uint8_t b) { return b != 0x80; });
  ASSERT_NE(first, recorded.end());
  size_t at = static_cast<size_t>(first - recorded.begin());
  EXPECT_EQ(at % kSize, start);
  ASSERT_GE(recorded.size(), at + kChunk);
  EXPECT_EQ(std::memcmp(recorded.data() + at, frame.data(), kChunk), 0);
  EXPECT_TRUE(std::all_of(recorded.begin() + at + kChunk, recorded.end(),
                          [](uint8_t b) { return b == 0x80; }));
}

TEST_F(VirtualSoundTest, LostBufferRefusesLockAndPlayUntilRestored) {
  std::unique_ptr<SoundBuffer> buffer = OpenPlayback();
  ASSERT_NE(buffer, nullptr);
  ASSERT_TRUE(LoseVirtualBuffer(buffer.get()));
  void* r1;
  void* r2;
  uint32_t s1, s2;
  EXPECT_EQ(buffer->Lock(0, kChunk, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR), DSERR_BUFFERLOST);
  EXPECT_EQ(buffer->Lock(0, kChunk, &r1, &s1, &r2, &s2, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
  EXPECT_EQ(buffer->Restore(), DS_OK);
  ASSERT_EQ(buffer->Lock(0, kChunk, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR), DS_OK);
  EXPECT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);
  EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Lost while running: the buffer runs on, writes fail until restored.
  ASSERT_TRUE(LoseVirtualBuffer(buffer.get()));
  EXPECT_EQ(buffer->Lock(0, kChunk, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR), DSERR_BUFFERLOST);
  EXPECT_EQ(buffer->Restore(), DS_OK);
  ASSERT_EQ(buffer->Lock(0, kChunk, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR), DS_OK);
  EXPECT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);
  buffer.reset();
  CloseDevices();
}

TEST_F(VirtualSoundTest, OneShotRunsStopAtTheEndAndSignalTheStopPosition) {
  SetVirtualClockSpeed(4.0);
  std::unique_ptr<SoundBuffer> playback = OpenPlayback(4 * kChunk);
  ASSERT_NE(playback, nullptr);
  EventTable table;
  PositionNotify positions[2] = {{4 * kChunk - 1, table.events[3]},
                                 {DSBPN_OFFSETSTOP, table.events[16]}};
  ASSERT_EQ(playback->SetNotificationPositions(2, positions), DS_OK);
  ASSERT_EQ(playback->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(table.Wait(), 3);   // the last byte played
  EXPECT_EQ(table.Wait(), 16);  // then the run is over
  uint32_t play = 1;
  playback->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u);
  playback.reset();
  CloseDevices();
  EXPECT_EQ(Recording().size(), 4 * kChunk);  // played once, silence included

  std::unique_ptr<CaptureBuffer> capture = OpenCapture({}, kChunk / 4);  // 16 x 551 bytes
  ASSERT_NE(capture, nullptr);
  auto capturePositions = table.Positions(kChunk / 4);
  ASSERT_EQ(capture->SetNotificationPositions(17, capturePositions.data()), DS_OK);
  ASSERT_EQ(capture->Start(0), DS_OK);
  for (int i = 0; i < kChunks; ++i) ASSERT_EQ(table.Wait(), i);
  EXPECT_EQ(table.Wait(), 16);
  capture.reset();
  CloseDevices();
}

// A buffer holds what it needs of its device, so the device object may go first: the buffer
// works on as before, and the device stays taken until the buffer goes too. Under ASan a buffer
// that still reached into its device object would fail here.
TEST_F(VirtualSoundTest, ABufferOutlivesItsDeviceObjectAndKeepsTheDeviceTaken) {
  SetVirtualClockSpeed(4.0);
  const std::vector<uint8_t> file = RandomBytes(kSize, 13);
  std::unique_ptr<CaptureBuffer> capture = OpenCapture(file);
  std::unique_ptr<SoundBuffer> playback = OpenPlayback();
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(playback, nullptr);
  const BufferDesc primaryDesc{20, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  std::unique_ptr<SoundBuffer> primary;
  ASSERT_EQ(output_->CreateSoundBuffer(primaryDesc, &primary), DS_OK);
  const DeviceId inId = OnlyDevice(true), outId = OnlyDevice(false);
  CloseDevices();

  std::unique_ptr<InputDevice> input;
  std::unique_ptr<OutputDevice> output;
  EXPECT_EQ(CreateInputDevice(&inId, &input), DSERR_ALLOCATED);
  EXPECT_EQ(CreateOutputDevice(&outId, &output), DSERR_ALLOCATED);

  // Each buffer goes once round: playback plays (and records) what it was given, capture takes
  // in the file, the primary buffer still answers for the output's format.
  EXPECT_EQ(primary->SetFormat(VoiceFormat()), DS_OK);
  const std::vector<uint8_t> pattern = RandomBytes(kSize, 17);
  Fill(*playback, 0, pattern);
  EventTable played, captured;
  auto playedPositions = played.Positions(kChunk);
  auto capturedPositions = captured.Positions(kChunk);
  ASSERT_EQ(playback->SetNotificationPositions(17, playedPositions.data()), DS_OK);
  ASSERT_EQ(capture->SetNotificationPositions(17, capturedPositions.data()), DS_OK);
  ASSERT_EQ(playback->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(capture->Start(0), DS_OK);
  for (int i = 0; i < kChunks; ++i) ASSERT_EQ(played.Wait(), i);
  EXPECT_EQ(played.Wait(), 16);
  for (int i = 0; i < kChunks; ++i) ASSERT_EQ(captured.Wait(), i);
  EXPECT_EQ(captured.Wait(), 16);
  EXPECT_EQ(Captured(*capture, kSize), file);

  // The device is free again once its last buffer is gone; the recording is complete then.
  primary.reset();
  playback.reset();
  capture.reset();
  EXPECT_EQ(Recording(), pattern);
  EXPECT_EQ(CreateInputDevice(&inId, &input), DS_OK);
  EXPECT_EQ(CreateOutputDevice(&outId, &output), DS_OK);
  input.reset();
  output.reset();

  // Dropping the devices from the lists while a buffer is open leaves the buffer its file.
  RemoveVirtualDevices();
  capture = OpenCapture(file);
  ASSERT_NE(capture, nullptr);
  CloseDevices();
  RemoveVirtualDevices();
  ASSERT_EQ(capture->SetNotificationPositions(17, capturedPositions.data()), DS_OK);
  ASSERT_EQ(capture->Start(0), DS_OK);
  for (int i = 0; i < kChunks; ++i) ASSERT_EQ(captured.Wait(), i);
  EXPECT_EQ(captured.Wait(), 16);
  EXPECT_EQ(Captured(*capture, kSize), file);
}

// What a back end sleeps by: the bytes a Transfer must move to pass the next notified byte, or to
// end a one-shot run.
TEST(BufferCoreTest, BytesToNextNotificationCountsToThePassingOfTheNextPosition) {
  Event event = CreateAutoResetEvent();
  struct Row {
    const char* what;
    std::vector<uint32_t> offsets;
    bool looping;
    uint32_t movedFirst;  // bytes transferred before asking
    uint32_t expected;
  } const rows[] = {
      {"the first position from the start", {99, 199}, true, 0, 100},
      {"the nearer of two", {199, 99}, true, 0, 100},
      {"just past one: the next", {99, 199}, true, 100, 100},
      {"past the last: round to the first", {99, 199}, true, 200, 300},
      {"one position, just passed: a whole lap", {99}, true, 100, 400},
      {"an odd offset rounds up to whole blocks", {100}, true, 0, 102},
      {"the stop position does not count", {DSBPN_OFFSETSTOP}, true, 0, 0},
      {"nothing notified, looping", {}, true, 0, 0},
      {"a one-shot run ends at the buffer's end", {}, false, 100, 300},
      {"a one-shot run: a position before the end", {349}, false, 100, 250},
  };
  for (const Row& row : rows) {
    detail::BufferCore core(VoiceFormat(), 400);
    std::vector<PositionNotify> positions;
    for (uint32_t offset : row.offsets) positions.push_back({offset, event});
    ASSERT_EQ(core.SetNotificationPositions(static_cast<int>(positions.size()), positions.data()),
              DS_OK);
    EXPECT_EQ(core.BytesToNextNotification(), 0u) << row.what << ": not running yet";
    core.BeginRun(row.looping, 0);
    std::vector<uint8_t> out(400);
    if (row.movedFirst > 0) {
      ASSERT_EQ(core.Transfer(out.data(), nullptr, row.movedFirst), row.movedFirst) << row.what;
    }
    EXPECT_EQ(core.BytesToNextNotification(), row.expected) << row.what;
    core.EndRun(false);
  }
  CloseEvent(event);
}

TEST(ResamplerTest, StreamingInPiecesMatchesOneCallAndKeepsTheTone) {
  constexpr int kIn = 44100, kOut = 22050;
  std::vector<float> in(2 * kIn);  // one second, stereo, 1 kHz on the left only
  for (int i = 0; i < kIn; ++i) in[2 * i] = std::sin(2 * M_PI * 1000.0 * i / kIn);
  detail::LinearResampler whole(2, kIn, kOut);
  std::vector<float> one(whole.MaxOutputFrames(kIn) * 2);
  size_t frames = whole.Process(in.data(), kIn, one.data());
  EXPECT_NEAR(double(frames), kOut, 2);

  detail::LinearResampler pieces(2, kIn, kOut);
  std::vector<float> joined, part(pieces.MaxOutputFrames(441) * 2);
  for (int at = 0; at < kIn; at += 441) {
    size_t n = pieces.Process(in.data() + 2 * at, 441, part.data());
    joined.insert(joined.end(), part.begin(), part.begin() + 2 * n);
  }
  ASSERT_EQ(joined.size(), 2 * frames);
  for (size_t i = 0; i < joined.size(); ++i) ASSERT_FLOAT_EQ(joined[i], one[i]) << i;

  // The tone keeps its frequency (zero crossings) and level; the right channel stays silent.
  int crossings = 0;
  double energy = 0;
  for (size_t i = 1; i < frames; ++i) {
    crossings += (one[2 * (i - 1)] < 0) != (one[2 * i] < 0);
    energy += one[2 * i] * one[2 * i];
    EXPECT_EQ(one[2 * i + 1], 0.0f);
  }
  EXPECT_NEAR(crossings, 2000, 4);
  EXPECT_NEAR(energy / frames, 0.5, 0.02);
}

}  // namespace
}  // namespace platform
