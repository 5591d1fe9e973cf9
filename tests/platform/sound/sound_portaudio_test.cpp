// The PortAudio back end against a real sound server: run by tests/with-pulse, which starts a
// private PulseAudio server whose only sink is a null sink and whose default source is that
// sink's monitor. What the playback buffer plays therefore comes back into the capture buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/sound.h"
#include "platform/sound/sound_portaudio.h"
#include "tests/platform/sound/private_server.h"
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
  f.formatTag = WAVE_FORMAT_PCM;
  f.channels = 2;
  f.samplesPerSec = 22050;
  f.bitsPerSample = static_cast<uint16_t>(bits);
  f.blockAlign = static_cast<uint16_t>(2 * bits / 8);
  f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
  return f;
}

struct Device {
  bool hasId;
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

// The default device comes last, so a list built newest first heads with it.
TEST(PortAudioTest, ListsNamedDevicesWithStableIdsThenTheDefaultDeviceLast) {
  for (bool input : {false, true}) {
    std::vector<Device> first = List(input), second = List(input);
    ASSERT_GE(first.size(), 2u) << (input ? "inputs" : "outputs");
    EXPECT_FALSE(first.back().hasId);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i + 1 < first.size(); ++i) {
      EXPECT_TRUE(first[i].hasId);
      EXPECT_FALSE(first[i].description.empty());
      EXPECT_EQ(std::memcmp(first[i].id.bytes, second[i].id.bytes, 16), 0) << i;
      for (size_t j = 0; j < i; ++j) {
        EXPECT_NE(std::memcmp(first[i].id.bytes, first[j].id.bytes, 16), 0) << i << " " << j;
      }
    }
    // Every listed device opens by its identifier.
    for (size_t i = 0; i < first.size(); ++i) {
      const DeviceId* id = first[i].hasId ? &first[i].id : nullptr;
      if (input) {
        std::unique_ptr<InputDevice> device;
        ASSERT_EQ(CreateInputDevice(id, &device), DS_OK) << first[i].description;
        EXPECT_NE(device, nullptr);
      } else {
        std::unique_ptr<OutputDevice> device;
        ASSERT_EQ(CreateOutputDevice(id, &device), DS_OK) << first[i].description;
        EXPECT_NE(device, nullptr);
      }
    }
  }
}

using platformtest::Watchdog;

// Takes the event's signal if it is signalled now, without waiting.
bool TakeIfSignalled(Event event) {
  Event marker = CreateAutoResetEvent();
  SetEvent(marker);
  Event pair[2] = {event, marker};
  const bool signalled = WaitForAnyEvent(pair, 2) == 0;
  CloseEvent(marker);
  return signalled;
}

// Checks that a buffer's chunk notification is the one due (next) and moves next on. A waiter
// that fell behind at the buffer's end finds the first chunk signalled beside the last ones and
// is given the first, as the lowest index wins the wait: the last ones must then be signalled
// too, and are taken here. chunkEvents are the buffer's 16 chunk events.
void ExpectNextChunk(int chunk, int& next, const Event* chunkEvents) {
  if (chunk == 0 && next > 0) {
    for (int late = next; late < kChunks; ++late) {
      EXPECT_TRUE(TakeIfSignalled(chunkEvents[late])) << "chunk " << late << " was skipped";
    }
  } else {
    EXPECT_EQ(chunk, next);
  }
  next = (chunk + 1) % kChunks;
}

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

// Runs with or without the device objects kept: a buffer holds what it needs of its device
// (PortAudio itself among it), so destroying the devices first must leave both buffers running
// exactly as before. Under ASan a buffer whose stream went with its device would fail here.
class PortAudioRun : public ::testing::TestWithParam<bool> {};

