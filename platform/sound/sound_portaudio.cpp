// Real devices through PortAudio.
//
// Each running buffer has a pump thread of ours that moves the buffer's bytes through PortAudio's
// blocking read or write, only ever as many as the stream can take (or give) at once, so no call
// waits inside PortAudio. No callback of ours runs in the audio system's own thread, so nothing
// the client's threads hold can ever stall the device. The pump sleeps until the stream needs
// data (playback: a period's room; capture: the data that completes the next notified chunk),
// computed from the device's rate, rather than looking on a short timer. The stream always
// carries 32-bit float samples (PortAudio converts them to whatever the device takes); the pump
// converts channels (1 <-> 2) and the rate (linear interpolation) when the device would not run
// the buffer's own format, so no format is refused for its rate.
//
// A stream that fails under its pump (the sound server gone, the device unplugged) is closed at
// once instead of being asked again: every failed call makes PortAudio print its trail of
// failures on standard error, and a blocking call on a dead stream may never return. The buffer
// then runs on by the clock, silent, and the pump opens the device anew once it answers again.
#include "platform/sound/sound_portaudio.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound/sound_core.h"
#include "platform/sound/sound_resample.h"

namespace platform::detail {
namespace {

// ALSA prints a line for every configuration it probes and does not find; on a machine without a
// card that is dozens of lines per enumeration. Kept unless KESTRUNE_SOUND_DEBUG is set.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void QuietJack(const char*) {}

// The same for JACK, which PortAudio asks for a server at every start. Its library comes in with
// PortAudio's, so it is reached by name rather than linked for two calls.
void QuietSoundLibraries() {
  if (std::getenv("KESTRUNE_SOUND_DEBUG") != nullptr) return;
  snd_lib_error_set_handler(QuietAlsa);
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (void* set = dlsym(RTLD_DEFAULT, name)) {
      reinterpret_cast<void (*)(void (*)(const char*))>(set)(QuietJack);
    }
  }
}

// ALSA loads a plugin module for each kind of device PortAudio probes and unloads it when the
// device closes, every time. Loading them all once and keeping them keeps the state their
// libraries (PulseAudio's, JACK's) hold for the process reachable instead of orphaned, which is
// what a leak checker would otherwise report on every enumeration.
void HoldAlsaPlugins() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ALSA_PLUGIN_DIR, error)) {
    if (entry.path().extension() == ".so") dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NODELETE);
  }
}

// PortAudio keeps its count of initialisations and its list of open streams for the whole
// process, unguarded. Pumps open and close streams on their own threads beside the callers', so
// every call that initialises, ends, opens or closes takes this lock.
std::mutex& LibraryLock() {
  static std::mutex lock;
  return lock;
}

// PortAudio's initialisation is counted: each holder keeps the library up.
class Session {
 public:
  Session() {
    static const bool quiet = [] {
      QuietSoundLibraries();
      HoldAlsaPlugins();
      return true;
    }();
    (void)quiet;
    const std::lock_guard hold(LibraryLock());
    ok_ = Pa_Initialize() == paNoError;
  }
  ~Session() {
    const std::lock_guard hold(LibraryLock());
    if (ok_) Pa_Terminate();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// What a device object shares with the buffers made on it: PortAudio kept up, the device, and
// an input device's one capture buffer slot. A buffer keeps it, so a device object destroyed
// first never ends PortAudio (which would close the buffer's stream) under the buffer.
struct DeviceHold {
  explicit DeviceHold(PaDeviceIndex index) : index(index) {}
  Session session;
  const PaDeviceIndex index;
  BufferSlot captureSlot;
};

bool HasChannels(const PaDeviceInfo* info, bool input) {
  return info != nullptr && (input ? info->maxInputChannels : info->maxOutputChannels) > 0;
}

// The identifier of device index: its direction, host API and name, and which of several
// devices of the same name it is, so it stays the same while the set of devices does.
DeviceId IdOf(PaDeviceIndex index, bool input) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  int occurrence = 0;
  for (PaDeviceIndex i = 0; i < index; ++i) {
    const PaDeviceInfo* other = Pa_GetDeviceInfo(i);
    if (HasChannels(other, input) && other->hostApi == info->hostApi &&
        std::strcmp(other->name, info->name) == 0) {
      ++occurrence;
    }
  }
  const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
  return MakeDeviceId(std::string("portaudio\n") + (input ? "in\n" : "out\n") +
                      (host != nullptr ? host->name : "") + "\n" + info->name + "\n" +
                      std::to_string(occurrence));
}

PaDeviceIndex FindDevice(const DeviceId* identifier, bool input) {
  bool zero = identifier == nullptr ||
              std::all_of(identifier->bytes, identifier->bytes + 16, [](uint8_t b) { return !b; });
  if (zero) return input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
    if (!HasChannels(Pa_GetDeviceInfo(i), input)) continue;
    DeviceId id = IdOf(i, input);
    if (std::memcmp(id.bytes, identifier->bytes, 16) == 0) return i;
  }
  return paNoDevice;
}

