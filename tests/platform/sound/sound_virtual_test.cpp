// The buffer semantics the audio engine relies on, on the virtual (WAV file) devices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/wav_file.h"
#include "platform/sound/sound.h"
#include "platform/sound/sound_resample.h"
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
  f.format_tag = WAVE_FORMAT_PCM;
  f.channels = static_cast<uint16_t>(channels);
  f.samples_per_sec = static_cast<uint32_t>(rate);
  f.bits_per_sample = static_cast<uint16_t>(bits);
  f.block_align = static_cast<uint16_t>(channels * bits / 8);
  f.avg_bytes_per_sec = f.block_align * f.samples_per_sec;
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
  CaptureBuffer* OpenCapture(const std::vector<uint8_t>& samples, uint32_t chunk = kChunk) {
    std::string error;
    EXPECT_TRUE(AddVirtualCaptureDevice(WriteWav("in.wav", samples), error)) << error;
    DeviceId id = OnlyDevice(true);
    EXPECT_EQ(CreateInputDevice(&id, &input_), DS_OK);
    WaveFormat format = VoiceFormat();
    CaptureBufferDesc desc{20, 0, kChunks * chunk, 0, &format};
    CaptureBuffer* buffer = nullptr;
    EXPECT_EQ(input_->CreateCaptureBuffer(desc, &buffer), DS_OK);
    return buffer;
  }

  // Adds a playback device recording to out.wav and opens a playback buffer of `size` bytes.
  SoundBuffer* OpenPlayback(uint32_t size = kSize, WaveFormat format = VoiceFormat()) {
    std::string error;
    EXPECT_TRUE(AddVirtualPlaybackDevice(Path("out.wav"), error)) << error;
    DeviceId id = OnlyDevice(false);
    EXPECT_EQ(CreateOutputDevice(&id, &output_), DS_OK);
    BufferDesc desc{20, 0x1C1F0, size, 0, &format};
    SoundBuffer* buffer = nullptr;
    EXPECT_EQ(output_->CreateSoundBuffer(desc, &buffer), DS_OK);
    return buffer;
  }

  void CloseDevices() {
    if (input_ != nullptr) input_->Release();
    if (output_ != nullptr) output_->Release();
    input_ = nullptr;
    output_ = nullptr;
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
  static void Fill(SoundBuffer* buffer, uint32_t offset, const std::vector<uint8_t>& bytes) {
    void* r1;
    void* r2;
    uint32_t s1, s2;
    ASSERT_EQ(buffer->Lock(offset, static_cast<uint32_t>(bytes.size()), &r1, &s1, &r2, &s2, 0),
              DS_OK);
    std::memcpy(r1, bytes.data(), s1);
    if (s2 > 0) std::memcpy(r2, bytes.data() + s1, s2);
    ASSERT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);
  }

  std::filesystem::path dir_;
  InputDevice* input_ = nullptr;
  OutputDevice* output_ = nullptr;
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
  InputDevice* input = nullptr;
  EXPECT_EQ(CreateInputDevice(nullptr, &input), DSERR_NODRIVER);
  EXPECT_EQ(input, nullptr);
  DeviceId unknown{};
  unknown.bytes[3] = 9;
  OutputDevice* output = nullptr;
  EXPECT_EQ(CreateOutputDevice(&unknown, &output), DSERR_NODRIVER);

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
  DeviceId in_id = OnlyDevice(true), out_id = OnlyDevice(false);
  ASSERT_EQ(CreateInputDevice(&in_id, &input_), DS_OK);
  ASSERT_EQ(CreateOutputDevice(&out_id, &output_), DS_OK);

  BufferDesc primary_desc{20, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  SoundBuffer* primary = nullptr;
  ASSERT_EQ(output_->CreateSoundBuffer(primary_desc, &primary), DS_OK);
  WaveFormat inconsistent = VoiceFormat();
  inconsistent.block_align = 3;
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
        << row.format.samples_per_sec << " " << row.format.channels << " "
        << row.format.bits_per_sample;
  }
  EXPECT_EQ(primary->SetVolume(0), DS_OK);
  EXPECT_FALSE(LoseVirtualBuffer(primary));
  primary->Release();

  // Capture buffers: the voice format only, one at a time, a one-second trial buffer included.
  WaveFormat voice = VoiceFormat(), wide = VoiceFormat(22050, 2, 16);
  struct CaptureRow {
    CaptureBufferDesc desc;
    SoundResult expected;
  } const captures[] = {
      {{20, 0, voice.avg_bytes_per_sec, 0, &voice}, DS_OK},
      {{20, 0, kSize, 0, &voice}, DS_OK},
      {{20, 0, wide.avg_bytes_per_sec, 0, &wide}, DSERR_BADFORMAT},
      {{20, 1, kSize, 0, &voice}, DSERR_INVALIDPARAM},
      {{20, 0, kSize + 1, 0, &voice}, DSERR_INVALIDPARAM},
      {{20, 0, 0, 0, &voice}, DSERR_INVALIDPARAM},
      {{20, 0, kSize, 0, nullptr}, DSERR_INVALIDPARAM},
  };
  for (const CaptureRow& row : captures) {
    CaptureBuffer* buffer = nullptr;
    EXPECT_EQ(input_->CreateCaptureBuffer(row.desc, &buffer), row.expected);
    EXPECT_EQ(buffer != nullptr, row.expected == DS_OK);
    if (buffer != nullptr) {
      CaptureBuffer* second = nullptr;
      EXPECT_EQ(input_->CreateCaptureBuffer(row.desc, &second), DSERR_ALLOCATED);
      buffer->Release();
    }
  }

  // Playback buffers: any playable format; one at a time on a virtual device.
  BufferDesc playback{20, 0x1C1F0, kSize, 0, &voice};
  SoundBuffer* buffer = nullptr;
  ASSERT_EQ(output_->CreateSoundBuffer(playback, &buffer), DS_OK);
  SoundBuffer* second = nullptr;
  EXPECT_EQ(output_->CreateSoundBuffer(playback, &second), DSERR_ALLOCATED);
  buffer->Release();
  CloseDevices();
}

