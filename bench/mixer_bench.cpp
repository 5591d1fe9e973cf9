// The mixing loop's work per turn: MixAndSend with n joined players of whom k were heard, each
// with one capture chunk (11,024 samples), a turn's sends alone (one by one or as one batch), the
// idle turn's readiness tests, and the receive pass with datagrams waiting. Sends go to
// 127.0.0.x:40039 and the others bind the players' and the listeners' ports, so run it in a
// network namespace of its own:
//   tests/netns-run build/bench/mixer_bench
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/voice_codec.h"
#include "mixer/log.h"
#include "mixer/mixing_loop.h"
#include "mixer/player_table.h"
#include "net/endpoint.h"

namespace {

constexpr int kChunk = 11024;

// n players joined by hand (no sockets), each with a chunk of speech-like samples decoded.
void FillTable(int n) {
  mixer::ResetPlayers();
  for (int slot = 0; slot < n; ++slot) {
    auto& p = mixer::players[static_cast<size_t>(slot)];
    p.number = slot;
    std::strcpy(p.name, ("127.0.0." + std::to_string(slot + 1)).c_str());
    in_addr address{};
    net::ResolveHost(p.name, address);
    p.address = address;
    for (int i = 0; i < kChunk; ++i)
      p.inBuffer[i] = static_cast<uint8_t>(128 + (i * 7 + slot) % 48 - 24);
  }
  mixer::clientCount = n;
}

void MixAndSend(benchmark::State& state) {
  codec::InitVoiceCodec();
  const int n = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  FillTable(n);
  for (auto _ : state) {
    for (int slot = 0; slot < k; ++slot) {
      mixer::players[static_cast<size_t>(slot)].hasAudio = -1;
      mixer::players[static_cast<size_t>(slot)].inLength = kChunk;
    }
    mixer::MixAndSend();
  }
  state.counters["sends_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate);
  mixer::ResetPlayers();
}

// A turn's voice to n listeners, each with a socket of its own on 127.0.0.x:40039 that is emptied
// between turns: the 1,724-byte datagram of one chunk sent to each one by one, a fresh socket
// for each (batch 0, as the mixer sent a turn before), or as one batch (batch 1).
void SendTurn(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool batch = state.range(1) != 0;
  std::vector<net::Socket> listeners;
  std::vector<net::OutgoingDatagram> datagrams;
  std::vector<uint8_t> voice(1724, 0x5A);
  for (int i = 0; i < n; ++i) {
    const std::string address = "127.0.0." + std::to_string(i + 1);
    net::SetBindAddress(address);
    listeners.emplace_back(net::BindUdpPort(net::kClientAudioPort));
    in_addr to{};
    net::ResolveHost(address.c_str(), to);
    datagrams.push_back({to, net::kClientAudioPort, voice.data(), static_cast<int>(voice.size())});
  }
  net::SetBindAddress("");
  std::vector<uint8_t> drained(65536);
  for (auto _ : state) {
    if (batch) {
      benchmark::DoNotOptimize(net::SendDatagramsTo(datagrams));
    } else {
      for (const auto& d : datagrams)
        benchmark::DoNotOptimize(net::SendDatagramTo(d.address, d.port, d.bytes, d.length));
    }
    state.PauseTiming();
    for (const auto& l : listeners) {
      while (net::IsReadable(l.Get())) ::recv(l.Get(), drained.data(), drained.size(), 0);
    }
    state.ResumeTiming();
  }
  state.counters["sends_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate);
}

// A turn in which nobody was heard: one zero-timeout readiness test per joined player.
void IdleTurn(benchmark::State& state) {
  std::FILE* quiet = std::fopen("/dev/null", "w");
  mixer::SetLogFile(quiet);
  mixer::ResetPlayers();
  const int n = static_cast<int>(state.range(0));
  for (int slot = 0; slot < n; ++slot) mixer::JoinPlayer(slot, "127.0.0.1");
  for (auto _ : state) {
    benchmark::DoNotOptimize(mixer::ReceiveAll());
    mixer::MixAndSend();
  }
  mixer::ResetPlayers();
  mixer::SetLogFile(nullptr);
  std::fclose(quiet);
}

// The receive pass when k of n joined players each have one voice datagram waiting: k receives,
// each with what it clears, and k decodes of a payload of the given bytes (0: the bare head, so
// nothing is decoded and the receive itself is what is measured).
void ReceiveTurn(benchmark::State& state) {
  codec::InitVoiceCodec();
  std::FILE* quiet = std::fopen("/dev/null", "w");
  mixer::SetLogFile(quiet);
  mixer::ResetPlayers();
  const int n = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  for (int slot = 0; slot < n; ++slot) mixer::JoinPlayer(slot, "127.0.0.1");
  std::vector<uint8_t> voice(net::kHeadSize + static_cast<size_t>(state.range(2)));
  voice[0] = net::kMarker;
  voice[1] = net::type::kVoice;
  for (size_t i = net::kHeadSize; i < voice.size(); ++i) voice[i] = static_cast<uint8_t>(i * 37);
  for (auto _ : state) {
    state.PauseTiming();
    for (int slot = 0; slot < k; ++slot) {
      net::SendDatagram("127.0.0.1", net::GetPlayerPort(slot), voice.data(),
                        static_cast<int>(voice.size()));
      pollfd p{mixer::players[static_cast<size_t>(slot)].socket.Get(), POLLIN, 0};
      ::poll(&p, 1, 1000);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(mixer::ReceiveAll());
    state.PauseTiming();
    for (auto& p : mixer::players) {
      p.hasAudio = 0;
      p.inLength = 0;
    }
    state.ResumeTiming();
  }
  state.counters["receives_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * k), benchmark::Counter::kIsRate);
  mixer::ResetPlayers();
  mixer::SetLogFile(nullptr);
  std::fclose(quiet);
}

}  // namespace

BENCHMARK(MixAndSend)
    ->Args({2, 1})
    ->Args({10, 1})
    ->Args({10, 10})
    ->Args({100, 1})
    ->Args({100, 100})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SendTurn)->Args({10, 0})->Args({10, 1})->Args({100, 0})->Args({100, 1})->Unit(
    benchmark::kMicrosecond);
BENCHMARK(IdleTurn)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReceiveTurn)
    ->Args({10, 10, 0})
    ->Args({100, 100, 0})
    ->Args({10, 10, 1722})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
