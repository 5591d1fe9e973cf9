// The client on real sound devices while its sound server goes away under it. Run inside
// tests/with-pulse (a private PulseAudio server with a null sink) and in a network namespace of
// its own. The test stands in for the mixer: it sends a loud voice frame to the client's voice
// port every quarter second and listens to the null sink's monitor for it. Each case kills the
// server under the running client and checks that the client neither floods standard error nor
// dies, that it says so once, and that SIGTERM ends it promptly; where the server comes back, the
// voice must be heard again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/voice_codec.h"
#include "net/wire.h"
#include "tests/platform/sound/private_server.h"
#include "tests/support/process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Standard error may carry this many lines from the moment the server goes until the case ends:
// the notice, and what the sound library prints itself when a stream first fails (a few lines
// per stream), but not a line per attempt.
constexpr int kMostFaultLines = 20;
// How long the fault is watched for a flood once the client has said it lost the device.
constexpr double kWatchSeconds = 6;
// SIGTERM must end the client within this.
constexpr double kMostExitSeconds = 2;
// The null sink's monitor read at 8000 one-byte samples a second; a tenth of a second with a
// sample this far from the midpoint holds voice, where silence reads 128 give or take a step.
constexpr int kMonitorRate = 8000;
constexpr int kLoud = 24;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(testsupport::ReadText(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto start = Clock::now();
  while (!done()) {
    if (SecondsSince(start) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Sends one loud voice frame (a quarter second of a 441 Hz tone, 22050 Hz, 2 channels, 8 bits,
// as the client plays it) to the client's voice port every quarter second while it lives.
class VoiceSender {
 public:
  VoiceSender() {
    std::vector<uint8_t> chunk(11024);
    for (size_t i = 0; i < chunk.size(); ++i) {
      const double phase = 2 * M_PI * 441.0 * static_cast<double>(i / 2) / 22050.0;
      chunk[i] = static_cast<uint8_t>(128 + std::lround(100 * std::sin(phase)));
    }
    codec::InitVoiceCodec();
    datagram_.resize(net::kHeadSize + codec::EncodedBufferSize(static_cast<int32_t>(chunk.size())));
    int32_t length = 0;
    codec::EncodeVoice(chunk.data(), static_cast<int32_t>(chunk.size()),
                       datagram_.data() + net::kHeadSize, length);
    datagram_[0] = net::kMarker;
    datagram_[1] = net::type::kVoice;
    datagram_.resize(net::kHeadSize + static_cast<size_t>(length));
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~VoiceSender() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
  }
  VoiceSender(const VoiceSender&) = delete;
  VoiceSender& operator=(const VoiceSender&) = delete;

 private:
  void Run() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(net::kClientAudioPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto next = Clock::now();
    while (!stop_) {
      ::sendto(socket_, datagram_.data(), datagram_.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
      next += std::chrono::milliseconds(250);
      std::this_thread::sleep_until(next);
    }
  }

  std::vector<uint8_t> datagram_;
  int socket_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Records the null sink's monitor until a tenth of a second holds voice, or `seconds` of sound
// have been read, or the recorder gives up. Returns the seconds of sound read up to that tenth,
// or -1 when none held voice.
double SecondsUntilVoice(const fs::path& dir, double seconds) {
  const std::string raw = (dir / "monitor.raw").string();
  testsupport::Process recorder(
      {KESTRUNE_PAREC, "--raw", "--format=u8", "--channels=1",
       "--rate=" + std::to_string(kMonitorRate), "--latency-msec=50", "--device=null.monitor"},
      raw, (dir / "monitor.err").string());
  if (!recorder.started()) return -1;
  const size_t window = kMonitorRate / 10;
  const auto most = static_cast<size_t>(seconds * kMonitorRate);
  size_t looked = 0;
  const auto start = Clock::now();
  double found = -1;
  while (found < 0 && looked + window <= most && SecondsSince(start) < seconds + 10) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (; found < 0 && looked + window <= bytes.size(); looked += window) {
      int peak = 0;
      for (size_t i = looked; i < looked + window; ++i)
        peak = std::max(peak, std::abs(static_cast<uint8_t>(bytes[i]) - 128));
      if (peak >= kLoud) found = static_cast<double>(looked + window) / kMonitorRate;
    }
    if (found < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  recorder.Signal(SIGTERM);
  recorder.Wait(5000);
  return found;
}

struct Case {
  const char* name;
  bool serverComesBack;
};

class SoundServerLossTest : public ::testing::TestWithParam<Case> {};

TEST_P(SoundServerLossTest, NoFloodNoHangAndVoiceOnceTheServerIsBack) {
  const Case& c = GetParam();
  // An earlier case that failed half-way may have left the server stopped.
  if (!privateserver::Runs()) {
    ASSERT_NO_FATAL_FAILURE(privateserver::Start());
  }
  const fs::path dir = fs::temp_directory_path() /
                       ("kestrune-sound-loss-" + std::to_string(getpid()) + "-" + c.name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string err = (dir / "client.err").string();

  testsupport::Process client({KESTRUNE_CLIENT, "--headless"}, (dir / "client.out").string(), err,
                              {"XDG_CONFIG_HOME=" + dir.string()});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(testsupport::WaitForUdpPort(net::kClientAudioPort)) << testsupport::ReadText(err);
  VoiceSender sender;
  // Without voice before the fault, voice after it would prove nothing.
  ASSERT_GE(SecondsUntilVoice(dir, 15), 0) << "no voice reached the sound server at all\n"
                                           << testsupport::ReadText(err);

  const size_t linesBefore = Lines(err).size();
  ASSERT_NO_FATAL_FAILURE(privateserver::Kill());
  const auto lost = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return CountContaining(Lines(err), "stopped working") > 0; }, 10))
      << "the client never said it lost its sound device";
  std::this_thread::sleep_for(std::chrono::duration<double>(kWatchSeconds));
  // Still alive and still serving its voice port.
  EXPECT_TRUE(testsupport::UdpPortBound(net::kClientAudioPort));

  if (c.serverComesBack) {
    ASSERT_NO_FATAL_FAILURE(privateserver::Start());
    const auto back = Clock::now();
    const double heard = SecondsUntilVoice(dir, 20);
    EXPECT_GE(heard, 0) << "no voice after the sound server came back";
    if (heard >= 0)
      std::printf("voice again %.2f s after the sound server was back (%.2f s of sound read)\n",
                  SecondsSince(back), heard);
    EXPECT_TRUE(WaitFor([&] { return CountContaining(Lines(err), "work again") == 1; }, 5))
        << testsupport::ReadText(err);
  }

  const std::vector<std::string> lines = Lines(err);
  const auto faultLines = static_cast<int>(lines.size() - linesBefore);
  std::printf("%d lines on standard error in the %.1f s since the server went\n", faultLines,
              SecondsSince(lost));
  EXPECT_LE(faultLines, kMostFaultLines) << testsupport::ReadText(err);
  EXPECT_EQ(CountContaining(lines, "stopped working"), 1) << testsupport::ReadText(err);

  const auto term = Clock::now();
  client.Signal(SIGTERM);
  const int status = client.Wait(10000);
  const double exitSeconds = SecondsSince(term);
  std::printf("SIGTERM ended the client in %.3f s\n", exitSeconds);
  EXPECT_EQ(status, 0) << testsupport::ReadText(err);
  EXPECT_LT(exitSeconds, kMostExitSeconds);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundServerLossTest,
                         ::testing::Values(Case{"ServerStaysAway", false},
                                           Case{"ServerComesBack", true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