TEST_P(PortAudioRun, PlaybackReachesTheSinkAndCaptureNotifiesAtTheChunkRate) {
  const bool devicesGoFirst = GetParam();
  std::unique_ptr<OutputDevice> output;
  std::unique_ptr<InputDevice> input;
  ASSERT_EQ(CreateOutputDevice(nullptr, &output), DS_OK);
  ASSERT_EQ(CreateInputDevice(nullptr, &input), DS_OK);

  BufferDesc primaryDesc{20, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  std::unique_ptr<SoundBuffer> primary;
  ASSERT_EQ(output->CreateSoundBuffer(primaryDesc, &primary), DS_OK);

  WaveFormat format = Format(8);
  BufferDesc playbackDesc{20, 0x1C1F0, kSize, 0, &format};
  std::unique_ptr<SoundBuffer> playback;
  ASSERT_EQ(output->CreateSoundBuffer(playbackDesc, &playback), DS_OK);
  CaptureBufferDesc captureDesc{20, 0, kSize, 0, &format};
  std::unique_ptr<CaptureBuffer> capture;
  ASSERT_EQ(input->CreateCaptureBuffer(captureDesc, &capture), DS_OK);
  std::unique_ptr<CaptureBuffer> second;
  EXPECT_EQ(input->CreateCaptureBuffer(captureDesc, &second), DSERR_ALLOCATED);
  if (devicesGoFirst) {
    // Only devices were ever opened here: this ends the last device object of the process.
    output.reset();
    input.reset();
  }
  EXPECT_EQ(primary->SetFormat(Format(16)), DS_OK);  // the server takes any PCM rate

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
  PositionNotify capturePositions[17], playbackPositions[17];
  for (int i = 0; i < kChunks; ++i) {
    capturePositions[i] = {(i + 1) * kChunk - 1, events[i]};
    playbackPositions[i] = {(i + 1) * kChunk - 1, events[17 + i]};
  }
  capturePositions[16] = {DSBPN_OFFSETSTOP, events[16]};
  playbackPositions[16] = {DSBPN_OFFSETSTOP, events[33]};
  ASSERT_EQ(capture->SetNotificationPositions(17, capturePositions), DS_OK);
  ASSERT_EQ(playback->SetNotificationPositions(17, playbackPositions), DS_OK);

  ASSERT_EQ(capture->Start(DSCBSTART_LOOPING), DS_OK);
  ASSERT_EQ(playback->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

  constexpr int kCaptureChunks = 40;  // two seconds
  int captured = 0, played = 0, toned = 0;
  int nextCapture = 0, nextPlayback = 0;
  Clock::time_point firstCapture{}, lastCapture{};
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
        ExpectNextChunk(index - 17, nextPlayback, events + 17);
        ++played;
        continue;
      }
      ExpectNextChunk(index, nextCapture, events);
      lastCapture = Clock::now();
      if (captured == 0) firstCapture = lastCapture;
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
  double seconds = std::chrono::duration<double>(lastCapture - firstCapture).count();
  double expected = (kCaptureChunks - 1) * kChunk / double(format.avgBytesPerSec);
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
  bool captureStopped = false, playbackStopped = false;
  {
    Watchdog watchdog(std::chrono::seconds(5));
    events[34] = watchdog.event();
    while (!captureStopped || !playbackStopped) {
      int index = WaitForAnyEvent(events, 35);
      ASSERT_NE(index, 34) << "no stop event";
      captureStopped |= index == 16;
      playbackStopped |= index == 33;
    }
  }
  capture.reset();
  playback.reset();
  primary.reset();
  if (!devicesGoFirst) {
    // The capture slot is free again once its buffer is gone.
    EXPECT_EQ(input->CreateCaptureBuffer(captureDesc, &second), DS_OK);
    second.reset();
  }
  input.reset();
  output.reset();
  for (int i = 0; i < 34; ++i) CloseEvent(events[i]);
}

INSTANTIATE_TEST_SUITE_P(Devices, PortAudioRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "DevicesDestroyedFirst" : "DevicesKept";
                         });

// Takes every waiting notice; true when one of the kind wanted was among them.
bool TookNotice(bool fault) {
  bool found = false;
  SoundNotice notice;
  while (TakeSoundNotice(&notice)) found |= notice.fault == fault;
  return found;
}

