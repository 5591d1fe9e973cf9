// sound_chunks: measures how evenly a sound back end spaces its chunk notifications and what
// running a capture and a playback buffer costs in CPU, with the client's own buffer layout
// (16 chunks of 11024 bytes, 22050 Hz, 2 channels, 8 bits, a quarter second per chunk).
//
// Two threads serve the buffers as the client's workers do: each waits on its 18 events, and at
// each chunk the capture side locks and reads the chunk, the playback side writes a chunk at the
// write cursor. The spacing is taken between consecutive chunk notifications of each buffer.
//
//   sound_chunks --backend virtual [--seconds 10]
//   tests/with-pulse sound_chunks --backend portaudio [--seconds 10]
#include <sys/resource.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/wav_file.h"
#include "platform/sound/sound.h"
#include "platform/sound/sound_portaudio.h"
#include "platform/sound/sound_virtual.h"
#include "platform/sync/sync.h"

namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

// Sixteen chunks of 11024 bytes make a buffer of 176384 bytes; at 44100 bytes per second each
// chunk lasts 11024 / 44100 ≈ 249.98 ms.
constexpr int kChunks = 16;
constexpr uint32_t kChunk = 11024;
constexpr uint32_t kSize = kChunks * kChunk;

// Holds one buffer's notification times in the order they arrived, which Report turns into
// spacings.
struct Served {
  std::vector<Clock::time_point> times;
  uint64_t checksum = 0;  // keeps the reads from being optimised away
};

// Adds user and system time of the whole process, so the difference covers both serving threads
// and any threads the back end runs; seconds and microseconds are summed separately.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Serves one buffer's 18 events until the stop event; lock is the chunk work.
template <typename Work>
void Serve(Event* events, Served* served, Work work) {
  // Indices 0 to 15 are chunk ends and 16 is the stop event; index 17 has no notification
  // position, so if it ever fires it is skipped and the wait starts again.
  for (;;) {
    int index = WaitForAnyEvent(events, 18);
    if (index == 16 || index == kWaitFailed) return;
    if (index < kChunks) {
      // The time is taken before the work, so how long the work takes does not shift the measured
      // spacing.
      served->times.push_back(Clock::now());
      work(index);
    }
  }
}

// Turns n notification times into n - 1 gaps, then reports their mean, and the mean and worst
// absolute deviation from the chunk period.
void Report(const char* name, const Served& served, double period) {
  std::vector<double> gaps;
  for (size_t i = 1; i < served.times.size(); ++i) {
    gaps.push_back(std::chrono::duration<double>(served.times[i] - served.times[i - 1]).count());
  }
  // With fewer than two notifications there is no gap, so this line is printed instead of
  // statistics.
  if (gaps.empty()) {
    std::printf("%-9s no notifications\n", name);
    return;
  }
  double sum = 0, deviation = 0, worst = 0;
  for (double gap : gaps) {
    sum += gap;
    deviation += std::fabs(gap - period);
    worst = std::max(worst, std::fabs(gap - period));
  }
  std::printf(
      "%-9s %3zu notifications, mean spacing %.3f ms (period %.3f ms), mean deviation %.3f ms, "
      "worst deviation %.3f ms\n",
      name, served.times.size(), 1e3 * sum / gaps.size(), 1e3 * period,
      1e3 * deviation / gaps.size(), 1e3 * worst);
}

