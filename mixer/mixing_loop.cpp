#include "mixer/mixing_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "codec/voice_codec.h"
#include "mixer/player_table.h"
#include "net/endpoint.h"

namespace mixer {

std::atomic<int32_t> stopMixing{0};

namespace {

// A failsafe only: every change the thread must notice also wakes it.
constexpr int kIdleWaitMs = 100;

int WakeDescriptor() {
  static const int descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return descriptor;
}

// True while the mixing thread is inside its idle wait, which holds a reference to every player
// socket it watches. Guarded by tableLock.
bool waiting = false;
std::condition_variable waitEnded;

// Waits until a joined player's socket is readable, WakeMixingThread is called or the failsafe
// time has passed. Waits without tableLock, so the main thread can change the table meanwhile; a
// socket closed during the wait only makes the wait return early.
void WaitForVoice() {
  pollfd watched[net::kSlotCount + 1];
  nfds_t count = 0;
  watched[count++] = {WakeDescriptor(), POLLIN, 0};
  {
    std::lock_guard<std::mutex> lock(tableLock);
    for (const auto& p : players) {
      if (p.number >= 0 && p.socket >= 0) watched[count++] = {p.socket, POLLIN, 0};
    }
    waiting = true;
  }
  if (stopMixing.load() == 0 && ::poll(watched, count, kIdleWaitMs) > 0 &&
      (watched[0].revents & POLLIN) != 0) {
    uint64_t drained = 0;
    [[maybe_unused]] const ssize_t got = ::read(WakeDescriptor(), &drained, sizeof drained);
  }
  {
    std::lock_guard<std::mutex> lock(tableLock);
    waiting = false;
  }
  waitEnded.notify_all();
}

}  // namespace

void WakeMixingThread() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t put = ::write(WakeDescriptor(), &one, sizeof one);
}

void EndMixingWait(std::unique_lock<std::mutex>& heldTableLock) {
  while (waiting) {
    WakeMixingThread();
    waitEnded.wait(heldTableLock);
  }
}

int MixingThread() {
  while (stopMixing.load() == 0) {
    bool took = false;
    {
      std::lock_guard<std::mutex> lock(tableLock);
      took = ReceiveAll();
      MixAndSend();
    }
    if (!took) WaitForVoice();
  }
  return 0;
}

bool ReceiveAll() {
  if (clientCount.load() <= 0) return false;
  bool took = false;
  for (int i = 0; i < net::kSlotCount; ++i) {
    if (IsJoined(i) && net::IsReadable(players[static_cast<size_t>(i)].socket)) {
      ReceiveFromPlayer(i);
      took = true;
    }
  }
  return took;
}

void ReceiveFromPlayer(int slot) {
  PlayerSlot& p = players[static_cast<size_t>(slot)];
  net::MixerDatagram record;
  net::ReceiveDatagram(p.socket, record);
  if (record.data[0] != net::kMarker || record.data[1] != net::type::kVoice) return;
  const int32_t payloadLength = record.count - net::kHeadSize;
  if (payloadLength > kMaxPayloadSize) return;
  std::memset(p.inBuffer, 0, sizeof p.inBuffer);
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
  if (clientCount.load() == 0) return;
  // Everybody hears the same voices, so every listener's samples are normally the same: the
  // datagram encoded for one listener is sent again as long as the samples match.
  uint8_t datagram[kSampleBufferSize];
  int32_t datagramLength = 0;
  int encodedFrom = -1;
  for (int i = 0; i < net::kSlotCount; ++i) {
    if (!IsJoined(i)) continue;
    BuildMix(i);
    const PlayerSlot& p = players[static_cast<size_t>(i)];
    if (p.outLength == 0) continue;
    const PlayerSlot* last =
        encodedFrom >= 0 ? &players[static_cast<size_t>(encodedFrom)] : nullptr;
    if (last == nullptr || last->outLength != p.outLength ||
        std::memcmp(last->outBuffer, p.outBuffer, static_cast<size_t>(p.outLength)) != 0) {
      datagramLength = EncodeMix(i, datagram);
      encodedFrom = i;
    }
    SendMix(i, datagram, datagramLength);
  }
  for (auto& p : players) {
    p.outLength = 0;
    p.inLength = 0;
    p.hasAudio = 0;
  }
}

int32_t EncodeMix(int listener, uint8_t* datagram) {
  const PlayerSlot& p = players[static_cast<size_t>(listener)];
  int32_t payloadLength = 0;
  codec::EncodeVoice(p.outBuffer, p.outLength, datagram + net::kHeadSize, payloadLength);
  datagram[0] = net::kMarker;
  datagram[1] = net::type::kVoice;
  return payloadLength + net::kHeadSize;
}

void SendMix(int listener, const uint8_t* datagram, int32_t length) {
  net::SendDatagram(players[static_cast<size_t>(listener)].name, net::kClientAudioPort, datagram,
                    length);
}

}  // namespace mixer
