// The PortAudio back end against a real sound server: run by tests/with-pulse, which starts a
// private PulseAudio server whose only sink is a null sink and whose default source is that
// sink's monitor. What the playback buffer plays therefore comes back into the capture buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/sound.h"
#include "platform/sound/sound_portaudio.h"
#include "tests/support/watchdog.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Every test here is about the real devices.
const bool kPortAudioInUse = (UsePortAudioDevices(), true);

constexpr int kChunks = 16;
constexpr uint32_t kChunk = 2204;  // 50 ms of 22050 Hz, 2 channels, 8 bits
constexpr uint32_t kSize = kChunks * kChunk;
constexpr double kToneHz = 441.0;

WaveFormat Format(int bits) {
  WaveFormat f{};
  f.format_tag = WAVE_FORMAT_PCM;
  f.channels = 2;
  f.samples_per_sec = 22050;
  f.bits_per_sample = static_cast<uint16_t>(bits);
  f.block_align = static_cast<uint16_t>(2 * bits / 8);
  f.avg_bytes_per_sec = f.block_align * f.samples_per_sec;
  return f;
}

struct Device {
  bool has_id;
  DeviceId id;
  std::string description;
};

std::vector<Device> List(bool input) {
  std::vector<Device> devices;
  auto add = [](const DeviceId* id, const char* description, const char*, void* context) {
    Device d{id != nullptr, id != nullptr ? *id : DeviceId{}, description};
    static_cast<std::vector<Device>*>(context)->push_back(d);
    return true;
  };
  input ? EnumerateInputDevices(add, &devices) : EnumerateOutputDevices(add, &devices);
  return devices;
}

TEST(PortAudioTest, ListsTheDefaultDeviceFirstThenNamedDevicesWithStableIds) {
  for (bool input : {false, true}) {
    std::vector<Device> first = List(input), second = List(input);
    ASSERT_GE(first.size(), 2u) << (input ? "inputs" : "outputs");
    EXPECT_FALSE(first[0].has_id);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 1; i < first.size(); ++i) {
      EXPECT_TRUE(first[i].has_id);
      EXPECT_FALSE(first[i].description.empty());
      EXPECT_EQ(std::memcmp(first[i].id.bytes, second[i].id.bytes, 16), 0) << i;
      for (size_t j = 1; j < i; ++j) {
        EXPECT_NE(std::memcmp(first[i].id.bytes, first[j].id.bytes, 16), 0) << i << " " << j;
      }
    }
    // Every listed device opens by its identifier.
    for (size_t i = 0; i < first.size(); ++i) {
      const DeviceId* id = first[i].has_id ? &first[i].id : nullptr;
      if (input) {
        InputDevice* device = nullptr;
        ASSERT_EQ(CreateInputDevice(id, &device), DS_OK) << first[i].description;
        device->Release();
      } else {
        OutputDevice* device = nullptr;
        ASSERT_EQ(CreateOutputDevice(id, &device), DS_OK) << first[i].description;
        device->Release();
      }
    }
  }
}

using platformtest::Watchdog;

// Zero crossings of the left channel and its RMS around the silence value, 8-bit stereo.
void Measure(const uint8_t* bytes, uint32_t size, int* crossings, double* rms) {
  *crossings = 0;
  double sum = 0;
  for (uint32_t i = 0; i + 2 < size; i += 2) {
    *crossings += (bytes[i] < 128) != (bytes[i + 2] < 128);
    sum += (bytes[i] - 128.0) * (bytes[i] - 128.0);
  }
  *rms = std::sqrt(sum / (size / 2));
}

