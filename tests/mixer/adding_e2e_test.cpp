// The adding mix end to end: kestrune-mixer --mix add and three headless clients on virtual
// sound (127.0.0.2 and 127.0.0.3 talk, 127.0.0.4 listens). This test plays the game server, so
// it knows when the talk ended. Players 0 and 1 talk at the same moment for 6 s, each a steady
// tone of its own; every player must hear both tones together, and the listener's voice must
// stop soon after the talk does instead of running on behind it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/wav_file.h"
#include "tests/mixer/mixer_support.h"
#include "tests/support/process.h"

namespace {

using mixertest::Bytes;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 22050;  // sample frames a second, two channels each
constexpr double kBytesPerSecond = 44100;
constexpr double kFrameSeconds = 11024 / kBytesPerSecond;  // the mixer's frame, a client chunk
constexpr double kToneHz[] = {300, 700};
constexpr double kToneLevel = 30;  // both together stay well inside 0..255 and the codec's slew
constexpr auto kTalk = std::chrono::seconds(6);

// 0.5 s of silence, then 20 s of a steady tone: long enough that the talk, whenever it starts,
// only ever sends tone.
Bytes Tone(double hz) {
  Bytes s(static_cast<size_t>(kBytesPerSecond / 2), 0x80);
  for (int n = 0; n < 20 * static_cast<int>(kRate); ++n) {
    const auto v =
        static_cast<uint8_t>(std::lround(128 + kToneLevel * std::sin(2 * M_PI * hz * n / kRate)));
    s.push_back(v);
    s.push_back(v);
  }
  return s;
}

// The tone's amplitude over count sample frames of the left channel from frame start.
double Amplitude(const Bytes& stereo, size_t start, size_t count, double hz) {
  double mean = 0;
  for (size_t n = 0; n < count; ++n) mean += stereo[2 * (start + n)];
  mean /= static_cast<double>(count);
  std::complex<double> sum = 0;
  for (size_t n = 0; n < count; ++n) {
    sum += (stereo[2 * (start + n)] - mean) *
           std::polar(1.0, -2 * M_PI * hz * static_cast<double>(n) / kRate);
  }
  return 2 * std::abs(sum) / static_cast<double>(count);
}

// Seconds of the recording, in windows of a tenth of a second (a whole number of periods of
// both tones), in which both tones are heard at a third of their level or more.
double SecondsOfBothTones(const Bytes& heard) {
  const size_t window = static_cast<size_t>(kRate / 10);
  int both = 0;
  for (size_t start = 0; (start + window) * 2 <= heard.size(); start += window) {
    if (Amplitude(heard, start, window, kToneHz[0]) >= kToneLevel / 3 &&
        Amplitude(heard, start, window, kToneHz[1]) >= kToneLevel / 3) {
      ++both;
    }
  }
  return both / 10.0;
}

// Watches a growing recording and finds when its first byte was played, on this process's clock.
// The virtual device writes each stretch once it has been played, so a byte count seen at some
// moment was all played by then: the earliest such moment less the time the bytes take is the
// latest the recording can have started. Taking the least over many looks brings it close.
class RecordingStart {
 public:
  explicit RecordingStart(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto now = Clock::now();
        std::error_code error;
        const auto size = std::filesystem::file_size(path_, error);
        if (!error && size > kHeader) {
          const auto played =
              std::chrono::duration<double>(static_cast<double>(size - kHeader) / kBytesPerSecond);
          const auto start = now - std::chrono::duration_cast<Clock::duration>(played);
          if (!found_ || start < start_) start_ = start;
          found_ = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~RecordingStart() { Stop(); }
  RecordingStart(const RecordingStart&) = delete;
  RecordingStart& operator=(const RecordingStart&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // After Stop; header is the recording's header size, known once it is read whole.
  std::optional<Clock::time_point> Start(uintmax_t header) const {
    if (!found_) return std::nullopt;
    // The header was taken as kHeader bytes while watching; a larger one means fewer bytes played.
    return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                        (static_cast<double>(header) - kHeader) / kBytesPerSecond));
  }

 private:
  static constexpr uintmax_t kHeader = 44;
  std::string path_;
  std::atomic<bool> stop_{false};
  bool found_ = false;
  Clock::time_point start_{};
  std::thread thread_;
};

// The jitter setting the client ran with, from the settings file it wrote.
int JitterBufferSize(const std::string& iniFile) {
  std::ifstream ini(iniFile);
  for (std::string line; std::getline(ini, line);) {
    if (line.rfind("JitterBufferSize=", 0) == 0) return std::stoi(line.substr(17));
  }
  return -1;
}

// The option as the command line takes it: the help names both modes, and a mode it does not
// know stops the mixer before it binds anything, with exit code 2.
TEST(AddingMix, CommandLineNamesTheModes) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("kestrune_adding_options_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string out = (dir / "out").string();
  const std::string err = (dir / "err").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;
    const char* err;
  } const cases[] = {
      {{"--help"}, 0, "--mix <MODE>", ""},
      {{"--mix", "louder"}, 2, "", "kestrune-mixer: --mix: unknown mode louder (copy or add)\n"},
      {{"--mix", ""}, 2, "", "kestrune-mixer: --mix: unknown mode  (copy or add)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{KESTRUNE_MIXER_BIN, "--headless"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::Process mixer(argv, out, err);
    EXPECT_EQ(mixer.Wait(), c.code) << c.args.back();
    const std::string said = testsupport::ReadText(out);
    EXPECT_NE(said.find(c.out), std::string::npos) << said;
    if (c.code == 0) {
      EXPECT_NE(said.find("add:"), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "") << c.args.back();
    }
    EXPECT_EQ(testsupport::ReadText(err), c.err) << c.args.back();
  }
  std::filesystem::remove_all(dir);
}

TEST(AddingMix, TwoTalkersAreHeardTogetherAndStopWithTheTalk) {
  using testsupport::Process;
  // A folder of this run's own: builds side by side may run this test at the same time. It is
  // left behind when something failed, to be looked at.
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("kestrune_adding_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto File = [&](const std::string& name) { return (dir / name).string(); };

  std::string error;
  ASSERT_TRUE(media::WriteVoiceWav(File("low.wav"), Tone(kToneHz[0]), error)) << error;
  ASSERT_TRUE(media::WriteVoiceWav(File("high.wav"), Tone(kToneHz[1]), error)) << error;
  ASSERT_TRUE(media::WriteVoiceWav(File("quiet.wav"), Bytes(4410, 0x80), error)) << error;

  mixertest::Listener gameServer("127.0.0.1", 40030);
  ASSERT_TRUE(gameServer.ok());
  Process mixer({KESTRUNE_MIXER_BIN, "--headless", "--mix", "add"}, File("mixer.out"),
                File("mixer.err"));
  ASSERT_TRUE(mixer.started());
  ASSERT_TRUE(testsupport::WaitForUdpPort(40050)) << testsupport::ReadText(File("mixer.err"));

  struct Player {
    const char* name;
    const char* address;
    const char* mic;
  };
  const Player players[] = {{"low", "127.0.0.2", "low.wav"},
                            {"high", "127.0.0.3", "high.wav"},
                            {"listener", "127.0.0.4", "quiet.wav"}};
  std::vector<std::unique_ptr<Process>> clients;
  for (const Player& p : players) {
    const std::string name = p.name;
    clients.push_back(std::make_unique<Process>(
        std::vector<std::string>{KESTRUNE_CLIENT_BIN, "--headless", "--no-sound-card", "--bind",
                                 p.address, "--capture-wav", File(p.mic), "--playback-wav",
                                 File(name + "-heard.wav")},
        File(name + ".out"), File(name + ".err"),
        std::vector<std::string>{"XDG_CONFIG_HOME=" + File(name + "-config")}));
  }
  for (const Player& p : players) {
    for (uint16_t port : {40040, 40039}) {
      ASSERT_TRUE(testsupport::WaitForUdpPort(port, p.address))
          << p.name << " " << port << ": "
          << testsupport::ReadText(File(std::string(p.name) + ".err"));
    }
  }
  RecordingStart listenerStart(File("listener-heard.wav"));

  // Each message is acknowledged once the mixer has handled it (a join once it has welcomed the
  // player), so the next one can follow at once.
  auto control = [&](const Bytes& message) {
    mixertest::SendTo(40050, message);
    const auto ack = gameServer.Take(5000);
    ASSERT_TRUE(ack.has_value());
    ASSERT_EQ(*ack, Bytes({1, message[0]}));
  };
  control({153});
  for (int slot = 0; slot < 3; ++slot) control(mixertest::JoinMessage(players[slot].address, slot));
  control(mixertest::SlotMessage(2, 0));
  control(mixertest::SlotMessage(2, 1));
  std::this_thread::sleep_for(kTalk);
  const auto talkEnded = Clock::now();
  control(mixertest::SlotMessage(3, 0));
  control(mixertest::SlotMessage(3, 1));
  // Far longer than the bound below: whatever is still coming has come.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  for (int slot = 0; slot < 3; ++slot) control(mixertest::SlotMessage(1, slot));

  for (auto& c : clients) c->Signal(SIGTERM);
  mixer.Signal(SIGTERM);
  for (auto& c : clients) EXPECT_EQ(c->Wait(), 0);
  EXPECT_EQ(mixer.Wait(), 0);
  listenerStart.Stop();
  EXPECT_EQ(testsupport::ReadText(File("mixer.err")), "");

  // Every player hears both tones together for most of the talk: the two talkers hear each other
  // and themselves, the listener both of them.
  Bytes heard;
  for (const Player& p : players) {
    Bytes samples;
    ASSERT_TRUE(media::ReadVoiceWav(File(std::string(p.name) + "-heard.wav"), samples, error))
        << error;
    const double both = SecondsOfBothTones(samples);
    std::printf("%s hears both tones for %.1f s\n", p.name, both);
    EXPECT_GE(both, 5.0) << p.name;
    if (std::string(p.name) == "listener") heard = std::move(samples);
  }

  // When the listener's voice ended. The ring starts playing once it holds more than T frames,
  // T = 2 x JitterBufferSize + 4, so each frame waits about T + 1 frames in it; add one frame that
  // a talker's chunk may wait in the mixer's queue for its tick and one for the last frame to
  // play: its last voice ends at most (T + 3) frames after the talk, counted from the talk-off,
  // which comes after the last chunk sent was captured. With the default setting that is 7
  // frames, 1.75 s.
  const int jitter = JitterBufferSize(File("listener-config/Kestrune/client.ini"));
  ASSERT_GE(jitter, 0);
  const int threshold = 2 * jitter + 4;
  const double bound = (threshold + 3) * kFrameSeconds;
  const auto lastVoice =
      std::find_if(heard.rbegin(), heard.rend(), [](uint8_t b) { return b != 0x80; });
  ASSERT_NE(lastVoice, heard.rend()) << "the listener heard nothing";
  const auto voiceBytes = static_cast<double>(heard.rend() - lastVoice);
  const auto header =
      std::filesystem::file_size(File("listener-heard.wav")) - static_cast<uintmax_t>(heard.size());
  const auto start = listenerStart.Start(header);
  ASSERT_TRUE(start.has_value());
  const double endAfterTalk =
      std::chrono::duration<double>(*start - talkEnded).count() + voiceBytes / kBytesPerSecond;
  std::printf("listener's voice ends %.3f s after the talk (at most %.3f s: T = %d)\n",
              endAfterTalk, bound, threshold);
  ::testing::Test::RecordProperty("voice_end_after_talk_seconds", std::to_string(endAfterTalk));
  EXPECT_LE(endAfterTalk, bound);
  // And it did not stop before the talk: the voice was heard, not lost.
  EXPECT_GT(endAfterTalk, 0.0);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
