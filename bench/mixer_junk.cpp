// mixer_junk: kestrune-mixer under junk. 100 joined players, 4 of them talking (a chunk every
// 250 ms each), a steady stream of valid control messages from the game server, and 1,000 junk
// datagrams a second on every port the mixer listens on (the control port and each player's voice
// port) for 60 s. Fails (exit code 1, with every reason) unless the mixer stays up, answers every
// valid control message and tells the clients what it should, keeps mixing for every player,
// keeps its memory flat and the system drops no datagram. Reports the mixer's processor use, its
// resident memory at the start and the end, the acknowledgements and the drops.
//
// It floods loopback on the fixed ports and reads the namespace's UDP counters, so it runs only
// in a network namespace of its own:
//   tests/netns-run build/bench/mixer_junk build/bin/kestrune-mixer [--seconds 60]
//
// Junk is what a stranger, a broken peer or a scanner sends: empty datagrams, unknown types,
// names too long, slots out of range, voice with the wrong head or too long a payload, datagrams
// larger than the mixer's data area. None of it is a message the mixer may act on, so every
// acknowledgement the game server gets answers one of its own messages. (A cut-short join or slot
// message is not junk: the fields it lacks read as zeros, so it names slot 0.)
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/voice_codec.h"
#include "load_support.h"
#include "net/endpoint.h"
#include "net/wire.h"
#include "tests/mixer/mixer_support.h"
#include "tests/support/process.h"

namespace {

using mixertest::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int kPlayers = 100;
constexpr int kSpeakers = 4;
constexpr auto kChunkPeriod = std::chrono::milliseconds(250);
constexpr auto kJunkTick = std::chrono::milliseconds(10);
constexpr auto kControlPeriod = std::chrono::milliseconds(50);
// Longest wait for an acknowledgement, even on a machine busy with other work.
constexpr int kAckWaitMs = 5000;
// Resident memory may move by a few pages (the log's buffer, the C library's arenas); growth that
// comes from keeping anything per datagram would pass this within seconds at this rate.
constexpr long kFlatMemoryKb = 1024;

std::string PlayerAddress(int slot) {
  return "127.0.0." + std::to_string(slot + 2);
}

sockaddr_in MixerPort(uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return to;
}

// Datagrams the system dropped on this namespace's sockets bound to port, as /proc/net/udp
// counts them for each socket.
long long SocketDropsOnPorts(uint16_t first, uint16_t last) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  long long drops = 0;
  while (std::getline(table, line)) {
    unsigned slot = 0;
    unsigned address = 0;
    unsigned port = 0;
    if (std::sscanf(line.c_str(), " %u: %x:%x", &slot, &address, &port) != 3) continue;
    if (port < first || port > last) continue;
    std::istringstream fields(line);
    std::string field;
    std::string lastField;
    while (fields >> field) lastField = field;
    drops += std::atoll(lastField.c_str());
  }
  return drops;
}

