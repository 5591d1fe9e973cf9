// client_cpu: starts the real kestrune-client headless and reports its processor use (utime +
// stime from /proc/PID/stat) idle and talking, on the virtual (WAV) devices and on PortAudio,
// side by side.
//
// Idle: the client alone, measured over a window that begins a settling time after start-up.
// Talking: this program then plays the mixer: it welcomes the client (from 127.0.0.1, with an
// audio port of its own), switches talk on, and sends every voice datagram the client sends back
// to the client's audio port, so the client captures, encodes and sends while it receives,
// decodes and plays. After another settling time (the jitter ring fills and playing starts) the
// same window is measured again.
//
// The client binds UDP ports 40040 and 40039 on --bind, and PortAudio needs a sound server, so
// run it in a network namespace of its own beside a private PulseAudio null sink:
//   tests/netns-run tests/with-pulse build/bench/client_cpu build/bin/kestrune-client
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "load_support.h"
#include "media/wav_file.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint16_t kControlPort = 40040;
constexpr uint16_t kAudioPort = 40039;

struct Options {
  std::string client;
  std::string address;
  double settle = 10;
  double talkSettle = 5;
  double seconds = 10;
  int runs = 1;
  bool threads = false;
  std::vector<std::string> backends;
};

// What one run of one back end measured. Percentages are of one core.
struct Run {
  bool ok = false;
  std::string failure;
  double idle = 0;
  double talking = 0;
  long voiceIn = 0;   // voice datagrams the client sent during the talking window
  long voiceOut = 0;  // and the ones sent back to it
  std::string idleThreads;
  std::string talkingThreads;
};

// The fields of a /proc stat line after the command name, which may hold spaces; the state is
// fields[0], utime fields[11], stime fields[12].
std::vector<std::string> StatFields(const std::string& path, std::string* name = nullptr) {
  std::ifstream stat(path);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return fields;
  if (name != nullptr) *name = text.substr(open + 1, close - open - 1);
  size_t at = close + 2;
  while (at < text.size()) {
    const size_t end = text.find(' ', at);
    fields.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return fields;
}

double TicksToSeconds(const std::vector<std::string>& fields) {
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Processor time the process has used so far, its ended threads included.
double CpuSeconds(pid_t pid) {
  return TicksToSeconds(StatFields("/proc/" + std::to_string(pid) + "/stat"));
}

// A thread's time on a processor and how often it was put on one, from its schedstat (exact to
// the nanosecond, where stat counts in clock ticks).
struct ThreadTime {
  std::string name;
  double seconds = 0;
  double slices = 0;
};

std::map<long, ThreadTime> ThreadTimes(pid_t pid) {
  std::map<long, ThreadTime> times;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    ThreadTime time;
    StatFields(entry.path().string() + "/stat", &time.name);
    std::ifstream schedstat(entry.path().string() + "/schedstat");
    double runNs = 0, waitNs = 0;
    if (!(schedstat >> runNs >> waitNs >> time.slices)) continue;
    time.seconds = runNs / 1e9;
    times[std::stol(entry.path().filename().string())] = time;
  }
  return times;
}

// Each thread's share of one core and its turns on a processor per second over the window,
// busiest first, and their sum.
std::string ThreadReport(const std::map<long, ThreadTime>& before,
                         const std::map<long, ThreadTime>& after, double window) {
  struct Row {
    double percent;
    double turns;
    std::string who;
  };
  std::vector<Row> rows;
  double total = 0, totalTurns = 0;
  for (const auto& [tid, time] : after) {
    const auto old = before.find(tid);
    const ThreadTime start = old == before.end() ? ThreadTime{} : old->second;
    const Row row{100 * (time.seconds - start.seconds) / window,
                  (time.slices - start.slices) / window, time.name + " " + std::to_string(tid)};
    total += row.percent;
    totalTurns += row.turns;
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.percent > b.percent; });
  std::string text;
  char line[160];
  for (const Row& row : rows) {
    std::snprintf(line, sizeof line, "      %6.3f %%  %6.1f /s  %s\n", row.percent, row.turns,
                  row.who.c_str());
    text += line;
  }
  std::snprintf(line, sizeof line, "      %6.3f %%  %6.1f /s  all threads\n", total, totalTurns);
  return text + line;
}

uint16_t LocalPort(int s) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

