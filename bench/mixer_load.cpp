// mixer_load: runs kestrune-mixer with a number of players, some of them talking (one capture
// chunk every 250 ms each, as a client sends), and reports the mixer's processor use while idle
// and while mixing, the datagrams it sent, and the time from a chunk's arrival to its mix
// reaching the first player. Binds the game server's and the players' ports on 127.0.0.x, so run
// it in a network namespace of its own:
//   tests/netns-run build/bench/mixer_load build/bin/kestrune-mixer --players 10 --speakers 3
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/voice_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

int Bound(const std::string& address, uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror(("bind " + address + ":" + std::to_string(port)).c_str());
    std::exit(1);
  }
  return s;
}

void Send(int s, uint16_t port, const Bytes& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

bool Readable(int s, int ms) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

void Drain(int s) {
  uint8_t buffer[65536];
  while (Readable(s, 0)) ::recv(s, buffer, sizeof buffer, 0);
}

// Processor time the process has used, in seconds (user + system).
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto afterName = text.rfind(')');
  if (afterName == std::string::npos) return 0;
  std::vector<std::string> fields;
  size_t at = afterName + 2;
  while (at < text.size()) {
    const size_t end = text.find(' ', at);
    fields.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Fields after the name start at the state (field 3): utime is field 14, stime field 15.
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Drives kestrune-mixer with talking players and measures it.");
  parser.addHelpOption();
  parser.addPositionalArgument("MIXER", "the kestrune-mixer program");
  parser.addOption({"players", "Joined players (1 to 100).", "N", "10"});
  parser.addOption({"speakers", "Players talking at once.", "K", "3"});
  parser.addOption({"seconds", "Length of the idle and of the talking phase.", "S", "5"});
  parser.process(app);
  if (parser.positionalArguments().size() != 1) parser.showHelp(2);
  const std::string mixerProgram = parser.positionalArguments().first().toStdString();
  const int players = std::clamp(parser.value("players").toInt(), 1, 100);
  const int speakers = std::clamp(parser.value("speakers").toInt(), 0, players);
  const int seconds = std::max(1, parser.value("seconds").toInt());

  const int gameServer = Bound("127.0.0.1", 40030);
  std::vector<int> audio;
  for (int i = 0; i < players; ++i)
    audio.push_back(Bound("127.0.0." + std::to_string(i + 2), 40039));

  const pid_t mixer = ::fork();
  if (mixer == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
    ::execl(mixerProgram.c_str(), mixerProgram.c_str(), "--headless", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool up = false;
  for (int attempt = 0; attempt < 100 && !up; ++attempt) {
    Send(gameServer, 40050, {153});
    up = Readable(gameServer, 100);
  }
  if (!up) {
    std::fprintf(stderr, "mixer_load: the mixer does not answer on port 40050\n");
    ::kill(mixer, SIGKILL);
    return 1;
  }
  Drain(gameServer);
  for (int i = 0; i < players; ++i) {
    Bytes join{0};
    const std::string host = "127.0.0." + std::to_string(i + 2);
    join.insert(join.end(), host.begin(), host.end());
    join.insert(join.end(), {0, static_cast<uint8_t>(i), 0, 0, 0});
    Send(gameServer, 40050, join);
    Readable(gameServer, 2000);
    Drain(gameServer);
  }

  const double idleStart = CpuSeconds(mixer);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double idleCpu = (CpuSeconds(mixer) - idleStart) / seconds;

  // One capture chunk of speech-like samples, encoded as a client sends it.
  codec::InitVoiceCodec();
  Bytes chunk(11024);
  for (size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = static_cast<uint8_t>(128 + (i * 13) % 64 - 32);
  Bytes voice(2 + static_cast<size_t>(codec::EncodedBufferSize(11024)));
  int32_t length = 0;
  codec::EncodeVoice(chunk.data(), 11024, voice.data() + 2, length);
  voice.resize(static_cast<size_t>(length) + 2);
  voice[0] = 1;
  voice[1] = 5;

  // Speakers take turns through each 250 ms, so each mix can be told from the next.
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  const auto period = std::chrono::milliseconds(250);
  const auto stagger = speakers > 0 ? period / speakers : period;
  const double loadStart = CpuSeconds(mixer);
  long sent = 0, received = 0;
  std::vector<double> turnaroundMs;
  auto nextSend = start;
  int speaker = 0;
  Clock::time_point lastSent{};
  bool awaitingFirst = false;
  while (Clock::now() < end) {
    if (speakers > 0 && Clock::now() >= nextSend) {
      Send(gameServer, static_cast<uint16_t>(40051 + speaker), voice);
      lastSent = Clock::now();
      awaitingFirst = true;
      ++sent;
      speaker = (speaker + 1) % speakers;
      nextSend += stagger;
    }
    std::vector<pollfd> watched;
    for (int s : audio) watched.push_back({s, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), 1) <= 0) continue;
    for (size_t i = 0; i < watched.size(); ++i) {
      if ((watched[i].revents & POLLIN) == 0) continue;
      uint8_t buffer[65536];
      while (Readable(audio[i], 0) && ::recv(audio[i], buffer, sizeof buffer, 0) > 0) {
        ++received;
        if (awaitingFirst) {
          turnaroundMs.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - lastSent).count());
          awaitingFirst = false;
        }
      }
    }
  }
  const double loadCpu = (CpuSeconds(mixer) - loadStart) / seconds;

  ::kill(mixer, SIGTERM);
  int status = 0;
  ::waitpid(mixer, &status, 0);

  std::sort(turnaroundMs.begin(), turnaroundMs.end());
  const auto at = [&](double q) {
    return turnaroundMs.empty() ? 0.0
                                : turnaroundMs[static_cast<size_t>(q * (turnaroundMs.size() - 1))];
  };
  std::printf("players %d, speakers %d, %d s per phase\n", players, speakers, seconds);
  std::printf("mixer processor use idle:    %5.1f %% of one core\n", 100 * idleCpu);
  std::printf("mixer processor use talking: %5.1f %% of one core\n", 100 * loadCpu);
  std::printf("voice datagrams in: %ld, mixes out: %ld (expected %ld)\n", sent, received,
              sent * players);
  std::printf("chunk to first mix: median %.2f ms, 95th percentile %.2f ms, most %.2f ms\n",
              at(0.5), at(0.95), at(1.0));
  std::printf("mixer exit code: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