// The device side's rhythm. PortAudio and the sound server behind it hand data over in periods
// of kPeriod, playback and capture alike, so the server serves both streams at one beat; each
// pump wakes about once a period at most. A period is a third of a quarter second, so buffers
// notified every quarter second (as the client's are) have their positions on period edges and
// are notified evenly. The playback buffer holds two periods: a pump held up by a busy machine
// for a whole period still does not run the device dry, and what is queued for the loudspeaker
// stays between one and two periods. The capture buffer holds a second, so the capture pump can
// sleep from one notified position to the next while the device collects what is captured
// meanwhile; that adds no delay, as the pump reads each chunk's end as soon as it is there.
constexpr double kPeriod = 1.0 / 12;
constexpr double kOutputBuffer = 2 * kPeriod;
constexpr double kInputBuffer = 1.0;

// Whether the device would open now, asked of ALSA itself for a device of PortAudio's ALSA host
// API: a refusal there prints nothing (ALSA's messages are quieted), where an open through
// PortAudio prints its failures. A device of another host API cannot be asked so: true, and the
// open decides.
bool DeviceAnswers(PaDeviceIndex device, bool input) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (info == nullptr) return false;
  const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
  if (host == nullptr || host->type != paALSA) return true;
  // PortAudio names a card's device "card: device (hw:0,0)" and any other by its ALSA name.
  std::string name = info->name;
  const auto hw = name.rfind("(hw:");
  if (hw != std::string::npos && name.back() == ')')
    name = name.substr(hw + 1, name.size() - hw - 2);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                   SND_PCM_NONBLOCK) < 0) {
    return false;
  }
  snd_pcm_close(pcm);
  return true;
}

PaStreamParameters Parameters(PaDeviceIndex device, bool input, int channels,
                              PaSampleFormat sampleFormat) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  PaStreamParameters p{};
  p.device = device;
  p.channelCount = channels;
  p.sampleFormat = sampleFormat;
  p.suggestedLatency = input ? std::max(kInputBuffer, info->defaultHighInputLatency)
                             : std::max(kOutputBuffer, info->defaultHighOutputLatency);
  return p;
}

// Opens a blocking float stream on the device, in the buffer's format when the device takes it,
// otherwise in the nearest format it takes. Returns null when nothing opens.
PaStream* OpenStream(PaDeviceIndex device, bool input, const WaveFormat& format, int* channels,
                     double* rate) {
  const std::lock_guard hold(LibraryLock());
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  int maxChannels = input ? info->maxInputChannels : info->maxOutputChannels;
  const int wantedChannels[] = {format.channels, format.channels == 1 ? 2 : 1};
  const double wantedRates[] = {double(format.samplesPerSec), info->defaultSampleRate, 48000,
                                44100};
  for (double r : wantedRates) {
    for (int c : wantedChannels) {
      if (c > maxChannels || r <= 0) continue;
      PaStreamParameters p = Parameters(device, input, c, paFloat32);
      PaStream* stream = nullptr;
      if (Pa_IsFormatSupported(input ? &p : nullptr, input ? nullptr : &p, r) !=
          paFormatIsSupported) {
        continue;
      }
      const auto period = static_cast<unsigned long>(r * kPeriod);
      if (Pa_OpenStream(&stream, input ? &p : nullptr, input ? nullptr : &p, r, period, paNoFlag,
                        nullptr, nullptr) == paNoError) {
        *channels = c;
        *rate = r;
        return stream;
      }
    }
  }
  return nullptr;
}