TEST(PortAudioTest, PlaybackReachesTheSinkAndCaptureNotifiesAtTheChunkRate) {
  OutputDevice* output = nullptr;
  InputDevice* input = nullptr;
  ASSERT_EQ(CreateOutputDevice(nullptr, &output), DS_OK);
  ASSERT_EQ(CreateInputDevice(nullptr, &input), DS_OK);

  BufferDesc primary_desc{20, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  SoundBuffer* primary = nullptr;
  ASSERT_EQ(output->CreateSoundBuffer(primary_desc, &primary), DS_OK);
  EXPECT_EQ(primary->SetFormat(Format(16)), DS_OK);  // the server takes any PCM rate

  WaveFormat format = Format(8);
  BufferDesc playback_desc{20, 0x1C1F0, kSize, 0, &format};
  SoundBuffer* playback = nullptr;
  ASSERT_EQ(output->CreateSoundBuffer(playback_desc, &playback), DS_OK);
  CaptureBufferDesc capture_desc{20, 0, kSize, 0, &format};
  CaptureBuffer* capture = nullptr;
  ASSERT_EQ(input->CreateCaptureBuffer(capture_desc, &capture), DS_OK);

  // A 441 Hz tone fills the playback buffer: exactly 40 periods round it, so it loops cleanly.
  void* r1;
  void* r2;
  uint32_t s1, s2;
  ASSERT_EQ(playback->Lock(0, kSize, &r1, &s1, &r2, &s2, 0), DS_OK);
  auto* bytes = static_cast<uint8_t*>(r1);
  for (uint32_t frame = 0; frame < kSize / 2; ++frame) {
    double v = std::sin(2 * M_PI * kToneHz * frame / 22050.0);
    bytes[2 * frame] = bytes[2 * frame + 1] = static_cast<uint8_t>(std::lround(128 + 100 * v));
  }
  ASSERT_EQ(playback->Unlock(r1, s1, r2, s2), DS_OK);

  // One table for both buffers: capture 0-15, capture stop 16, playback 17-32, playback stop 33.
  Event events[35];
  for (int i = 0; i < 34; ++i) events[i] = CreateAutoResetEvent();
  PositionNotify capture_positions[17], playback_positions[17];
  for (int i = 0; i < kChunks; ++i) {
    capture_positions[i] = {(i + 1) * kChunk - 1, events[i]};
    playback_positions[i] = {(i + 1) * kChunk - 1, events[17 + i]};
  }
  capture_positions[16] = {DSBPN_OFFSETSTOP, events[16]};
  playback_positions[16] = {DSBPN_OFFSETSTOP, events[33]};
  ASSERT_EQ(capture->SetNotificationPositions(17, capture_positions), DS_OK);
  ASSERT_EQ(playback->SetNotificationPositions(17, playback_positions), DS_OK);

  ASSERT_EQ(capture->Start(DSCBSTART_LOOPING), DS_OK);
  ASSERT_EQ(playback->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

  constexpr int kCaptureChunks = 40;  // two seconds
  int captured = 0, played = 0, toned = 0;
  int next_capture = 0, next_playback = 0;
  Clock::time_point first_capture{}, last_capture{};
  {
    Watchdog watchdog(std::chrono::seconds(30));
    events[34] = watchdog.event();
    while (captured < kCaptureChunks) {
      int index = WaitForAnyEvent(events, 35);
      ASSERT_NE(index, 34) << "timed out after " << captured << " capture chunks";
      ASSERT_NE(index, kWaitFailed);
      ASSERT_NE(index, 16);
      ASSERT_NE(index, 33);
      if (index >= 17) {
        EXPECT_EQ(index - 17, next_playback);
        next_playback = (index - 17 + 1) % kChunks;
        ++played;
        continue;
      }
      EXPECT_EQ(index, next_capture);
      next_capture = (index + 1) % kChunks;
      last_capture = Clock::now();
      if (captured == 0) first_capture = last_capture;
      ++captured;
      ASSERT_EQ(capture->Lock(index * kChunk, kChunk, &r1, &s1, &r2, &s2, 0), DS_OK);
      int crossings;
      double rms;
      Measure(static_cast<uint8_t*>(r1), s1, &crossings, &rms);
      ASSERT_EQ(capture->Unlock(r1, s1, r2, s2), DS_OK);
      // 50 ms of a 441 Hz tone crosses zero about 44 times; allow for the edges of the chunk.
      if (rms > 30 && crossings >= 40 && crossings <= 48) ++toned;
    }
  }
  std::printf("capture chunks %d (%d with the tone), playback chunks %d\n", captured, toned,
              played);
  // The tone came back through the server for most of the run (the first chunks may predate it).
  EXPECT_GE(toned, kCaptureChunks / 2);
  // Playback ran beside capture at the same rate.
  EXPECT_GE(played, kCaptureChunks / 2);
  // The chunk rate, loosely: a broken clock is off by a factor, not by jitter.
  double seconds = std::chrono::duration<double>(last_capture - first_capture).count();
  double expected = (kCaptureChunks - 1) * kChunk / double(format.avg_bytes_per_sec);
  EXPECT_GT(seconds, expected * 0.5);
  EXPECT_LT(seconds, expected * 2.0);

  uint32_t play = 0, write = 0;
  ASSERT_EQ(playback->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_NE(play, write);  // running: the write cursor leads the play position
  ASSERT_EQ(playback->Lock(0, kChunk, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR), DS_OK);
  EXPECT_EQ(s1 + s2, kChunk);
  ASSERT_EQ(playback->Unlock(r1, s1, r2, s2), DS_OK);

  // Stopping signals each buffer's stop position; chunk events still pending come first.
  ASSERT_EQ(capture->Stop(), DS_OK);
  ASSERT_EQ(playback->Stop(), DS_OK);
  bool capture_stopped = false, playback_stopped = false;
  {
    Watchdog watchdog(std::chrono::seconds(5));
    events[34] = watchdog.event();
    while (!capture_stopped || !playback_stopped) {
      int index = WaitForAnyEvent(events, 35);
      ASSERT_NE(index, 34) << "no stop event";
      capture_stopped |= index == 16;
      playback_stopped |= index == 33;
    }
  }
  capture->Release();
  playback->Release();
  primary->Release();
  input->Release();
  output->Release();
  for (int i = 0; i < 34; ++i) CloseEvent(events[i]);
}

}  // namespace
}  // namespace platform
