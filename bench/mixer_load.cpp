// mixer_load: runs kestrune-mixer with a number of players, some of them talking (one capture
// chunk every 250 ms each, as a client sends), and reports the mixer's processor use while idle
// and while mixing, the datagrams and bytes it takes and sends each second, for every chunk the
// time from its send to its mix reaching the first and the last player, and every datagram the
// system dropped. Binds the game server's and the players' ports on 127.0.0.x, so run it in a
// network namespace of its own (the drop counts it reads are then the namespace's):
//   tests/netns-run build/bench/mixer_load build/bin/kestrune-mixer --players 10 --speakers 3
//
// Every mix tells which chunks it holds. A turn copies each heard block over the one before in
// ascending slot order, so speaker s's chunk is made 64 samples longer than speaker s + 1's and
// ends in 64 samples of a level no other chunk has there (high for an even chunk of that speaker,
// low for an odd one): the mix shows that ending exactly when the chunk was heard in its turn,
// whichever other chunks the turn held. Each chunk's other samples are its own noise, so no two
// turns send the same bytes and each player's copy of a turn is known by its bytes.
//
// With --mix add the mixer sums the chunks instead, so a chunk cannot be marked by its length:
// each speaker then owns a stretch of the chunk of its own, silent in every other speaker's
// chunks, which holds its noise and ends in its mark, high or low against the noise before it.
//
// The players' datagrams are taken on a thread of their own with recvmmsg and stamped by the
// system on arrival, so the tool's own scheduling does not add to the delays it reports.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "codec/voice_codec.h"
#include "load_support.h"
#include "net/endpoint.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kChunkSamples = 11008;  // a client's quarter-second chunk, to a whole code word
constexpr int kClientChunk = 11024;   // the chunk itself, as a client sends it
constexpr int kMarkSpan = 64;         // samples of the ending that marks a chunk
constexpr uint8_t kEvenMark = 252;
constexpr uint8_t kOddMark = 4;
constexpr auto kChunkPeriod = std::chrono::milliseconds(250);
// Time given after the last chunk for its mix to come back.
constexpr auto kGrace = std::chrono::milliseconds(500);

int64_t NowNs() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

bool Readable(int s, int ms) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

void Drain(int s) {
  uint8_t buffer[65536];
  while (Readable(s, 0)) ::recv(s, buffer, sizeof buffer, 0);
}

// Processor time the whole machine has spent busy, in seconds over all its processors: at
// normal priority, and in processes of lowered priority (nice), which yield to the mixer.
std::pair<double, double> MachineBusySeconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  stat >> cpu;
  double normal = 0;
  double lowered = 0;
  double ticks = 0;
  // user nice system idle iowait irq softirq steal: idle and iowait are not busy.
  for (int n = 0; n < 8 && stat >> ticks; ++n) {
    if (n == 1) lowered += ticks;
    if (n != 1 && n != 3 && n != 4) normal += ticks;
  }
  const auto perSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return {normal / perSecond, lowered / perSecond};
}

// Datagrams the machine's network receive queues dropped, over all processors and namespaces.
long long ReadBacklogDrops() {
  std::ifstream softnet("/proc/net/softnet_stat");
  long long total = 0;
  for (std::string line; std::getline(softnet, line);) {
    std::istringstream words(line);
    std::string processed;
    std::string dropped;
    if (words >> processed >> dropped) total += std::stoll(dropped, nullptr, 16);
  }
  return total;
}

// The length of speaker s's chunks when speakers talk: longer for lower slots, 11,008 on average.
int ChunkLength(int s, int speakers) {
  return kChunkSamples + (speakers / 2 - s) * kMarkSpan;
}

// Where speaker s's own stretch of a summed chunk ends: the chunk shared out in whole code
// words, each stretch ending in its mark.
int StretchEnd(int s, int speakers) {
  return (s + 1) * (kChunkSamples / speakers / 32 * 32);
}