// Returns 1 so that main can pass the result straight out as its exit status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "sound_chunks: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Measures chunk notification spacing and CPU use of a sound back end.");
  parser.addHelpOption();
  parser.addOption({"backend", "virtual or portaudio (default devices).", "NAME", "virtual"});
  parser.addOption({"seconds", "How long both buffers run.", "SECONDS", "10"});
  parser.process(app);
  const std::string backend = parser.value("backend").toStdString();
  // Text that is not a number converts to 0, which the positive check below rejects.
  const double seconds = parser.value("seconds").toDouble();
  if (backend != "virtual" && backend != "portaudio") return Fail("unknown back end " + backend);
  if (seconds <= 0) return Fail("--seconds must be positive");

  // PCM, 2 channels, 22050 Hz, 44100 bytes per second, 2 bytes per block, 8 bits; the period is
  // the time one chunk takes at this byte rate.
  WaveFormat format{WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0};
  const double period = kChunk / double(format.avgBytesPerSec);
  // The process id in the name keeps runs that happen at the same time apart; the directory is
  // removed at the end.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("kestrune-sound-chunks-" + std::to_string(getpid()));
  DeviceId captureId{}, playbackId{};
  const DeviceId* captureDevice = nullptr;
  const DeviceId* playbackDevice = nullptr;
  // For portaudio both device pointers stay null, which selects the default devices.
  if (backend == "portaudio") UsePortAudioDevices();
  if (backend == "virtual") {
    std::filesystem::create_directories(dir);
    // Two seconds of bytes; i / 2 is the frame index, so both channels carry the same 441 Hz sine,
    // 100 either side of 128.
    std::vector<uint8_t> tone(static_cast<size_t>(format.avgBytesPerSec * 2));
    for (size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<uint8_t>(128 + 100 * std::sin(2 * M_PI * 441.0 * (i / 2) / 22050.0));
    }
    std::string error;
    if (!media::WriteVoiceWav((dir / "in.wav").string(), tone, error) ||
        !AddVirtualCaptureDevice((dir / "in.wav").string(), error) ||
        !AddVirtualPlaybackDevice((dir / "out.wav").string(), error)) {
      return Fail(error);
    }
    // Overwrites the id on every call and returns true so enumeration goes on, leaving the last
    // device enumerated.
    auto last = [](const DeviceId* id, const char*, const char*, void* context) {
      *static_cast<DeviceId*>(context) = *id;
      return true;
    };
    EnumerateInputDevices(last, &captureId);
    EnumerateOutputDevices(last, &playbackId);
    captureDevice = &captureId;
    playbackDevice = &playbackId;
  }

  std::unique_ptr<OutputDevice> output;
  std::unique_ptr<InputDevice> input;
  std::unique_ptr<SoundBuffer> playback;
  std::unique_ptr<CaptureBuffer> capture;
  if (CreateOutputDevice(playbackDevice, &output) != DS_OK) return Fail("no output device");
  if (CreateInputDevice(captureDevice, &input) != DS_OK) return Fail("no input device");
  BufferDesc playbackDesc{20, 0x1C1F0, kSize, 0, &format};
  CaptureBufferDesc captureDesc{20, 0, kSize, 0, &format};
  if (output->CreateSoundBuffer(playbackDesc, &playback) != DS_OK) return Fail("no playback");
  if (input->CreateCaptureBuffer(captureDesc, &capture) != DS_OK) return Fail("no capture");

  // Each buffer gets 18 events: 16 chunk events, a stop event at 16, and event 17, which no
  // position uses.
  Event captureEvents[18], playbackEvents[18];
  PositionNotify capturePositions[17], playbackPositions[17];
  for (int i = 0; i < 18; ++i) {
    captureEvents[i] = CreateAutoResetEvent();
    playbackEvents[i] = CreateAutoResetEvent();
  }
  for (int i = 0; i < kChunks; ++i) {
    // Each chunk notifies at its last byte, so chunk 0 fires at offset 11023 and chunk 15 at
    // 176383.
    capturePositions[i] = {(i + 1) * kChunk - 1, captureEvents[i]};
    playbackPositions[i] = {(i + 1) * kChunk - 1, playbackEvents[i]};
  }
  // The stop offset signals event 16 when the buffer stops, which is what ends Serve.
  capturePositions[16] = {DSBPN_OFFSETSTOP, captureEvents[16]};
  playbackPositions[16] = {DSBPN_OFFSETSTOP, playbackEvents[16]};
  capture->SetNotificationPositions(17, capturePositions);
  playback->SetNotificationPositions(17, playbackPositions);

  Served captured, played;
  std::vector<uint8_t> frame(kChunk, 0x80);
  std::thread captureThread([&] {
    Serve(captureEvents, &captured, [&](int index) {
      void* r1;
      void* r2;
      uint32_t s1, s2;
      // Reads the chunk whose end was just notified; only the first region is added into the
      // checksum.
      if (capture->Lock(index * kChunk, kChunk, &r1, &s1, &r2, &s2, 0) != DS_OK) return;
      for (uint32_t i = 0; i < s1; ++i) captured.checksum += static_cast<uint8_t*>(r1)[i];
      capture->Unlock(r1, s1, r2, s2);
    });
  });
  std::thread playbackThread([&] {
    Serve(playbackEvents, &played, [&](int) {
      void* r1;
      void* r2;
      uint32_t s1, s2;
      // Writes a chunk of 0x80 bytes at the write cursor whatever chunk fired, and fills the
      // second region too when the lock wraps past the buffer's end.
      if (playback->Lock(0, kChunk, &r1, &s1, &r2, &s2, DSBLOCK_FROMWRITECURSOR) != DS_OK) return;
      std::memcpy(r1, frame.data(), s1);
      if (s2 > 0) std::memcpy(r2, frame.data() + s1, s2);
      playback->Unlock(r1, s1, r2, s2);
    });
  });

  // Timing starts after setup, so device and buffer creation is left out of both the CPU and the
  // wall figures.
  const double cpuBefore = CpuSeconds();
  const Clock::time_point start = Clock::now();
  capture->Start(DSCBSTART_LOOPING);
  playback->Play(0, 0, DSBPLAY_LOOPING);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  capture->Stop();
  playback->Stop();
  // The joins return only after Stop has signalled each stop event and Serve has returned, so they
  // count towards the wall time.
  captureThread.join();
  playbackThread.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuBefore;

  std::printf("back end %s, %.1f s, chunks of %u bytes\n", backend.c_str(), wall, kChunk);
  Report("capture", captured, period);
  Report("playback", played, period);
  std::printf("CPU while both buffers ran: %.3f s of %.1f s = %.2f%% of one core\n", cpu, wall,
              100.0 * cpu / wall);

  // Buffers are released before the devices they came from, and the events are closed only after
  // no buffer is left to signal them.
  capture.reset();
  playback.reset();
  input.reset();
  output.reset();
  for (int i = 0; i < 18; ++i) {
    CloseEvent(captureEvents[i]);
    CloseEvent(playbackEvents[i]);
  }
  // The error_code overload keeps a failed removal from throwing; for portaudio the directory was
  // never made and nothing is removed.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