float SampleToFloat(const uint8_t* p, int bits) {
  if (bits == 8) return (int(*p) - 128) / 128.0f;
  return int16_t(uint16_t(p[0] | (p[1] << 8))) / 32768.0f;
}

void FloatToSample(float x, uint8_t* p, int bits) {
  if (bits == 8) {
    *p = static_cast<uint8_t>(std::clamp(std::lround(x * 128.0f) + 128, 0l, 255l));
  } else {
    auto v = static_cast<int16_t>(std::clamp(std::lround(x * 32768.0f), -32768l, 32767l));
    p[0] = static_cast<uint8_t>(uint16_t(v) & 0xff);
    p[1] = static_cast<uint8_t>(uint16_t(v) >> 8);
  }
}

// Converts frames between channel counts (1 <-> 2 or equal).
void MapChannels(const float* in, int inChannels, float* out, int outChannels, size_t frames) {
  for (size_t f = 0; f < frames; ++f) {
    if (inChannels == outChannels) {
      for (int c = 0; c < inChannels; ++c) out[f * outChannels + c] = in[f * inChannels + c];
    } else if (inChannels == 1) {
      out[f * 2] = out[f * 2 + 1] = in[f];
    } else {
      out[f] = 0.5f * (in[f * 2] + in[f * 2 + 1]);
    }
  }
}

// A running real buffer: the stream on its device, the core and the pump.
class RealStream {
 public:
  RealStream(PaStream* stream, PaDeviceIndex device, bool input, const WaveFormat& format,
             uint32_t size, int channels, double rate)
      : core_(format, size),
        stream_(stream),
        device_(device),
        input_(input),
        channels_(channels),
        rate_(rate) {}
  ~RealStream() {
    Stop(false);
    if (stream_ != nullptr) {
      const std::lock_guard hold(LibraryLock());
      Pa_CloseStream(stream_);
    }
    if (failed_) DeviceEnded(false);
  }

  BufferCore& core() { return core_; }

  SoundResult Start(bool looping) {
    if (core_.running()) return DS_OK;
    pump_.Stop();
    if (started_) Pa_AbortStream(stream_);
    started_ = false;
    // A stream lost in an earlier run is looked for again by the pump, which meanwhile runs the
    // buffer by the clock.
    if (stream_ != nullptr) {
      if (Pa_StartStream(stream_) != paNoError) return DSERR_GENERIC;
      started_ = true;
    }
    // The write cursor leads by 20 ms: room for a writer between its Lock and its Unlock.
    core_.BeginRun(looping, core_.format().avgBytesPerSec / 50);
    pump_.Start(input_ ? "sound pump in" : "sound pump out",
                [this](Worker& worker) { Pump(worker); });
    return DS_OK;
  }