void SendTo(int s, const std::string& address, uint16_t port, const uint8_t* bytes, size_t n) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  ::sendto(s, bytes, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// True once something holds the UDP port on the address (our own bind is refused).
bool PortTaken(const std::string& address, uint16_t port) {
  const int s = bench::BindUdp(address, port);
  if (s < 0) return true;
  ::close(s);
  return false;
}

// A few tens of seconds of a voice-like sound: smoothed noise in syllables, so the encoder works
// on what speech gives it rather than on silence.
std::vector<uint8_t> Speech(double seconds) {
  std::vector<uint8_t> samples;
  std::mt19937 random(2026);
  std::normal_distribution<double> noise(0, 1);
  double smooth = 0;
  const int frames = static_cast<int>(seconds * media::kVoiceRate);
  samples.reserve(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    smooth = 0.8 * smooth + 0.2 * noise(random);
    const double loud = 110 * std::fabs(std::sin(2 * M_PI * 1.7 * i / media::kVoiceRate));
    const auto v = static_cast<uint8_t>(std::clamp(128 + loud * smooth, 0.0, 255.0));
    samples.push_back(v);
    samples.push_back(v);
  }
  return samples;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The stand-in mixer's voice side: sends every voice datagram that arrives back to the client,
// counting both ways, until stopped.
class Echo {
 public:
  Echo(int socket, std::string client) : socket_(socket), client_(std::move(client)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Echo() {
    stop_ = true;
    thread_.join();
  }
  long received() const { return received_; }
  long sent() const { return sent_; }

 private:
  void Run() {
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
      pollfd p{socket_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), 0);
      if (n < 2 || buffer[0] != 1 || buffer[1] != 5) continue;
      ++received_;
      SendTo(socket_, client_, kAudioPort, buffer.data(), static_cast<size_t>(n));
      ++sent_;
    }
  }

  int socket_;
  std::string client_;
  std::atomic<bool> stop_{false};
  std::atomic<long> received_{0};
  std::atomic<long> sent_{0};
  std::thread thread_;
};

void SleepFor(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

Run Measure(const Options& options, const std::string& backend, const fs::path& dir) {
  Run run;
  fs::remove_all(dir);
  fs::create_directories(dir / "config");
  const std::string in = (dir / "speech.wav").string();
  std::string error;
  const double total = options.settle + options.talkSettle + 2 * options.seconds + 10;
  if (!media::WriteVoiceWav(in, Speech(total), error)) {
    run.failure = error;
    return run;
  }

  const int control = bench::BindUdp("127.0.0.1", 0);
  const int voice = bench::BindUdp("127.0.0.1", 0);
  if (control < 0 || voice < 0) {
    run.failure = "cannot bind on 127.0.0.1";
    return run;
  }
  if (PortTaken(options.address, kControlPort) || PortTaken(options.address, kAudioPort)) {
    run.failure =
        "ports 40040/40039 on " + options.address + " are taken (run it under tests/netns-run)";
    ::close(control);
    ::close(voice);
    return run;
  }

  std::vector<std::string> argv{options.client, "--headless", "--bind", options.address};
  if (backend == "virtual") {
    argv.insert(argv.end(), {"--no-sound-card", "--capture-wav", in, "--playback-wav",
                             (dir / "heard.wav").string()});
  }
  const Clock::time_point started = Clock::now();
  const pid_t client = Spawn(argv, {"XDG_CONFIG_HOME=" + (dir / "config").string()},
                             (dir / "client.out").string(), (dir / "client.err").string());
  bool reaped = false;
  auto exited = [&](pid_t pid) {
    if (!reaped && ::waitpid(pid, nullptr, WNOHANG) == pid) reaped = true;
    return reaped;
  };
  auto fail = [&](const std::string& why) {
    run.failure = why;
    std::string err = ReadText((dir / "client.err").string());
    if (!err.empty()) run.failure += ": " + err.substr(0, err.find('\n'));
    if (client > 0 && !exited(client)) {
      ::kill(client, SIGKILL);
      ::waitpid(client, nullptr, 0);
    }
    ::close(control);
    ::close(voice);
    return run;
  };
  if (client <= 0) return fail("cannot start " + options.client);

  // Up once both its ports are bound; then settled a fixed time after start-up.
  while (!PortTaken(options.address, kControlPort) || !PortTaken(options.address, kAudioPort)) {
    if (exited(client)) return fail("the client ended during start-up");
    if (Clock::now() - started > std::chrono::seconds(30)) return fail("the client never bound");
    SleepFor(0.02);
  }
  std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(options.settle)));

  auto window = [&](double& percent, std::string& threads) {
    const auto threadsBefore = ThreadTimes(client);
    const double before = CpuSeconds(client);
    const Clock::time_point from = Clock::now();
    SleepFor(options.seconds);
    const double after = CpuSeconds(client);
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    percent = 100 * (after - before) / wall;
    if (options.threads) threads = ThreadReport(threadsBefore, ThreadTimes(client), wall);
  };
  window(run.idle, run.idleThreads);
  if (exited(client)) return fail("the client ended while idle");

  {
    Echo echo(voice, options.address);
    uint8_t welcome[7] = {1, 1, 0, 0, 0, 0, 0};
    const uint16_t port = LocalPort(voice);
    welcome[2] = static_cast<uint8_t>(port & 0xff);
    welcome[3] = static_cast<uint8_t>(port >> 8);
    const uint8_t talkOn[2] = {1, 2};
    SendTo(control, options.address, kControlPort, welcome, sizeof welcome);
    SendTo(control, options.address, kControlPort, talkOn, sizeof talkOn);
    SleepFor(options.talkSettle);
    const long inBefore = echo.received();
    const long outBefore = echo.sent();
    window(run.talking, run.talkingThreads);
    run.voiceIn = echo.received() - inBefore;
    run.voiceOut = echo.sent() - outBefore;
    const uint8_t talkOff[2] = {1, 3};
    SendTo(control, options.address, kControlPort, talkOff, sizeof talkOff);
  }
  if (exited(client)) return fail("the client ended while talking");
  if (run.voiceIn == 0) return fail("the client sent no voice while talking");

  ::kill(client, SIGTERM);
  int status = 0;
  ::waitpid(client, &status, 0);
  ::close(control);
  ::close(voice);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.failure = "the client did not end cleanly on SIGTERM";
    return run;
  }
  run.ok = true;
  return run;
}

