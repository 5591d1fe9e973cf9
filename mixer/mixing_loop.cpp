#include "mixer/mixing_loop.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>

#include "codec/voice_codec.h"
#include "mixer/frame_mix.h"
#include "mixer/player_table.h"
#include "net/endpoint.h"
#include "net/socket_wait.h"

namespace mixer {

std::atomic<int32_t> stopMixing{0};
std::atomic<int64_t> refusedMixes{0};

namespace {

// A failsafe only: every change the thread must notice also wakes it.
constexpr int kIdleWaitMs = 100;

static_assert(kMaxMixDatagramSize == net::kHeadSize + codec::EncodedBufferSize(kSampleBufferSize));
// A turn's sends to every listener take one system call.
static_assert(net::kSlotCount <= net::kDatagramsPerBatchCall);

net::WakeUp& GetWakeUp() {
  static net::WakeUp wake;
  return wake;
}

// What the second half of a turn sends: for each listener with samples, in ascending slot order,
// where its voice goes and how many samples of its outBuffer it gets. Filled under tableLock,
// read without it; the sample buffers it points into are the mixing thread's own.
struct MixSend {
  in_addr address;
  int listener;
  int32_t length;
};
struct MixSends {
  std::array<MixSend, net::kSlotCount> sends;
  int count = 0;
};

// The first half of MixAndSend: builds every joined listener's mix and notes who gets what, then
// clears the turn. Copies everything the sends need, so SendMixes touches no guarded field.
void GatherMixes(MixSends& out) {
  out.count = 0;
  if (clientCount.load() == 0) return;
  for (int i = 0; i < net::kSlotCount; ++i) {
    const PlayerSlot& p = players[static_cast<size_t>(i)];
    // A player whose name did not resolve at join can be sent nothing: no mix is built for it.
    if (!IsJoined(i) || !p.address) continue;
    BuildMix(i);
    if (p.outLength == 0) continue;
    out.sends[static_cast<size_t>(out.count++)] = {*p.address, i, p.outLength};
  }
  for (auto& p : players) {
    p.outLength = 0;
    p.inLength = 0;
    p.hasAudio = 0;
  }
}

// The second half: encodes what GatherMixes noted and sends it as one batch. Everybody hears the
// same voices, so every listener's samples are normally the same: the datagram encoded for one
// listener is sent again as long as the samples match, and a new one is encoded into the next
// free buffer only when they differ.
void SendMixes(const MixSends& in) {
  // The mixing thread's own (a test's thread when none runs): one buffer for each listener at
  // most, so every datagram of the turn is still whole when the batch goes out.
  static uint8_t datagrams[net::kSlotCount][kMaxMixDatagramSize];
  std::array<net::OutgoingDatagram, net::kSlotCount> batch;
  int encodedCount = 0;
  int32_t datagramLength = 0;
  const MixSend* encoded = nullptr;
  for (int n = 0; n < in.count; ++n) {
    const MixSend& s = in.sends[static_cast<size_t>(n)];
    const uint8_t* samples = players[static_cast<size_t>(s.listener)].outBuffer;
    if (encoded == nullptr || encoded->length != s.length ||
        std::memcmp(players[static_cast<size_t>(encoded->listener)].outBuffer, samples,
                    static_cast<size_t>(s.length)) != 0) {
      datagramLength = EncodeMix(samples, s.length, datagrams[encodedCount++]);
      encoded = &s;
    }
    batch[static_cast<size_t>(n)] = {s.address, net::kClientAudioPort, datagrams[encodedCount - 1],
                                     datagramLength};
  }
  if (in.count == 0) return;
  const int sent = net::SendDatagramsTo(std::span(batch.data(), static_cast<size_t>(in.count)));
  if (sent < in.count) refusedMixes.fetch_add(in.count - sent);
}

// True while the mixing thread is inside its idle wait, which holds a reference to every player
// socket it watches. Guarded by tableLock.
bool waiting = false;
std::condition_variable waitEnded;

// Waits until a joined player's socket is readable, WakeMixingThread is called or timeoutMs
// have passed. Waits without tableLock, so the main thread can change the table meanwhile; a
// socket closed during the wait only makes the wait return early.
void WaitForVoice(int timeoutMs) {
  net::SocketHandle watched[net::kSlotCount + 1];
  size_t count = 0;
  watched[count++] = GetWakeUp().Handle();
  {
    std::lock_guard<std::mutex> lock(tableLock);
    for (const auto& p : players) {
      if (p.number >= 0 && p.socket.IsOpen()) watched[count++] = p.socket.Get();
    }
    waiting = true;
  }
  if (stopMixing.load() == 0 && net::WaitForReadable(std::span(watched, count), timeoutMs)) {
    GetWakeUp().Take();
  }
  {
    std::lock_guard<std::mutex> lock(tableLock);
    waiting = false;
  }
  waitEnded.notify_all();
}

// The adding mix's thread: a turn at a time, waiting between turns that took nothing until
// voice arrives or the next tick is due.
int AddingThread() {
  {
    std::lock_guard<std::mutex> lock(tableLock);
    ClearVoiceQueues();
  }
  FrameClock clock;
  while (stopMixing.load() == 0) {
    if (AddingTurn(clock, std::chrono::steady_clock::now())) continue;
    int timeoutMs = kIdleWaitMs;
    if (clock.Running()) {
      const auto left = clock.Next() - std::chrono::steady_clock::now();
      // Rounded up, so the wait never ends just short of the tick and turns without work.
      timeoutMs = static_cast<int>(
          std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    WaitForVoice(timeoutMs);
  }
  return 0;
}

}  // namespace

void WakeMixingThread() {
  GetWakeUp().Ring();
}

void EndMixingWait(std::unique_lock<std::mutex>& heldTableLock) {
  while (waiting) {
    WakeMixingThread();
    waitEnded.wait(heldTableLock);
  }
}

int MixingThread() {
  if (mixMode.load() == MixMode::kAdd) return AddingThread();
  MixSends sends;
  while (stopMixing.load() == 0) {
    bool took = false;
    {
      std::lock_guard<std::mutex> lock(tableLock);
      took = ReceiveAll();
      GatherMixes(sends);
    }
    // With the lock released: a join, leave or acknowledgement never waits for these sends.
    SendMixes(sends);
    if (!took) WaitForVoice(kIdleWaitMs);
  }
  return 0;
}

bool ReceiveAll() {
  if (clientCount.load() <= 0) return false;
  bool took = false;
  for (int i = 0; i < net::kSlotCount; ++i) {
    if (IsJoined(i) && net::IsReadable(players[static_cast<size_t>(i)].socket.Get())) {
      ReceiveFromPlayer(i);
      took = true;
    }
  }
  return took;
}

void ReceiveFromPlayer(int slot) {
  PlayerSlot& p = players[static_cast<size_t>(slot)];
  net::MixerDatagram record;
  net::ReceiveDatagram(p.socket.Get(), record);
  if (strictVoice.load() && (!p.address || record.sender.sin_addr.s_addr != p.address->s_addr)) {
    return;
  }
  if (record.data[0] != net::kMarker || record.data[1] != net::type::kVoice) return;
  const int32_t payloadLength = record.count - net::kHeadSize;
  if (payloadLength > kMaxPayloadSize) return;
  codec::DecodeVoice(record.data + net::kHeadSize, payloadLength, p.inBuffer, p.inLength);
  p.hasAudio = -1;
}

bool MayHear(int /*sender*/, int /*listener*/) {
  return true;
}

void BuildMix(int listener) {
  PlayerSlot& out = players[static_cast<size_t>(listener)];
  // Copying every block in ascending order leaves at each sample the block of the highest slot
  // long enough to reach it. Walking down from the highest slot and copying only past what is
  // already covered gives the same samples with one block's worth of copying.
  int32_t covered = 0;
  for (int j = net::kSlotCount - 1; j >= 0; --j) {
    const PlayerSlot& in = players[static_cast<size_t>(j)];
    if (!IsJoined(j) || in.hasAudio == 0 || in.inLength <= covered || !MayHear(j, listener)) {
      continue;
    }
    std::memcpy(out.outBuffer + covered, in.inBuffer + covered,
                static_cast<size_t>(in.inLength - covered));
    covered = in.inLength;
  }
  out.outLength = std::max(out.outLength, covered);
}

void MixAndSend() {
  MixSends sends;
  GatherMixes(sends);
  SendMixes(sends);
}

bool AddingTurn(FrameClock& clock, std::chrono::steady_clock::time_point now) {
  // The mixing thread's own (a test's thread when none runs).
  static uint8_t frame[kFrameSamples];
  static uint8_t datagram[kMaxMixDatagramSize];
  std::array<net::OutgoingDatagram, net::kSlotCount> batch;
  bool took = false;
  int32_t length = 0;
  size_t listeners = 0;
  {
    std::lock_guard<std::mutex> lock(tableLock);
    took = ReceiveAll();
    QueueHeardVoice();
    if (!clock.Running() && AnyVoiceQueued()) clock.Start(now);
    if (clock.Due(now)) {
      length = SumFrame(frame);
      if (length == 0) {
        clock.Stop();
      } else {
        clock.Advance(now);
        for (int i = 0; i < net::kSlotCount; ++i) {
          const PlayerSlot& p = players[static_cast<size_t>(i)];
          if (IsJoined(i) && p.address) batch[listeners++].address = *p.address;
        }
      }
    }
  }
  if (listeners == 0) return took;
  // Everybody hears the same frame: one encode for all of them.
  const int32_t datagramLength = EncodeMix(frame, length, datagram);
  for (size_t n = 0; n < listeners; ++n) {
    batch[n].port = net::kClientAudioPort;
    batch[n].bytes = datagram;
    batch[n].length = datagramLength;
  }
  const int sent = net::SendDatagramsTo(std::span(batch.data(), listeners));
  if (sent < static_cast<int>(listeners)) {
    refusedMixes.fetch_add(static_cast<int64_t>(listeners) - sent);
  }
  return took;
}

int32_t EncodeMix(const uint8_t* samples, int32_t sampleCount, uint8_t* datagram) {
  int32_t payloadLength = 0;
  codec::EncodeVoice(samples, sampleCount, datagram + net::kHeadSize, payloadLength);
  datagram[0] = net::kMarker;
  datagram[1] = net::type::kVoice;
  return payloadLength + net::kHeadSize;
}

}  // namespace mixer