void PutInt32(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

Bytes RandomBytes(std::mt19937& random, size_t length) {
  Bytes b(length);
  for (auto& x : b) x = static_cast<uint8_t>(random());
  return b;
}

// A control type no game server sends.
uint8_t UnknownControlType(std::mt19937& random) {
  for (;;) {
    const auto t = static_cast<uint8_t>(random());
    if (t > net::control::kTalkOff && t != net::control::kAnnounce) return t;
  }
}

// Junk for the control port, one of each kind in turn. Each must be refused: a join whose name
// is too long, slots outside 0..99, unknown types, nothing at all, too much.
std::vector<Bytes> ControlJunk(std::mt19937& random) {
  std::vector<Bytes> pool;
  for (int round = 0; pool.size() < 248; ++round) {
    pool.emplace_back();
    pool.push_back({UnknownControlType(random)});
    Bytes unknown = RandomBytes(random, 1 + random() % 1400);
    unknown[0] = UnknownControlType(random);
    pool.push_back(unknown);
    // Fifty name bytes before any NUL: one more than a name may have.
    Bytes longName{net::control::kJoin};
    for (int i = 0; i < net::kMaxNameLength + 1 + round % 200; ++i)
      longName.push_back('a' + i % 26);
    pool.push_back(longName);
    const int32_t badSlots[] = {-1, net::kSlotCount, 1000, INT32_MIN, INT32_MAX};
    const int32_t slot = badSlots[static_cast<size_t>(round) % std::size(badSlots)];
    Bytes join{net::control::kJoin};
    const std::string name = PlayerAddress(round % kPlayers);
    join.insert(join.end(), name.begin(), name.end());
    join.push_back(0);
    PutInt32(join, slot);
    pool.push_back(join);
    for (uint8_t type : {net::control::kLeave, net::control::kTalkOn, net::control::kTalkOff}) {
      Bytes b{type};
      PutInt32(b, slot);
      // Trailing bytes change nothing about a slot message.
      if (round % 3 == 0) {
        const Bytes tail = RandomBytes(random, random() % 64);
        b.insert(b.end(), tail.begin(), tail.end());
      }
      pool.push_back(b);
    }
  }
  // Larger than the mixer's data area, and the largest a datagram can be.
  pool.emplace_back(net::kMixerDataSize + 1, net::control::kAnnounce);
  pool.emplace_back(65507, net::control::kLeave);
  std::shuffle(pool.begin(), pool.end(), random);
  return pool;
}

// Junk for a voice port: wrong marker, wrong type, a payload past the longest the mixer takes,
// nothing at all, too much.
std::vector<Bytes> VoiceJunk(std::mt19937& random) {
  std::vector<Bytes> pool;
  for (int round = 0; pool.size() < 248; ++round) {
    pool.emplace_back();
    pool.push_back({net::kMarker});
    Bytes wrongMarker = RandomBytes(random, 2 + random() % 1800);
    wrongMarker[0] = static_cast<uint8_t>(net::kMarker + 1 + random() % 254);
    pool.push_back(wrongMarker);
    for (uint8_t type : {net::type::kWelcome, net::type::kTalkOn, net::type::kRemoved,
                         static_cast<uint8_t>(6 + random() % 140)}) {
      Bytes b = RandomBytes(random, 2 + random() % 1800);
      b[0] = net::kMarker;
      b[1] = type;
      pool.push_back(b);
    }
    // One byte more payload than a voice datagram may carry.
    Bytes tooLong = RandomBytes(random, 2 + 7812 + 1 + random() % 64);
    tooLong[0] = net::kMarker;
    tooLong[1] = net::type::kVoice;
    pool.push_back(tooLong);
  }
  pool.emplace_back(net::kMixerDataSize + 1, net::kMarker);
  Bytes largest(65507, 0x80);
  largest[0] = net::kMarker;
  largest[1] = net::type::kVoice;
  pool.push_back(largest);
  std::shuffle(pool.begin(), pool.end(), random);
  return pool;
}

// A talking player's chunk: a quarter second of voice-like noise, encoded as a client sends it.
Bytes Chunk(int speaker, int n) {
  Bytes samples(11024);
  uint32_t seed = static_cast<uint32_t>(n) * 7919u + static_cast<uint32_t>(speaker) * 104729u + 1u;
  for (auto& b : samples) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(96 + (seed >> 16) % 64);
  }
  Bytes voice(net::kHeadSize + static_cast<size_t>(codec::EncodedBufferSize(11024)));
  int32_t length = 0;
  codec::EncodeVoice(samples.data(), 11024, voice.data() + net::kHeadSize, length);
  voice.resize(static_cast<size_t>(length) + net::kHeadSize);
  voice[0] = net::kMarker;
  voice[1] = net::type::kVoice;
  return voice;
}