std::string Summary(const std::vector<Run>& runs, double Run::*field) {
  std::vector<double> values;
  for (const Run& r : runs)
    if (r.ok) values.push_back(r.*field);
  if (values.empty()) return "n/a";
  std::sort(values.begin(), values.end());
  char text[64];
  if (values.size() == 1) {
    std::snprintf(text, sizeof text, "%.2f %%", values[0]);
  } else {
    std::snprintf(text, sizeof text, "%.2f %% (%.2f-%.2f)", values[values.size() / 2],
                  values.front(), values.back());
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Starts kestrune-client headless and reports its processor use idle and talking, on the "
      "virtual devices and on PortAudio. Run it as\n"
      "  tests/netns-run tests/with-pulse build/bench/client_cpu build/bin/kestrune-client");
  parser.addHelpOption();
  parser.addPositionalArgument("CLIENT", "the kestrune-client program");
  parser.addOption({"backend", "virtual, portaudio or both.", "NAME", "both"});
  parser.addOption({"settle", "Seconds from start-up to the idle window.", "S", "10"});
  parser.addOption({"talk-settle", "Seconds from talk on to the talking window.", "S", "5"});
  parser.addOption({"seconds", "Length of each measured window.", "S", "10"});
  parser.addOption(
      {"runs", "Runs of each back end (the median and range are reported).", "N", "1"});
  parser.addOption({"bind", "The client's address.", "ADDRESS", "127.0.0.2"});
  parser.addOption(
      {"threads", "Also report each thread's share and wake-ups, from its schedstat."});
  parser.process(app);
  if (parser.positionalArguments().size() != 1) parser.showHelp(2);

  Options options;
  options.client = fs::absolute(parser.positionalArguments().first().toStdString()).string();
  options.address = parser.value("bind").toStdString();
  options.settle = std::max(0.0, parser.value("settle").toDouble());
  options.talkSettle = std::max(0.0, parser.value("talk-settle").toDouble());
  options.seconds = std::max(1.0, parser.value("seconds").toDouble());
  options.runs = std::max(1, parser.value("runs").toInt());
  options.threads = parser.isSet("threads");
  const std::string which = parser.value("backend").toStdString();
  if (which == "both") {
    options.backends = {"virtual", "portaudio"};
  } else if (which == "virtual" || which == "portaudio") {
    options.backends = {which};
  } else {
    std::fprintf(stderr, "client_cpu: unknown back end %s\n", which.c_str());
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  const fs::path dir =
      fs::temp_directory_path() / ("kestrune-client-cpu-" + std::to_string(getpid()));
  std::printf(
      "kestrune-client headless on %s: idle from %.0f s after start-up, talking from %.0f s "
      "after talk on, %.0f s windows, %d run(s)\n",
      options.address.c_str(), options.settle, options.talkSettle, options.seconds, options.runs);
  std::map<std::string, std::vector<Run>> results;
  for (int r = 0; r < options.runs; ++r) {
    for (const std::string& backend : options.backends) {
      Run run = Measure(options, backend, dir / backend);
      if (run.ok) {
        std::printf("run %d %-9s idle %5.2f %%  talking %5.2f %%  (voice %ld in, %ld back)\n",
                    r + 1, backend.c_str(), run.idle, run.talking, run.voiceIn, run.voiceOut);
        if (options.threads)
          std::printf(
              "    idle, by thread (%% of a core, turns on a processor a second):\n%s"
              "    talking, by thread:\n%s",
              run.idleThreads.c_str(), run.talkingThreads.c_str());
      } else {
        std::printf("run %d %-9s failed: %s\n", r + 1, backend.c_str(), run.failure.c_str());
      }
      std::fflush(stdout);
      results[backend].push_back(std::move(run));
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  std::printf("\n%-28s", "processor use, % of a core");
  for (const std::string& backend : options.backends) std::printf("%-24s", backend.c_str());
  std::printf("\n%-28s", "idle");
  for (const std::string& backend : options.backends)
    std::printf("%-24s", Summary(results[backend], &Run::idle).c_str());
  std::printf("\n%-28s", "talking");
  for (const std::string& backend : options.backends)
    std::printf("%-24s", Summary(results[backend], &Run::talking).c_str());
  std::printf("\n");
  if (options.runs > 1) std::printf("(median of the runs, lowest-highest in brackets)\n");
  bool allOk = true;
  for (const auto& [backend, runs] : results)
    for (const Run& r : runs) allOk = allOk && r.ok;
  return allOk ? 0 : 1;
}