  void Stop(bool signal) {
    pump_.Stop();
    if (started_) Pa_AbortStream(stream_);
    started_ = false;
    core_.EndRun(signal);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // How soon a capture pump looks again for a chunk's end that was due and has not come; it
  // doubles with each look that still misses it, up to a period, so a stalled device is not
  // polled.
  static constexpr double kRetry = kPeriod / 4;
  // How long a playback pump that stopped at a notified position leaves the buffer alone, so the
  // writer the notification woke finds its write cursor still ahead of the device.
  static constexpr double kHandOver = 0.02;

  long PeriodFrames() const { return std::max(1L, std::lround(rate_ * kPeriod)); }

  // The device buffer in device frames, as the stream was opened.
  long DeviceBufferFrames() const {
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    const double seconds = info == nullptr ? 0 : input_ ? info->inputLatency : info->outputLatency;
    return std::max(2 * PeriodFrames(), std::lround(seconds * rate_));
  }

  // Buffer frames whose conversion gives at most `device` device frames.
  size_t BufferFramesWithin(long device) const {
    const double ratio = core_.format().samplesPerSec / rate_;
    if (ratio == 1.0) return static_cast<size_t>(std::max(0L, device));
    // LinearResampler gives at most ceil(frames / ratio) + 2 frames.
    return static_cast<size_t>(std::max(0.0, std::floor((device - 2) * ratio)));
  }

  // Device frames that convert to `frames` buffer frames, with the resampler's lag.
  long DeviceFramesFor(size_t frames) const {
    return std::lround(std::ceil(frames * rate_ / core_.format().samplesPerSec)) + 2;
  }

  // How often a lost device is asked whether it answers again.
  static constexpr double kLookAgain = 0.5;
  // After the device answered but would not open, the next open waits this long, doubling up to
  // kRetryMost, so a device that keeps refusing does not fill standard error.
  static constexpr double kRetryFirst = 2;
  static constexpr double kRetryMost = 60;

  // How a pump's run on the stream ended.
  enum class End { kStopped, kRunOver, kFailed };

  void Pump(Worker& worker) {
    for (;;) {
      if (stream_ != nullptr) {
        const End end = input_ ? PumpCapture(worker) : PumpPlayback(worker);
        if (end != End::kFailed) return;
      }
      if (!RunByClock(worker)) return;
    }
  }

  // Closes the stream that failed. The first failure since the buffer last ran on its device is
  // told (TakeSoundNotice).
  End Fail(PaError error) {
    {
      const std::lock_guard hold(LibraryLock());
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
    stream_ = nullptr;
    started_ = false;
    if (!failed_) {
      failed_ = true;
      const PaDeviceInfo* info = Pa_GetDeviceInfo(device_);
      DeviceFailed(info != nullptr ? info->name : "unknown", Pa_GetErrorText(error));
    }
    return End::kFailed;
  }

  // Opens and starts the stream again as it was. False while the device does not answer or
  // refuses.
  enum class Reopened { kBack, kNoAnswer, kRefused };
  Reopened Reopen() {
    const std::lock_guard hold(LibraryLock());
    if (!DeviceAnswers(device_, input_)) return Reopened::kNoAnswer;
    PaStreamParameters p = Parameters(device_, input_, channels_, paFloat32);
    PaStream* stream = nullptr;
    const auto period = static_cast<unsigned long>(rate_ * kPeriod);
    if (Pa_OpenStream(&stream, input_ ? &p : nullptr, input_ ? nullptr : &p, rate_, period,
                      paNoFlag, nullptr, nullptr) != paNoError) {
      return Reopened::kRefused;
    }
    if (Pa_StartStream(stream) != paNoError) {
      Pa_CloseStream(stream);
      return Reopened::kRefused;
    }
    stream_ = stream;
    started_ = true;
    if (failed_) {
      failed_ = false;
      DeviceEnded(true);
    }
    return Reopened::kBack;
  }

  // Without a stream: moves the buffer's bytes at its byte rate, a period at a time (silence into
  // a capture buffer, a playback buffer's bytes nowhere), so its notifications keep coming, and
  // looks for the device now and then. True once the stream is back; false on a stop request or
  // when a one-shot run is over.
  bool RunByClock(Worker& worker) {
    const WaveFormat& f = core_.format();
    const uint32_t block = f.blockAlign;
    // Half a second at most per turn: a pump held up for longer does not catch up all at once.
    const uint32_t most = std::max<uint32_t>(1, f.samplesPerSec / 2);
    std::vector<uint8_t> scratch(static_cast<size_t>(most) * block, SilenceByte(f));
    Clock::time_point last = Clock::now();
    Clock::time_point nextLook = last;
    double retry = kRetryFirst;
    double owed = 0;  // frames due and not yet moved
    while (!SleepFor(worker, kPeriod)) {
      const Clock::time_point now = Clock::now();
      owed = std::min<double>(
          most, owed + std::chrono::duration<double>(now - last).count() * f.samplesPerSec);
      last = now;
      const auto frames = static_cast<uint32_t>(owed);
      owed -= frames;
      const uint32_t bytes = frames * block;
      if (bytes > 0) {
        const uint32_t moved = input_ ? core_.Transfer(nullptr, scratch.data(), bytes)
                                      : core_.Transfer(scratch.data(), nullptr, bytes);
        if (moved < bytes) return false;
      }
      if (now < nextLook) continue;
      switch (Reopen()) {
        case Reopened::kBack:
          return true;
        case Reopened::kNoAnswer:
          nextLook = now + Seconds(kLookAgain);
          break;
        case Reopened::kRefused:
          nextLook = now + Seconds(retry);
          retry = std::min(kRetryMost, 2 * retry);
          break;
      }
    }
    return false;
  }

  static Clock::duration Seconds(double seconds) {
    return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  bool SleepFor(Worker& worker, double seconds) {
    return worker.SleepUntil(Clock::now() + Seconds(seconds));
  }

  // Each turn moves what the stream has room for, but never past the next notified position, then
  // sleeps until the stream should have room for a period again. PortAudio's own blocking wait
  // polls the ALSA pulse plugin in a busy loop (a fifth of a core per stream), so the pump writes
  // only what fits and does its waiting here.
  End PumpPlayback(Worker& worker) {
    const WaveFormat& f = core_.format();
    const uint32_t block = f.blockAlign;
    const long period = PeriodFrames();
    const long deviceBuffer = DeviceBufferFrames();
    const size_t most = BufferFramesWithin(deviceBuffer) + 1;
    std::vector<uint8_t> raw(most * block);
    std::vector<float> samples(most * f.channels);
    std::vector<float> mapped(most * channels_);
    LinearResampler resampler(channels_, f.samplesPerSec, rate_);
    std::vector<float> out(resampler.MaxOutputFrames(most) * channels_);
    while (!worker.stopRequested()) {
      const long room = Pa_GetStreamWriteAvailable(stream_);
      if (room < 0) return Fail(static_cast<PaError>(room));
      const uint32_t toNotification = core_.BytesToNextNotification();
      uint32_t bytes = static_cast<uint32_t>(std::min(BufferFramesWithin(room), most)) * block;
      const bool reaches = toNotification > 0 && toNotification <= bytes;
      if (reaches) {
        bytes = toNotification;
      } else if (room < period / 2) {
        bytes = 0;  // not worth a turn yet: the device frees about a period at a time
      }
      long written = 0;
      if (bytes > 0) {
        const uint32_t moved = core_.Transfer(raw.data(), nullptr, bytes);
        const size_t got = moved / block;
        for (size_t i = 0; i < got * f.channels; ++i) {
          samples[i] = SampleToFloat(&raw[i * f.bitsPerSample / 8], f.bitsPerSample);
        }
        MapChannels(samples.data(), f.channels, mapped.data(), channels_, got);
        const size_t n = resampler.Process(mapped.data(), got, out.data());
        if (n > 0) {
          PaError error = Pa_WriteStream(stream_, out.data(), static_cast<unsigned long>(n));
          if (error != paNoError && error != paOutputUnderflowed) return Fail(error);
        }
        written = static_cast<long>(n);
        if (moved < bytes) return End::kRunOver;
      }
      // Until a period's room should be back at the device's rate (after a turn that found too
      // little, until half a period's room should be), so the pump keeps in step with the beat
      // at which the device frees its periods. After a notified position no sooner than the
      // hand-over, unless the device would run short first.
      const long left = std::max(0L, room - written);
      double wait = (bytes == 0 ? period / 2 - left : period - left) / rate_;
      if (reaches) {
        const double queued = (deviceBuffer - left - period) / rate_;
        wait = std::max(wait, std::min(kHandOver, queued));
      }
      if (SleepFor(worker, std::max(0.001, wait))) return End::kStopped;
    }
    return End::kStopped;
  }

  // Each turn takes everything the stream holds, then sleeps until the data that completes the
  // next notified chunk should be there (or the device buffer half full, when nothing is
  // notified). A device that brings it late is looked at again soon, and that lateness is
  // allowed for at the next chunk.
  End PumpCapture(Worker& worker) {
    const WaveFormat& f = core_.format();
    const long deviceBuffer = DeviceBufferFrames();
    std::vector<float> in(static_cast<size_t>(deviceBuffer) * channels_);
    LinearResampler resampler(channels_, rate_, f.samplesPerSec);
    const size_t maxFrames = resampler.MaxOutputFrames(static_cast<size_t>(deviceBuffer));
    std::vector<float> resampled(maxFrames * channels_);
    std::vector<float> mapped(maxFrames * f.channels);
    std::vector<uint8_t> raw(maxFrames * f.blockAlign);
    // How much later than the computed time the data that completes a chunk comes: the device
    // hands data over a period at a time and the sound server adds its own delay. Learnt from the
    // first looks that come too early, and given back slowly.
    double late = 0;
    Clock::time_point firstLook{};  // when the first look at the coming chunk end was due
    double retry = kRetry;
    while (!worker.stopRequested()) {
      const long available = Pa_GetStreamReadAvailable(stream_);
      if (available < 0) return Fail(static_cast<PaError>(available));
      const long frames = std::min(available, deviceBuffer);
      const uint32_t before = core_.BytesToNextNotification();
      if (frames > 0) {
        PaError error = Pa_ReadStream(stream_, in.data(), static_cast<unsigned long>(frames));
        if (error != paNoError && error != paInputOverflowed) return Fail(error);
        size_t n = resampler.Process(in.data(), static_cast<size_t>(frames), resampled.data());
        MapChannels(resampled.data(), channels_, mapped.data(), f.channels, n);
        for (size_t i = 0; i < n * f.channels; ++i) {
          FloatToSample(mapped[i], &raw[i * f.bitsPerSample / 8], f.bitsPerSample);
        }
        uint32_t bytes = static_cast<uint32_t>(n * f.blockAlign);
        if (bytes > 0 && core_.Transfer(nullptr, raw.data(), bytes) < bytes) return End::kRunOver;
        if (before > 0 && bytes >= before && firstLook != Clock::time_point{}) {
          // Passed: at the first look, so perhaps a little early next time; or later, by that much.
          const double after = std::chrono::duration<double>(Clock::now() - firstLook).count();
          late = after > kRetry / 2 ? std::min(kPeriod, late + after)
                                    : std::max(0.0, late - kPeriod / 16);
          firstLook = {};
          retry = kRetry;
        }
      }
      double wait = deviceBuffer / 2 / rate_;
      const uint32_t toNotification = core_.BytesToNextNotification();
      if (toNotification > 0 && firstLook != Clock::time_point{}) {
        wait = retry;  // the chunk's end is due and has not come: look again soon
        retry = std::min(kPeriod, 2 * retry);
      } else if (toNotification > 0) {
        const double due = DeviceFramesFor(toNotification / f.blockAlign) / rate_ + late;
        if (due <= wait) {
          wait = due;
          firstLook =
              Clock::now() + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(due));
        }
      }
      if (SleepFor(worker, std::max(0.001, wait))) return End::kStopped;
    }
    return End::kStopped;
  }

  BufferCore core_;
  // The stream and its state belong to the pump while it runs, to the caller's Start, Stop and
  // destruction otherwise (each stops the pump first). stream_ is null while the device is lost.
  PaStream* stream_;
  const PaDeviceIndex device_;
  const bool input_;
  const int channels_;
  const double rate_;
  bool started_ = false;
  bool failed_ = false;  // the device failed and the stream has not run on it since
  Worker pump_;
};

class RealPrimaryBuffer final : public PrimaryBuffer {
 public:
  explicit RealPrimaryBuffer(std::shared_ptr<DeviceHold> hold) : hold_(std::move(hold)) {}
  SoundResult SetFormat(const WaveFormat& format) override {
    if (!IsConsistentFormat(format)) return DSERR_INVALIDPARAM;
    if (!IsPlayableFormat(format)) return DSERR_BADFORMAT;
    PaStreamParameters p = Parameters(hold_->index, false, format.channels,
                                      format.bitsPerSample == 8 ? paUInt8 : paInt16);
    return Pa_IsFormatSupported(nullptr, &p, format.samplesPerSec) == paFormatIsSupported
               ? DS_OK
               : DSERR_BADFORMAT;
  }

 private:
  std::shared_ptr<DeviceHold> hold_;
};

class RealPlaybackBuffer final : public SoundBuffer {
 public:
  RealPlaybackBuffer(std::shared_ptr<DeviceHold> hold, PaStream* stream, const WaveFormat& format,
                     uint32_t size, int channels, double rate)
      : hold_(std::move(hold)),
        stream_(stream, hold_->index, false, format, size, channels, rate) {}
  SoundResult SetFormat(const WaveFormat&) override { return DSERR_INVALIDCALL; }
  SoundResult SetVolume(int32_t volume) override {
    return volume < -10000 || volume > 0 ? DSERR_INVALIDPARAM : DS_OK;
  }
  SoundResult SetNotificationPositions(int count, const PositionNotify* positions) override {
    return stream_.core().SetNotificationPositions(count, positions);
  }
  SoundResult Play(uint32_t reserved1, uint32_t priority, uint32_t flags) override {
    if (reserved1 != 0 || priority != 0 || (flags & ~DSBPLAY_LOOPING) != 0) {
      return DSERR_INVALIDPARAM;
    }
    return stream_.Start((flags & DSBPLAY_LOOPING) != 0);
  }
  SoundResult Stop() override {
    stream_.Stop(true);
    return DS_OK;
  }
  SoundResult GetCurrentPosition(uint32_t* play, uint32_t* write) override {
    return stream_.core().GetCurrentPosition(play, write);
  }
  SoundResult Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1, void** region2,
                   uint32_t* size2, uint32_t flags) override {
    if ((flags & ~DSBLOCK_FROMWRITECURSOR) != 0) return DSERR_INVALIDPARAM;
    return stream_.core().Lock(offset, bytes, region1, size1, region2, size2,
                               (flags & DSBLOCK_FROMWRITECURSOR) != 0);
  }
  SoundResult Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2) override {
    return stream_.core().Unlock(region1, size1, region2, size2, true);
  }
  SoundResult Restore() override { return DS_OK; }  // a real buffer is never lost