// What every player's two sockets got, taken on a thread of its own so none of them overflows.
class Players {
 public:
  Players() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < kPlayers; ++i) {
      for (uint16_t port : {net::kClientAudioPort, net::kClientControlPort}) {
        const int s = bench::BindUdpOrExit(PlayerAddress(i), port, "mixer_junk", 2);
        net::RaiseReceiveBuffer(s, 64, net::kHeadSize + 7812);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = sockets_.size();
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, s, &e);
        sockets_.push_back(s);
      }
    }
    slots_.resize(kPlayers);
    thread_ = std::thread([this] { Run(); });
  }
  ~Players() {
    stop_ = true;
    thread_.join();
    for (int s : sockets_) ::close(s);
    ::close(epoll_);
  }
  Players(const Players&) = delete;
  Players& operator=(const Players&) = delete;

  struct Slot {
    long long mixes = 0;
    long long badMixes = 0;              // anything on the voice port that is not a voice head
    Clock::time_point lastMix{};         // when the last mix came
    std::map<Bytes, long long> control;  // each control message and how often it came
  };
  Slot Get(int slot) {
    std::lock_guard lock(mutex_);
    return slots_[static_cast<size_t>(slot)];
  }
  long long SocketDrops() const {
    long long drops = 0;
    for (int s : sockets_) drops += std::max<int64_t>(net::GetDroppedCount(s), 0);
    return drops;
  }

 private:
  void Run() {
    std::array<epoll_event, 64> ready{};
    Bytes buffer(65536);
    while (!stop_) {
      const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 20);
      for (int r = 0; r < n; ++r) {
        const size_t index = ready[static_cast<size_t>(r)].data.u64;
        const int slot = static_cast<int>(index / 2);
        const bool audio = index % 2 == 0;
        for (;;) {
          const ssize_t got = ::recv(sockets_[index], buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (got < 0) break;
          std::lock_guard lock(mutex_);
          Slot& s = slots_[static_cast<size_t>(slot)];
          if (audio) {
            const bool voice =
                got > 2 && buffer[0] == net::kMarker && buffer[1] == net::type::kVoice;
            ++(voice ? s.mixes : s.badMixes);
            s.lastMix = Clock::now();
          } else {
            ++s.control[Bytes(buffer.begin(), buffer.begin() + got)];
          }
        }
      }
    }
  }

  int epoll_ = -1;
  std::vector<int> sockets_;  // audio, control, audio, control, ... by slot
  std::mutex mutex_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends junk at rate datagrams a second to each port, from strangers and from the game server's
