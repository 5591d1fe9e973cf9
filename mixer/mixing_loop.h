// The mixing thread: takes at most one voice datagram from each joined player, decodes it, builds
// every listener's combined voice (each sender's block is copied over the previous one, in
// ascending slot order; voices are not added), encodes it and sends it to the listener's audio
// port 40039. That is the default mode; under --mix add (mixMode kAdd) the same thread sums the
// voices by a frame clock instead (AddingTurn, and mixer/frame_mix.h).
//
// The routines below other than WakeMixingThread and EndMixingWait run on the mixing thread;
// tests call them directly on one thread. The thread holds tableLock while it receives and
// builds a turn's mixes (ReceiveAll, ReceiveFromPlayer, BuildMix and the first half of
// MixAndSend) and releases it before it encodes and sends them (EncodeMix, then one batch send
// for the whole turn).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "mixer/frame_mix.h"
#include "net/wire.h"

namespace mixer {

// Set to 1 once, at shutdown; the mixing thread ends at its next test of it. Written by the main
// thread, read by the mixing thread before every turn.
extern std::atomic<int32_t> stopMixing;

// Largest voice payload the mixer takes, in bytes: its 4 samples per 5 bits just fill a slot's
// 50,000-byte inBuffer. A longer payload is refused whole rather than decoded in part.
inline constexpr int32_t kMaxPayloadSize = 7812;

// The thread procedure: turns until stopMixing is 1, then returns 0. A turn that took no
// datagram waits until a player's socket is readable, the table changes or the mixer stops
// (WakeMixingThread), so an idle mixer keeps no processor busy while arriving voice is still
// taken at once.
// Under mixMode kAdd the thread queues the voice it takes and sends summed frames by the frame
// clock instead (mixer/frame_mix.h); between ticks it waits for voice or for the next tick.
int MixingThread();

// The receive pass over the joined slots in ascending order: one datagram at most from each
// readable socket. Returns true when any datagram was taken, voice or not.
bool ReceiveAll();

// Takes one datagram from slot's socket, which the caller found readable. Only marker 1 and
// type 5 with a payload of at most kMaxPayloadSize bytes is voice: it is decoded into inBuffer,
// inLength is set and hasAudio becomes -1. Anything else changes nothing. The sender's address
// is looked at only under strictVoice, when a datagram from anywhere but the player's joined
// address changes nothing; otherwise whatever reaches the slot's port is that player's voice.
// inBuffer is not cleared first: only its first inLength samples are ever read, and the decode
// writes them all.
void ReceiveFromPlayer(int slot);

// Whether listener hears sender. Every player hears everybody, themselves included.
bool MayHear(int sender, int listener);

// Builds listener's outBuffer and outLength from every joined sender heard this turn: each
// block is copied over the start of outBuffer in ascending slot order, and outLength becomes
// the longest block's length.
void BuildMix(int listener);

// The combining pass, in two halves. First BuildMix for every joined listener with an address,
// noting for each one that got samples where its voice goes and how many samples it gets; then
// hasAudio, inLength and outLength of every slot are cleared for the next turn. Then EncodeMix
// for every listener noted, and the turn's voice datagrams go out in ascending slot order, each
// to its listener's address at port 40039, in one batch send (net::SendDatagramsTo). The mixing
// thread runs the two halves itself and holds tableLock for the first only. Sends nothing in a
// turn in which nobody was heard. A listener whose samples equal those just encoded for another
// is sent the same datagram without encoding it again.
void MixAndSend();

// One turn of the adding mix at time now, the mixing thread's under mixMode kAdd. Under
// tableLock: the receive pass, the voice heard moved into the queues (QueueHeardVoice), the clock
// started when voice waits and it is stopped; when a tick is due, SumFrame, and the clock stopped
// when the frame is empty or advanced when not. Then, without the lock, a frame with samples is
// encoded once and sent to every joined player with an address, in one batch. Returns true when
// any datagram was taken.
bool AddingTurn(FrameClock& clock, std::chrono::steady_clock::time_point now);

// Largest voice datagram the mixer sends: the head and a full slot buffer encoded.
inline constexpr int kMaxMixDatagramSize = net::kHeadSize + kMaxPayloadSize + 1;

// Encodes sampleCount samples (at most kSampleBufferSize) into datagram (kMaxMixDatagramSize
// bytes) as one voice datagram: marker 1, type 5, payload. Returns the datagram's length in bytes.
int32_t EncodeMix(const uint8_t* samples, int32_t sampleCount, uint8_t* datagram);

// Voice datagrams the system refused to send since the mixer started (RunMixer sets it to 0).
// Written by the mixing thread, read at shutdown.
extern std::atomic<int64_t> refusedMixes;

// For a thread that holds tableLock and is about to close a player's socket: returns once the
// mixing thread is out of its idle wait, which keeps every watched socket, and so its port, open
// until it returns; the mixing thread cannot wait again while the lock is held. Without
// this, a player who leaves and joins again at once could not bind the slot's port.
void EndMixingWait(std::unique_lock<std::mutex>& heldTableLock);

// Wakes the mixing thread from its wait so it sees a changed table or the stop flag at once.
// Any thread; safe before the mixing thread exists.
void WakeMixingThread();

}  // namespace mixer