 private:
  std::shared_ptr<DeviceHold> hold_;  // outlives the stream: PortAudio stays up until it closes
  RealStream stream_;
};

class RealCaptureBuffer final : public CaptureBuffer {
 public:
  // The capture slot of hold must have been claimed for this buffer.
  RealCaptureBuffer(std::shared_ptr<DeviceHold> hold, PaStream* stream, const WaveFormat& format,
                    uint32_t size, int channels, double rate)
      : hold_(std::move(hold)),
        claim_(hold_->captureSlot),
        stream_(stream, hold_->index, true, format, size, channels, rate) {}
  SoundResult SetNotificationPositions(int count, const PositionNotify* positions) override {
    return stream_.core().SetNotificationPositions(count, positions);
  }
  SoundResult Start(uint32_t flags) override {
    if ((flags & ~DSCBSTART_LOOPING) != 0) return DSERR_INVALIDPARAM;
    return stream_.Start((flags & DSCBSTART_LOOPING) != 0);
  }
  SoundResult Stop() override {
    stream_.Stop(true);
    return DS_OK;
  }
  SoundResult GetCurrentPosition(uint32_t* capture, uint32_t* read) override {
    return stream_.core().GetCurrentPosition(capture, read);
  }
  SoundResult Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* size1, void** region2,
                   uint32_t* size2, uint32_t flags) override {
    if (flags != 0) return DSERR_INVALIDPARAM;
    return stream_.core().Lock(offset, bytes, region1, size1, region2, size2, false);
  }
  SoundResult Unlock(void* region1, uint32_t size1, void* region2, uint32_t size2) override {
    return stream_.core().Unlock(region1, size1, region2, size2, false);
  }

 private:
  std::shared_ptr<DeviceHold> hold_;
  SlotClaim claim_;  // the slot is free again once the stream below is closed
  RealStream stream_;
};