// Marks of summed chunks: far enough from the noise for the sum of 20 speakers' silence, which
// the codec brings back a little below 128 each, not to hide them.
constexpr uint8_t kSumEvenMark = 200;
constexpr uint8_t kSumOddMark = 56;

// Chunk seq of speaker s as a client sends it: its own noise, then the ending that marks it.
// Summed chunks are a client's whole chunk, 11,024 samples, which is the mixer's frame: each
// frame then holds whole chunks and the stretches stay where they were put. They are silent but
// for the speaker's own stretch.
Bytes MakeVoice(int s, int seq, int speakers, bool summed) {
  Bytes samples(static_cast<size_t>(summed ? kClientChunk : ChunkLength(s, speakers)), 0x80);
  uint32_t seed = static_cast<uint32_t>(seq) * 7919u + static_cast<uint32_t>(s) * 104729u + 1u;
  const auto end = summed ? samples.begin() + StretchEnd(s, speakers) : samples.end();
  const auto begin = summed ? end - StretchEnd(0, speakers) : samples.begin();
  for (auto b = begin; b != end; ++b) {
    seed = seed * 1103515245u + 12345u;
    *b = static_cast<uint8_t>(summed ? 120 + (seed >> 16) % 16 : 96 + (seed >> 16) % 64);
  }
  const bool even = seq % 2 == 0;
  std::fill(end - kMarkSpan, end,
            summed ? (even ? kSumEvenMark : kSumOddMark) : (even ? kEvenMark : kOddMark));
  Bytes voice(2 +
              static_cast<size_t>(codec::EncodedBufferSize(static_cast<int32_t>(samples.size()))));
  int32_t length = 0;
  codec::EncodeVoice(samples.data(), static_cast<int32_t>(samples.size()), voice.data() + 2,
                     length);
  voice.resize(static_cast<size_t>(length) + 2);
  voice[0] = 1;
  voice[1] = 5;
  return voice;
}

// Which speakers' chunks a mix holds: for each, 0 when not heard, else 1 + the parity of the
// chunk heard. Looks at the second half of each ending, where the codec has settled.
// A summed mix's marks are told against the mean of the noise just before them.
std::vector<int> ReadMarks(const Bytes& mix, int speakers, bool summed) {
  std::vector<int> marks(static_cast<size_t>(speakers), 0);
  if (mix.size() < 2) return marks;
  const auto payloadLength = static_cast<int32_t>(mix.size() - 2);
  Bytes samples(static_cast<size_t>(codec::DecodedSampleCount(payloadLength)));
  int32_t count = 0;
  codec::DecodeVoice(mix.data() + 2, payloadLength, samples.data(), count);
  const auto mean = [&](int from, int to) {
    int sum = 0;
    for (int i = from; i < to; ++i) sum += samples[static_cast<size_t>(i)];
    return sum / (to - from);
  };
  for (int s = 0; summed && s < speakers; ++s) {
    const int end = StretchEnd(s, speakers);
    if (end > count) continue;
    const int difference =
        mean(end - kMarkSpan / 2, end) - mean(end - 2 * kMarkSpan, end - kMarkSpan);
    if (difference > 36) marks[static_cast<size_t>(s)] = 1;
    if (difference < -36) marks[static_cast<size_t>(s)] = 2;
  }
  for (int s = 0; !summed && s < speakers; ++s) {
    const int end = ChunkLength(s, speakers);
    if (end > count) continue;
    int sum = 0;
    for (int i = end - kMarkSpan / 2; i < end; ++i) sum += samples[static_cast<size_t>(i)];
    const int mean = sum / (kMarkSpan / 2);
    if (mean > 220) marks[static_cast<size_t>(s)] = 1;
    if (mean < 40) marks[static_cast<size_t>(s)] = 2;
  }
  return marks;
}

// One turn's mix as the players got it.
struct Turn {
  Bytes bytes;
  int64_t firstNs = 0;
  int64_t lastNs = 0;
  int copies = 0;
};