TEST_F(VirtualSoundTest, CaptureNotifiesEachChunkAfterItsLastByteInOrderRoundTheBuffer) {
  // 20 chunks of file, so the capture runs past the buffer's end, then silence.
  std::vector<uint8_t> file = RandomBytes(20 * kChunk, 7);
  CaptureBuffer* buffer = OpenCapture(file);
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
    // The capture position has left chunk `index` behind.
    EXPECT_GE((position + kSize - index * kChunk) % kSize, kChunk) << k;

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
  buffer->Release();
  CloseDevices();
}

TEST_F(VirtualSoundTest, LockRangesWrapIntoTheSecondRegion) {
  SoundBuffer* buffer = OpenPlayback();
  ASSERT_NE(buffer, nullptr);
  std::vector<uint8_t> pattern = RandomBytes(kSize, 3);
  Fill(buffer, 0, pattern);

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
    uint32_t other_size;
    EXPECT_EQ(buffer->Lock(0, 2, &other1, &other_size, nullptr, nullptr, 0), DSERR_INVALIDCALL);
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
  buffer->Release();
  CloseDevices();
}

TEST_F(VirtualSoundTest, PlaybackNotifiesInOrderAndRecordsEverythingItPlays) {
  SoundBuffer* buffer = OpenPlayback();
  ASSERT_NE(buffer, nullptr);
  std::vector<uint8_t> pattern = RandomBytes(kSize, 11);
  Fill(buffer, 0, pattern);
  EventTable table;
  auto positions = table.Positions(kChunk);
  ASSERT_EQ(buffer->SetNotificationPositions(17, positions.data()), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(table.Wait(), k % kChunks) << k;
    uint32_t play = 0;
    buffer->GetCurrentPosition(&play, nullptr);
    EXPECT_GE((play + kSize - (k % kChunks) * kChunk) % kSize, kChunk) << k;
  }
  // The file can be read while playing, and it catches up with what has been played (the
  // writer may trail the notifications by a tick or two on a loaded machine).
  std::vector<uint8_t> recorded;
  std::string error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    ASSERT_TRUE(media::ReadVoiceWav(Path("out.wav"), recorded, error)) << error;
  } while (recorded.size() < 20 * kChunk && std::chrono::steady_clock::now() < deadline &&
           (std::this_thread::sleep_for(std::chrono::milliseconds(10)), true));
  EXPECT_GE(recorded.size(), 20 * kChunk);

  ASSERT_EQ(buffer->Stop(), DS_OK);
  EXPECT_TRUE(table.Signalled(16));
  uint32_t stopped_at = 0;
  buffer->GetCurrentPosition(&stopped_at, nullptr);
  buffer->Release();
  EXPECT_FALSE(table.Signalled(16));  // release does not signal again
  CloseDevices();

  // Complete after release: every byte played, in order, round the buffer.
  ASSERT_TRUE(media::ReadVoiceWav(Path("out.wav"), recorded, error)) << error;
  ASSERT_GE(recorded.size(), 20 * kChunk);
  EXPECT_EQ(recorded.size() % kSize, stopped_at);
  for (size_t i = 0; i < recorded.size(); ++i) {
    ASSERT_EQ(recorded[i], pattern[i % kSize]) << "byte " << i;
  }
}