class RealOutputDevice final : public OutputDevice {
 public:
  explicit RealOutputDevice(PaDeviceIndex index) : hold_(std::make_shared<DeviceHold>(index)) {}
  SoundResult CreateSoundBuffer(const BufferDesc& desc,
                                std::unique_ptr<SoundBuffer>* buffer) override {
    const SoundResult checked = CheckSoundBufferRequest(desc, buffer);
    if (checked != DS_OK) return checked;
    if ((desc.flags & DSBCAPS_PRIMARYBUFFER) != 0) {
      *buffer = std::make_unique<RealPrimaryBuffer>(hold_);
      return DS_OK;
    }
    int channels = 0;
    double rate = 0;
    PaStream* stream = OpenStream(hold_->index, false, *desc.format, &channels, &rate);
    if (stream == nullptr) return DSERR_BADFORMAT;
    *buffer = std::make_unique<RealPlaybackBuffer>(hold_, stream, *desc.format, desc.bufferBytes,
                                                   channels, rate);
    return DS_OK;
  }

 private:
  std::shared_ptr<DeviceHold> hold_;
};

class RealInputDevice final : public InputDevice {
 public:
  explicit RealInputDevice(PaDeviceIndex index) : hold_(std::make_shared<DeviceHold>(index)) {}
  SoundResult CreateCaptureBuffer(const CaptureBufferDesc& desc,
                                  std::unique_ptr<CaptureBuffer>* buffer) override {
    const SoundResult checked = CheckCaptureBufferRequest(desc, buffer);
    if (checked != DS_OK) return checked;
    if (!hold_->captureSlot.Claim()) return DSERR_ALLOCATED;
    int channels = 0;
    double rate = 0;
    PaStream* stream = OpenStream(hold_->index, true, *desc.format, &channels, &rate);
    if (stream == nullptr) {
      hold_->captureSlot.Free();
      return DSERR_BADFORMAT;
    }
    *buffer = std::make_unique<RealCaptureBuffer>(hold_, stream, *desc.format, desc.bufferBytes,
                                                  channels, rate);
    return DS_OK;
  }