// Takes every datagram the players' sockets get, on its own thread, until stopped.
class Receiver {
 public:
  explicit Receiver(const std::vector<int>& sockets) : sockets_(sockets) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < sockets_.size(); ++i) {
      const int on = 1;
      ::setsockopt(sockets_[i], SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = i;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, sockets_[i], &e);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Receiver() { Stop(); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (epoll_ >= 0) ::close(epoll_);
    epoll_ = -1;
  }

  // Read after Stop.
  std::vector<Turn> turns;
  long long datagrams = 0;
  long long bytes = 0;
  long long cutShort = 0;  // larger than the receive buffers: never a mix
  long long systemCalls = 0;

 private:
  static constexpr int kBatch = 32;
  static constexpr size_t kDatagramRoom = 65536;

  void Run() {
    std::vector<uint8_t> buffers(kBatch * kDatagramRoom);
    std::array<mmsghdr, kBatch> messages{};
    std::array<iovec, kBatch> pieces{};
    std::array<std::array<char, CMSG_SPACE(sizeof(timespec))>, kBatch> controls{};
    std::unordered_map<std::string_view, size_t> known;
    std::array<epoll_event, 128> ready{};
    while (!stop_) {
      const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 20);
      for (int r = 0; r < n; ++r) {
        const int socket = sockets_[ready[static_cast<size_t>(r)].data.u64];
        for (;;) {
          for (size_t i = 0; i < kBatch; ++i) {
            pieces[i] = {buffers.data() + i * kDatagramRoom, kDatagramRoom};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = controls[i].data();
            messages[i].msg_hdr.msg_controllen = controls[i].size();
          }
          const int got = ::recvmmsg(socket, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
          ++systemCalls;
          if (got <= 0) break;
          const int64_t now = NowNs();
          for (int i = 0; i < got; ++i) Take(messages[static_cast<size_t>(i)], now, known);
          if (got < kBatch) break;
        }
      }
    }
  }

  void Take(mmsghdr& m, int64_t now, std::unordered_map<std::string_view, size_t>& known) {
    ++datagrams;
    bytes += m.msg_len;
    if ((m.msg_hdr.msg_flags & MSG_TRUNC) != 0) {
      ++cutShort;
      return;
    }
    int64_t at = now;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr); c != nullptr; c = CMSG_NXTHDR(&m.msg_hdr, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec t{};
        std::memcpy(&t, CMSG_DATA(c), sizeof t);
        if (t.tv_sec != 0) at = int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
      }
    }
    const auto* data = static_cast<const uint8_t*>(m.msg_hdr.msg_iov->iov_base);
    const std::string_view key(reinterpret_cast<const char*>(data), m.msg_len);
    auto found = known.find(key);
    if (found == known.end()) {
      turns.push_back({Bytes(data, data + m.msg_len), at, at, 0});
      const Bytes& kept = turns.back().bytes;
      found =
          known
              .emplace(std::string_view(reinterpret_cast<const char*>(kept.data()), kept.size()),
                       turns.size() - 1)
              .first;
    }
    // turns may move its elements, but not their byte buffers, which the keys point into.
    Turn& t = turns[found->second];
    t.firstNs = std::min(t.firstNs, at);
    t.lastNs = std::max(t.lastNs, at);
    ++t.copies;
  }

  std::vector<int> sockets_;
  int epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};

Percentiles Summarize(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())) - 1)];
  };
  return {at(0.5), at(0.99), values.back()};
}