TEST_F(VirtualSoundTest, WriteCursorLockStartsAheadOfThePlayPositionAndIsPlayedThere) {
  SoundBuffer* buffer = OpenPlayback();
  ASSERT_NE(buffer, nullptr);
  Fill(buffer, 0, std::vector<uint8_t>(kSize, 0x80));
  // Stopped: the write cursor is the play position.
  uint32_t play = 1, write = 2;
  buffer->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);

  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::this_thread::sleep_for(100ms);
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
  std::this_thread::sleep_for(200ms);  // about eight chunks: the frame has been played
  buffer->Stop();
  buffer->Release();
  CloseDevices();

  std::vector<uint8_t> recorded;
  std::string error;
  ASSERT_TRUE(media::ReadVoiceWav(Path("out.wav"), recorded, error)) << error;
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
  SoundBuffer* buffer = OpenPlayback();
  ASSERT_NE(buffer, nullptr);
  ASSERT_TRUE(LoseVirtualBuffer(buffer));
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
  ASSERT_TRUE(LoseVirtualBuffer(buffer));
  EXPECT_EQ(buffer->Lock(0, kChunk, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR), DSERR_BUFFERLOST);
  EXPECT_EQ(buffer->Restore(), DS_OK);
  ASSERT_EQ(buffer->Lock(0, kChunk, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR), DS_OK);
  EXPECT_EQ(buffer->Unlock(r1, s1, r2, s2), DS_OK);
  buffer->Release();
  CloseDevices();
}

TEST_F(VirtualSoundTest, OneShotRunsStopAtTheEndAndSignalTheStopPosition) {
  SetVirtualClockSpeed(4.0);
  SoundBuffer* playback = OpenPlayback(4 * kChunk);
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
  playback->Release();
  CloseDevices();
  std::vector<uint8_t> recorded;
  std::string error;
  ASSERT_TRUE(media::ReadVoiceWav(Path("out.wav"), recorded, error)) << error;
  EXPECT_EQ(recorded.size(), 4 * kChunk);  // played once, silence included

  CaptureBuffer* capture = OpenCapture({}, kChunk / 4);  // 16 x 551 bytes
  ASSERT_NE(capture, nullptr);
  auto capture_positions = table.Positions(kChunk / 4);
  ASSERT_EQ(capture->SetNotificationPositions(17, capture_positions.data()), DS_OK);
  ASSERT_EQ(capture->Start(0), DS_OK);
  for (int i = 0; i < kChunks; ++i) ASSERT_EQ(table.Wait(), i);
  EXPECT_EQ(table.Wait(), 16);
  capture->Release();
  CloseDevices();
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