 private:
  std::shared_ptr<DeviceHold> hold_;
};

// The default device comes last, after the named ones: a caller that keeps the last device it was
// given (or lists them newest first and takes the head) so follows the system's default.
void EnumerateDevices(bool input, DeviceCallback callback, void* context) {
  Session session;
  if (!session.ok()) return;
  for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!HasChannels(info, input)) continue;
    DeviceId id = IdOf(i, input);
    if (!callback(&id, info->name, "portaudio", context)) return;
  }
  PaDeviceIndex fallback = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  if (fallback != paNoDevice)
    callback(nullptr, input ? "Default input device" : "Default output device", "portaudio",
             context);
}

SoundResult CreateOutput(const DeviceId* identifier, std::unique_ptr<OutputDevice>* device) {
  Session session;
  if (!session.ok()) return DSERR_NODRIVER;
  PaDeviceIndex index = FindDevice(identifier, false);
  if (index == paNoDevice) return DSERR_NODRIVER;
  *device = std::make_unique<RealOutputDevice>(index);
  return DS_OK;
}

SoundResult CreateInput(const DeviceId* identifier, std::unique_ptr<InputDevice>* device) {
  Session session;
  if (!session.ok()) return DSERR_NODRIVER;
  PaDeviceIndex index = FindDevice(identifier, true);
  if (index == paNoDevice) return DSERR_NODRIVER;
  *device = std::make_unique<RealInputDevice>(index);
  return DS_OK;
}

const RealBackend kPortAudio{EnumerateDevices, CreateOutput, CreateInput};

}  // namespace

}  // namespace platform::detail

namespace platform {

void UsePortAudioDevices() {
  detail::UseRealBackend(&detail::kPortAudio);
}

}  // namespace platform