// The sound server goes away under a running playback and capture buffer and comes back. Both
// buffers must run on by the clock meanwhile (a client waiting on their notifications carries
// on), the loss and the return are told once each, and once the server is back the tone played
// comes back into the capture buffer on the devices opened anew. It leaves the server running.
TEST(PortAudioFault, BuffersRunOnWhileTheServerIsGoneAndFindItAgain) {
  TookNotice(true);  // nothing left over
  std::unique_ptr<OutputDevice> output;
  std::unique_ptr<InputDevice> input;
  ASSERT_EQ(CreateOutputDevice(nullptr, &output), DS_OK);
  ASSERT_EQ(CreateInputDevice(nullptr, &input), DS_OK);
  WaveFormat format = Format(8);
  BufferDesc playbackDesc{20, 0, kSize, 0, &format};
  std::unique_ptr<SoundBuffer> playback;
  ASSERT_EQ(output->CreateSoundBuffer(playbackDesc, &playback), DS_OK);
  CaptureBufferDesc captureDesc{20, 0, kSize, 0, &format};
  std::unique_ptr<CaptureBuffer> capture;
  ASSERT_EQ(input->CreateCaptureBuffer(captureDesc, &capture), DS_OK);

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

  // Capture chunks 0-15, playback chunks 16-31, the watchdog 32.
  Event events[33];
  for (int i = 0; i < 32; ++i) events[i] = CreateAutoResetEvent();
  PositionNotify capturePositions[kChunks], playbackPositions[kChunks];
  for (int i = 0; i < kChunks; ++i) {
    capturePositions[i] = {(i + 1) * kChunk - 1, events[i]};
    playbackPositions[i] = {(i + 1) * kChunk - 1, events[kChunks + i]};
  }
  ASSERT_EQ(capture->SetNotificationPositions(kChunks, capturePositions), DS_OK);
  ASSERT_EQ(playback->SetNotificationPositions(kChunks, playbackPositions), DS_OK);
  ASSERT_EQ(capture->Start(DSCBSTART_LOOPING), DS_OK);
  ASSERT_EQ(playback->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

  // Serves notifications for `seconds`, or until `enough` capture chunks held the tone; counts
  // the chunks of each buffer and those with the tone.
  struct Counts {
    int captured = 0, played = 0, toned = 0;
  };
  auto serve = [&](double seconds, int enough) {
    Counts counts;
    Watchdog watchdog(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(seconds)));
    events[32] = watchdog.event();
    for (;;) {
      const int index = WaitForAnyEvent(events, 33);
      if (index == 32 || index == kWaitFailed) break;
      if (index >= kChunks) {
        ++counts.played;
        continue;
      }
      ++counts.captured;
      if (capture->Lock(index * kChunk, kChunk, &r1, &s1, &r2, &s2, 0) != DS_OK) continue;
      int crossings;
      double rms;
      Measure(static_cast<uint8_t*>(r1), s1, &crossings, &rms);
      capture->Unlock(r1, s1, r2, s2);
      if (rms > 30 && crossings >= 40 && crossings <= 48 && ++counts.toned >= enough) break;
    }
    return counts;
  };

  ASSERT_GE(serve(30, 5).toned, 5) << "the tone never came through the server";
  ASSERT_NO_FATAL_FAILURE(privateserver::Kill());
  // Four seconds without the server: 80 chunks of 50 ms each way if the clock is kept; half of
  // that allows for a loaded machine and for the time the loss takes to be seen.
  const Counts gone = serve(4, 1000);
  std::printf("without the server: capture chunks %d (%d with the tone), playback chunks %d\n",
              gone.captured, gone.toned, gone.played);
  EXPECT_GE(gone.captured, 40);
  EXPECT_GE(gone.played, 40);
  EXPECT_TRUE(TookNotice(true)) << "the loss was not told";
  EXPECT_FALSE(TookNotice(true)) << "the loss was told more than once";

  ASSERT_NO_FATAL_FAILURE(privateserver::Start());
  const auto back = Clock::now();
  const Counts again = serve(30, 5);
  std::printf("tone captured again %.2f s after the server was back\n",
              std::chrono::duration<double>(Clock::now() - back).count());
  EXPECT_GE(again.toned, 5) << "the tone did not come back";
  EXPECT_TRUE(TookNotice(false)) << "the return was not told";

  capture.reset();
  playback.reset();
  input.reset();
  output.reset();
  for (int i = 0; i < 32; ++i) CloseEvent(events[i]);
}

}  // namespace
}  // namespace platform