// The mixer's own drop report from its log, or -1 when it reported none.
std::pair<long long, long long> ReadMixerDrops(const std::string& logFile) {
  std::ifstream log(logFile);
  for (std::string line; std::getline(log, line);) {
    long long arriving = 0;
    long long leaving = 0;
    if (std::sscanf(line.c_str(), "Datagrams dropped by the system: %lld arriving, %lld leaving.",
                    &arriving, &leaving) == 2) {
      return {arriving, leaving};
    }
  }
  return {0, 0};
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
  parser.addOption({"mix",
                    "The mixer's mix mode, passed on as --mix MODE: copy (its default) or add.",
                    "MODE", "copy"});
  parser.addOption({"row", "Also print the results as one row of a markdown table."});
  parser.process(app);
  if (parser.positionalArguments().size() != 1) parser.showHelp(2);
  const std::string mixerProgram = parser.positionalArguments().first().toStdString();
  const int players = std::clamp(parser.value("players").toInt(), 1, 100);
  const int speakers = std::clamp(parser.value("speakers").toInt(), 0, players);
  const int seconds = std::max(1, parser.value("seconds").toInt());
  const std::string mix = parser.value("mix").toStdString();
  if (mix != "copy" && mix != "add") {
    std::fprintf(stderr, "mixer_load: --mix: copy or add\n");
    return 2;
  }
  const bool summed = mix == "add";
  const bool ownNamespace = bench::InNamespaceOfItsOwn();
  if (!ownNamespace) {
    std::fprintf(stderr,
                 "mixer_load: not in a network namespace of its own; the system's drop counts "
                 "below are the machine's\n");
  }

  const int gameServer = bench::BindUdpOrExit("127.0.0.1", 40030, "mixer_load", 1);
  const int sender = bench::BindUdpOrExit("127.0.0.1", 0, "mixer_load", 1);
  std::vector<int> audio;
  for (int i = 0; i < players; ++i) {
    audio.push_back(
        bench::BindUdpOrExit("127.0.0." + std::to_string(i + 2), 40039, "mixer_load", 1));
    // Room for many turns, so that only a stalled tool could ever drop one.
    net::RaiseReceiveBuffer(audio.back(), 64, 7816);
  }
  const auto udpBefore = bench::ReadUdpCounters();
  const long long backlogBefore = ReadBacklogDrops();

  char logFile[] = "/tmp/mixer_load-XXXXXX";
  const int logDescriptor = ::mkstemp(logFile);
  if (logDescriptor < 0) {
    std::perror("mixer_load: log file");
    return 1;
  }
  const pid_t mixer = ::fork();
  if (mixer == 0) {
    ::dup2(logDescriptor, STDOUT_FILENO);
    // The default mode without the option, so a mixer that predates it can be measured too.
    if (summed) {
      ::execl(mixerProgram.c_str(), mixerProgram.c_str(), "--headless", "--mix", "add",
              static_cast<char*>(nullptr));
    } else {
      ::execl(mixerProgram.c_str(), mixerProgram.c_str(), "--headless",
              static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(logDescriptor);
  const std::string mixerPid = std::to_string(mixer);
  bool up = false;
  for (int attempt = 0; attempt < 100 && !up; ++attempt) {
    bench::SendUdp(gameServer, 40050, {153});
    up = Readable(gameServer, 100);
  }
  if (!up) {
    std::fprintf(stderr, "mixer_load: the mixer does not answer on port 40050\n");
    ::kill(mixer, SIGKILL);
    ::unlink(logFile);
    return 1;
  }
  Drain(gameServer);
  for (int i = 0; i < players; ++i) {
    Bytes join{0};
    const std::string host = "127.0.0." + std::to_string(i + 2);
    join.insert(join.end(), host.begin(), host.end());
    join.insert(join.end(), {0, static_cast<uint8_t>(i), 0, 0, 0});
    bench::SendUdp(gameServer, 40050, join);
    Readable(gameServer, 2000);
    Drain(gameServer);
  }

  // Every chunk of the talking phase, made before it starts.
  codec::InitVoiceCodec();
  const int chunkCount = speakers * static_cast<int>(seconds * 1000 / kChunkPeriod.count());
  std::vector<Bytes> voices;
  for (int n = 0; n < chunkCount; ++n)
    voices.push_back(MakeVoice(n % speakers, n / speakers, speakers, summed));

  const double idleStart = bench::CpuSeconds(mixerPid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double idleCpu = (bench::CpuSeconds(mixerPid) - idleStart) / seconds;

  // Speakers take turns through each 250 ms, every one sending a chunk each 250 ms.
  Receiver receiver(audio);
  // In nanoseconds: whole milliseconds would round 250 / 20 down to 12 and make 20 speakers send
  // a round every 240 ms, faster than any client.
  const auto stagger = std::chrono::nanoseconds(kChunkPeriod) / std::max(speakers, 1);
  std::vector<int64_t> sentNs(static_cast<size_t>(chunkCount), 0);
  long long bytesIn = 0;
  const double loadStart = bench::CpuSeconds(mixerPid);
  const double selfStart = bench::CpuSeconds("self");
  const auto machineStart = MachineBusySeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < chunkCount; ++n) {
    std::this_thread::sleep_until(start + n * stagger);
    sentNs[static_cast<size_t>(n)] = NowNs();
    bench::SendUdp(sender, static_cast<uint16_t>(40051 + n % speakers),
                   voices[static_cast<size_t>(n)]);
    bytesIn += static_cast<long long>(voices[static_cast<size_t>(n)].size());
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  const double loadCpu = (bench::CpuSeconds(mixerPid) - loadStart) / seconds;
  const double selfCpu = (bench::CpuSeconds("self") - selfStart) / seconds;
  const auto [machineNormal, machineLowered] = MachineBusySeconds();
  const double othersCpu = (machineNormal - machineStart.first) / seconds - loadCpu - selfCpu;
  const double loweredCpu = (machineLowered - machineStart.second) / seconds;
  std::this_thread::sleep_for(kGrace);
  receiver.Stop();

  ::kill(mixer, SIGTERM);
  int status = 0;
  ::waitpid(mixer, &status, 0);
  const auto [mixerArriving, mixerLeaving] = ReadMixerDrops(logFile);
  ::unlink(logFile);
  long long toolDrops = 0;
  for (int s : audio) toolDrops += std::max<int64_t>(net::GetDroppedCount(s), 0);
  toolDrops += std::max<int64_t>(net::GetDroppedCount(gameServer), 0);
  auto udpAfter = bench::ReadUdpCounters();
  const long long backlogDrops = ReadBacklogDrops() - backlogBefore;
  const auto udpDelta = [&](const char* name) {
    return udpAfter[name] - (udpBefore.count(name) ? udpBefore.at(name) : 0);
  };
  const long long namespaceDrops = udpDelta("InErrors") + udpDelta("SndbufErrors");

  // Each turn's chunks, in the order the turns reached the players.
  std::vector<Turn>& turns = receiver.turns;
  std::sort(turns.begin(), turns.end(),
            [](const Turn& a, const Turn& b) { return a.firstNs < b.firstNs; });
  std::vector<size_t> nextOf(static_cast<size_t>(speakers), 0);  // speaker's oldest unmatched chunk
  std::vector<double> toFirstMs;
  std::vector<double> toLastMs;
  long long skipped = 0;
  long long unexplained = 0;
  long long sharedTurns = 0;
  long long partialTurns = 0;
  long long copies = 0;
  for (const Turn& t : turns) {
    copies += t.copies;
    if (t.copies < players) ++partialTurns;
    const std::vector<int> marks = ReadMarks(t.bytes, speakers, summed);
    int heard = 0;
    for (int s = 0; s < speakers; ++s) {
      const int mark = marks[static_cast<size_t>(s)];
      if (mark == 0) continue;
      ++heard;
      // The speaker's oldest chunk sent before the mix left and of the parity it shows; older
      // ones of the other parity were never heard.
      size_t& next = nextOf[static_cast<size_t>(s)];
      for (;; ++next, ++skipped) {
        const size_t n = next * static_cast<size_t>(speakers) + static_cast<size_t>(s);
        if (n >= sentNs.size() || sentNs[n] >= t.firstNs) {
          ++unexplained;
          break;
        }
        if (static_cast<int>(next % 2) + 1 != mark) continue;
        toFirstMs.push_back(static_cast<double>(t.firstNs - sentNs[n]) / 1e6);
        toLastMs.push_back(static_cast<double>(t.lastNs - sentNs[n]) / 1e6);
        ++next;
        break;
      }
    }
    if (heard == 0) ++unexplained;
    if (heard > 1) ++sharedTurns;
  }
  const long long matched = static_cast<long long>(toLastMs.size());
  const long long neverMixed = chunkCount - matched;
  const Percentiles first = Summarize(toFirstMs);
  const Percentiles last = Summarize(toLastMs);
  const long long turnCount = static_cast<long long>(turns.size());
  const long long outBytes = receiver.bytes;
  // The UDP counters take in every socket's drops, this tool's and the mixer's arriving ones
  // among them; what the mixer could not send at all is its own count.
  const long long dropsAnywhere = namespaceDrops + backlogDrops + mixerLeaving;

  std::printf("players %d, speakers %d, mix %s, %d s per phase\n", players, speakers, mix.c_str(),
              seconds);
  std::printf("mixer processor use idle:    %5.1f %% of one core\n", 100 * idleCpu);
  std::printf("mixer processor use talking: %5.1f %% of one core\n", 100 * loadCpu);
  std::printf(
      "load tool's own processor use while talking: %.1f %% of one core; everything "
      "else on the machine: %.1f %% of one core, and %.1f %% at lowered priority\n",
      100 * selfCpu, 100 * std::max(othersCpu, 0.0), 100 * loweredCpu);
  std::printf("in:  %d chunks, %.1f datagrams/s, %.0f bytes/s\n", chunkCount,
              static_cast<double>(chunkCount) / seconds, static_cast<double>(bytesIn) / seconds);
  std::printf("out: %lld datagrams, %.1f datagrams/s, %.0f bytes/s\n", receiver.datagrams,
              static_cast<double>(receiver.datagrams) / seconds,
              static_cast<double>(outBytes) / seconds);
  std::printf(
      "turns: %lld, %lld of them with more than one chunk; mixes expected by turns %lld, "
      "by chunks %lld, received %lld; turns some player missed: %lld\n",
      turnCount, sharedTurns, turnCount * players, static_cast<long long>(chunkCount) * players,
      copies, partialTurns);
  std::printf(
      "chunks heard in a mix: %lld of %d; never mixed: %lld (skipped %lld); mixes that "
      "name no chunk sent before them: %lld\n",
      matched, chunkCount, neverMixed, skipped, unexplained);
  std::printf(
      "chunk to its mix at the first player: median %.2f ms, 99th percentile %.2f ms, "
      "most %.2f ms\n",
      first.p50, first.p99, first.max);
  std::printf(
      "chunk to its mix at the last player:  median %.2f ms, 99th percentile %.2f ms, "
      "most %.2f ms\n",
      last.p50, last.p99, last.max);
  std::printf(
      "dropped: this tool's sockets %lld; UDP counters of %s: InErrors %lld, "
      "RcvbufErrors %lld, SndbufErrors %lld; receive queues of the machine %lld; the "
      "mixer's report: %lld arriving, %lld leaving; oversized %lld\n",
      toolDrops, ownNamespace ? "this namespace" : "the machine", udpDelta("InErrors"),
      udpDelta("RcvbufErrors"), udpDelta("SndbufErrors"), backlogDrops, mixerArriving, mixerLeaving,
      receiver.cutShort);
  std::printf("dropped anywhere: %lld\n", dropsAnywhere);
  std::printf("mixer exit code: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  if (parser.isSet("row")) {
    std::printf("| %d | %d | %.1f %% | %.0f | %.0f | %.2f | %.2f | %.2f | %lld |\n", players,
                speakers, 100 * loadCpu, static_cast<double>(receiver.datagrams) / seconds,
                static_cast<double>(outBytes) / seconds, last.p50, last.p99, last.max,
                dropsAnywhere);
  }
  return 0;
}