// own address, until stopped; counts what it handed the system.
class JunkSender {
 public:
  JunkSender(std::vector<uint16_t> ports, int rate) : ports_(std::move(ports)), rate_(rate) {
    std::mt19937 random(2026);
    controlJunk_ = ControlJunk(random);
    voiceJunk_ = VoiceJunk(random);
    for (const char* from : {"127.0.1.1", "127.0.1.2", "127.0.200.7", "127.0.0.1"}) {
      const int s = bench::BindUdpOrExit(from, 0, "mixer_junk", 2);
      sources_.push_back(s);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~JunkSender() { Stop(); }
  JunkSender(const JunkSender&) = delete;
  JunkSender& operator=(const JunkSender&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int s : sources_) ::close(s);
    sources_.clear();
  }
  // Read after Stop.
  long long sent = 0;
  long long intended = 0;
  long long refused = 0;

 private:
  void Run() {
    const int perTick = std::max(1, rate_ / 100);
    std::vector<sockaddr_in> targets;
    for (uint16_t port : ports_) targets.push_back(MixerPort(port));
    const size_t count = targets.size() * static_cast<size_t>(perTick);
    std::vector<mmsghdr> messages(count);
    std::vector<iovec> pieces(count);
    size_t next = 0;
    const auto start = Clock::now();
    for (long long tick = 0; !stop_; ++tick) {
      std::this_thread::sleep_until(start + tick * kJunkTick);
      for (size_t i = 0; i < count; ++i) {
        const size_t port = i % targets.size();
        const auto& pool = ports_[port] == net::kMixerControlPort ? controlJunk_ : voiceJunk_;
        const Bytes& junk = pool[(next + i / targets.size() * 7 + port * 13) % pool.size()];
        pieces[i] = {const_cast<uint8_t*>(junk.data()), junk.size()};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &targets[port];
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      next += static_cast<size_t>(perTick) * 31;
      const int source = sources_[static_cast<size_t>(tick) % sources_.size()];
      size_t done = 0;
      while (done < count) {
        const unsigned batch = static_cast<unsigned>(std::min<size_t>(count - done, 1024));
        const int went = ::sendmmsg(source, messages.data() + done, batch, 0);
        if (went > 0) {
          done += static_cast<size_t>(went);
          sent += went;
        } else if (went < 0 && errno == EINTR) {
          continue;
        } else {
          ++done;
          ++refused;
        }
      }
      intended += static_cast<long long>(count);
    }
  }

  std::vector<uint16_t> ports_;
  int rate_;
  std::vector<Bytes> controlJunk_;
  std::vector<Bytes> voiceJunk_;
  std::vector<int> sources_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Failures {
  std::vector<std::string> reasons;
  void Check(bool ok, const std::string& reason) {
    if (!ok) reasons.push_back(reason);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Runs kestrune-mixer with 100 players, 4 talking, and junk on every port; fails unless it "
      "stays up, answers, keeps its memory flat and nothing is dropped.");
  parser.addHelpOption();
  parser.addPositionalArgument("MIXER", "the kestrune-mixer program");
  parser.addOption({"seconds", "How long the junk lasts (60 for the full run).", "S", "60"});
  parser.addOption({"rate", "Junk datagrams a second on each port.", "N", "1000"});
  parser.process(app);
  if (parser.positionalArguments().size() != 1) parser.showHelp(2);
  const std::string mixerProgram = parser.positionalArguments().first().toStdString();
  const int seconds = std::clamp(parser.value("seconds").toInt(), 1, 3600);
  const int rate = std::clamp(parser.value("rate").toInt(), 100, 100000);
  if (!bench::InNamespaceOfItsOwn()) {
    std::fprintf(stderr,
                 "mixer_junk: run me in a network namespace of my own (tests/netns-run): I flood "
                 "the fixed ports and read the namespace's drop counters\n");
    return 2;
  }
  Failures failures;

  mixertest::Listener gameServer("127.0.0.1", net::kGameServerPort);
  if (!gameServer.ok()) {
    std::fprintf(stderr, "mixer_junk: cannot bind 127.0.0.1:%d\n", net::kGameServerPort);
    return 2;
  }
  const int gameServerSender = bench::BindUdpOrExit("127.0.0.1", 0, "mixer_junk", 2);
  Players players;
  std::vector<int> speakerSockets;
  for (int s = 0; s < kSpeakers; ++s)
    speakerSockets.push_back(bench::BindUdpOrExit(PlayerAddress(s), 0, "mixer_junk", 2));
  const auto udpBefore = bench::ReadUdpCounters();

  const auto folder =
      std::filesystem::temp_directory_path() / ("mixer_junk-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string logFile = (folder / "mixer.out").string();
  testsupport::Process mixer({mixerProgram, "--headless"}, logFile,
                             (folder / "mixer.err").string());
  if (!mixer.started() || !testsupport::WaitForUdpPort(net::kMixerControlPort)) {
    std::fprintf(stderr, "mixer_junk: the mixer did not start: %s\n",
                 testsupport::ReadText((folder / "mixer.err").string()).c_str());
    return 1;
  }
  const std::string mixerPid = std::to_string(mixer.pid());

  // Expected control messages at each player, tallied as they are asked for.
  std::vector<std::map<Bytes, long long>> expected(kPlayers);
  long long validSent = 0;
  long long acksAnswered = 0;
  long long acksWrong = 0;
  auto control = [&](const Bytes& message) {
    bench::SendUdp(gameServerSender, net::kMixerControlPort, message);
    ++validSent;
    const auto ack = gameServer.Take(kAckWaitMs);
    if (ack == Bytes({net::kMarker, message[0]})) {
      ++acksAnswered;
    } else if (ack) {
      ++acksWrong;
    }
  };
  auto welcome = [](int slot) {
    Bytes w{net::kMarker, net::type::kWelcome};
    PutInt32(w, net::GetPlayerPort(slot));
    w.resize(net::kWelcomeSize, 0);
    return w;
  };
  control({net::control::kAnnounce});
  for (int i = 0; i < kPlayers; ++i) {
    control(mixertest::JoinMessage(PlayerAddress(i), i));
    ++expected[static_cast<size_t>(i)][welcome(i)];
  }
  for (int i = 0; i < kSpeakers; ++i) {
    control(mixertest::SlotMessage(net::control::kTalkOn, i));
    ++expected[static_cast<size_t>(i)][{net::kMarker, net::type::kTalkOn}];
  }
  failures.Check(acksAnswered == validSent,
                 "the set-up's control messages were not all answered: " +
                     std::to_string(acksAnswered) + " of " + std::to_string(validSent));

  codec::InitVoiceCodec();
  std::vector<std::vector<Bytes>> chunks(kSpeakers);
  for (int s = 0; s < kSpeakers; ++s) {
    for (int n = 0; n < 8; ++n) chunks[static_cast<size_t>(s)].push_back(Chunk(s, n));
  }

  const long rssStart = bench::StatusKb(mixer.pid(), "VmRSS");
  std::vector<long> rssSamples;
  const double cpuStart = bench::CpuSeconds(mixerPid);
  const double selfStart = bench::CpuSeconds("self");
  std::vector<uint16_t> ports{net::kMixerControlPort};
  for (int i = 0; i < kPlayers; ++i) ports.push_back(net::GetPlayerPort(i));
  JunkSender junk(ports, rate);

  // The game server's valid messages, each waited for, beside the junk: talk on and off, a
  // player joining again and the announce, for the players who are not talking.
  std::atomic<bool> stopControl{false};
  std::thread controller([&] {
    const auto start = Clock::now();
    for (long long n = 0; !stopControl; ++n) {
      std::this_thread::sleep_until(start + n * kControlPeriod);
      const int slot = kSpeakers + static_cast<int>(n / 4 % (kPlayers - kSpeakers));
      auto& tally = expected[static_cast<size_t>(slot)];
      switch (n % 4) {
        case 0:
          control(mixertest::SlotMessage(net::control::kTalkOn, slot));
          ++tally[{net::kMarker, net::type::kTalkOn}];
          break;
        case 1:
          control(mixertest::SlotMessage(net::control::kTalkOff, slot));
          ++tally[{net::kMarker, net::type::kTalkOff}];
          break;
        case 2:
          control(mixertest::JoinMessage(PlayerAddress(slot), slot));
          ++tally[welcome(slot)];
          break;
        default:
          control({net::control::kAnnounce});
          break;
      }
    }
  });

  // Speakers take turns through each 250 ms; memory is looked at once a second.
  const auto stagger = kChunkPeriod / kSpeakers;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  long long chunksSent = 0;
  auto nextSample = start + std::chrono::seconds(1);
  for (long long n = 0;; ++n) {
    const auto at = start + n * stagger;
    if (at >= end) break;
    std::this_thread::sleep_until(at);
    const int s = static_cast<int>(n % kSpeakers);
    const auto& own = chunks[static_cast<size_t>(s)];
    bench::SendUdp(speakerSockets[static_cast<size_t>(s)], net::GetPlayerPort(s),
                   own[static_cast<size_t>(n / kSpeakers) % own.size()]);
    ++chunksSent;
    if (Clock::now() >= nextSample) {
      rssSamples.push_back(bench::StatusKb(mixer.pid(), "VmRSS"));
      nextSample += std::chrono::seconds(1);
    }
  }
  std::this_thread::sleep_until(end);
  const double cpuSeconds = bench::CpuSeconds(mixerPid) - cpuStart;
  const double selfSeconds = bench::CpuSeconds("self") - selfStart;
  const long rssEnd = bench::StatusKb(mixer.pid(), "VmRSS");
  const long rssPeak = bench::StatusKb(mixer.pid(), "VmHWM");
  const auto mixingUntil = Clock::now();
  stopControl = true;
  controller.join();
  junk.Stop();

  // Every player must still have been sent mixes at the end of the run.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto recentEnough = mixingUntil - std::chrono::seconds(2);
  long long mixes = 0;
  long long badMixes = 0;
  int silentPlayers = 0;
  int toldWrong = 0;
  std::string firstToldWrong;
  for (int i = 0; i < kPlayers; ++i) {
    const Players::Slot got = players.Get(i);
    mixes += got.mixes;
    badMixes += got.badMixes;
    if (got.mixes == 0 || got.lastMix < recentEnough) ++silentPlayers;
    if (got.control != expected[static_cast<size_t>(i)]) {
      if (toldWrong++ == 0) {
        firstToldWrong = "player " + std::to_string(i) + ", told";
        for (const auto& [message, times] : got.control)
          firstToldWrong += " " + Hex(message) + " x" + std::to_string(times);
        firstToldWrong += ", asked";
        for (const auto& [message, times] : expected[static_cast<size_t>(i)])
          firstToldWrong += " " + Hex(message) + " x" + std::to_string(times);
      }
    }
  }

  const long long controlDrops = SocketDropsOnPorts(net::kMixerControlPort, net::kMixerControlPort);
  const long long voiceDrops =
      SocketDropsOnPorts(net::GetPlayerPort(0), net::GetPlayerPort(kPlayers - 1));
  const bool upAtEnd = mixer.Running();
  const long long acksBeforeStop = acksAnswered;
  if (upAtEnd) control({net::control::kAnnounce});
  mixer.Signal(SIGTERM);
  const auto shutdown = gameServer.Take(kAckWaitMs);
  const int exitCode = mixer.Wait(10000);
  const auto udpAfter = bench::ReadUdpCounters();
  const auto delta = [&](const char* name) {
    const auto before = udpBefore.find(name);
    const auto after = udpAfter.find(name);
    return (after == udpAfter.end() ? 0 : after->second) -
           (before == udpBefore.end() ? 0 : before->second);
  };
  const std::string log = testsupport::ReadText(logFile);
  const std::string errors = testsupport::ReadText((folder / "mixer.err").string());
  std::filesystem::remove_all(folder);

  // Memory is judged from the first second on: the first mixes touch every player's sample
  // buffers once (about 1.6 MB), which is the table filling, not growth. The figure before is
  // reported beside it.
  const long rssSettled = rssSamples.empty() ? rssStart : rssSamples.front();
  const long rssMost =
      rssSamples.empty() ? rssEnd : *std::max_element(rssSamples.begin(), rssSamples.end());
  const long long chunksExpectedMixes = chunksSent * kPlayers;

  std::printf("players %d, talking %d, junk %d datagrams/s on each of %zu ports for %d s\n",
              kPlayers, kSpeakers, rate, ports.size(), seconds);
  std::printf("junk sent: %lld of %lld (%.0f datagrams/s in all), refused by the system: %lld\n",
              junk.sent, junk.intended, static_cast<double>(junk.sent) / seconds, junk.refused);
  std::printf("mixer processor use: %.1f %% of one core; this tool's: %.1f %%\n",
              100 * cpuSeconds / seconds, 100 * selfSeconds / seconds);
  std::printf(
      "mixer resident memory: %ld kB before the junk, %ld kB after its first second, %ld kB at "
      "the end (most seen %ld kB, peak %ld kB)\n",
      rssStart, rssSettled, rssEnd, rssMost, rssPeak);
  std::printf("valid control messages: %lld sent, %lld answered, %lld answered wrongly\n",
              validSent, acksAnswered, acksWrong);
  std::printf("players told something other than asked: %d%s%s\n", toldWrong,
              toldWrong != 0 ? ", the first " : "", firstToldWrong.c_str());
  std::printf(
      "chunks sent: %lld; mixes received: %lld (at most %lld); not voice: %lld; players without "
      "a mix in the last 2 s: %d\n",
      chunksSent, mixes, chunksExpectedMixes, badMixes, silentPlayers);
  std::printf(
      "dropped: UDP counters of this namespace: RcvbufErrors %lld, InErrors %lld, SndbufErrors "
      "%lld; this tool's player sockets %lld (datagrams the namespace delivered: %lld)\n",
      delta("RcvbufErrors"), delta("InErrors"), delta("SndbufErrors"), players.SocketDrops(),
      delta("InDatagrams"));
  std::printf("of them on the mixer's control port: %lld; on its voice ports: %lld\n", controlDrops,
              voiceDrops);
  std::printf("mixer exit code: %d\n", exitCode);

  // The sender catches up after a stall, so short of a machine too busy to run it at all, the
  // whole of the junk goes out.
  const long long junkWanted = static_cast<long long>(seconds) * rate * std::ssize(ports);
  failures.Check(junk.refused == 0 && junk.sent * 100 >= junkWanted * 98,
                 "the junk did not all go out (" + std::to_string(junk.sent) + " of " +
                     std::to_string(junkWanted) + "), so the run proves less than it should");
  failures.Check(upAtEnd, "the mixer ended during the run");
  failures.Check(
      acksAnswered == validSent && acksWrong == 0,
      "valid control messages not answered: " + std::to_string(validSent - acksAnswered) + " of " +
          std::to_string(validSent) + " (" + std::to_string(acksWrong) + " answered wrongly)");
  failures.Check(acksAnswered > acksBeforeStop, "the mixer no longer answers at the end");
  failures.Check(toldWrong == 0, std::to_string(toldWrong) +
                                     " players were not told exactly what the game server asked, "
                                     "the first " +
                                     firstToldWrong);
  failures.Check(silentPlayers == 0,
                 std::to_string(silentPlayers) + " players got no mix in the last 2 s of talking");
  failures.Check(badMixes == 0, "players were sent something other than voice");
  failures.Check(mixes <= chunksExpectedMixes, "more mixes than chunks: junk was mixed");
  failures.Check(rssEnd - rssSettled <= kFlatMemoryKb,
                 "resident memory grew by " + std::to_string(rssEnd - rssSettled) + " kB");
  failures.Check(
      rssMost - rssSettled <= kFlatMemoryKb,
      "resident memory rose by " + std::to_string(rssMost - rssSettled) + " kB during the run");
  failures.Check(delta("RcvbufErrors") == 0 && delta("InErrors") == 0,
                 "the system dropped datagrams arriving (RcvbufErrors " +
                     std::to_string(delta("RcvbufErrors")) + ", InErrors " +
                     std::to_string(delta("InErrors")) + ")");
  failures.Check(log.find("Datagrams dropped by the system") == std::string::npos,
                 "the mixer reports drops");
  failures.Check(shutdown == Bytes({net::kMarker, net::type::kShutdown}),
                 "no shutdown notice at the end");
  failures.Check(exitCode == 0, "the mixer exited with " + std::to_string(exitCode));
  failures.Check(errors.empty(), "the mixer wrote to standard error: " + errors);
  const std::string stopped = "Mixer stopped.\n";
  failures.Check(log.size() >= stopped.size() &&
                     log.compare(log.size() - stopped.size(), stopped.size(), stopped) == 0,
                 "the mixer's log does not end with its stop line");
  for (const auto& reason : failures.reasons) std::printf("FAILED: %s\n", reason.c_str());
  if (failures.reasons.empty()) std::printf("passed\n");
  return failures.reasons.empty() ? 0 : 1;
}
