// What the client knows of its mixer: whether to send voice, and where to. Written by the main
// thread as control messages arrive; read by the capture thread once per chunk.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace client {

// 1 while the mixer wants this client's voice. Each worker thread also clears it as it starts,
// except those that take over from others when the devices are switched.
extern std::atomic<uint8_t> Talking;

struct MixerLink {
  std::array<char, 16> address;  // dotted IPv4 text, NUL-terminated
  int32_t audioPort;
};

// The mixer's address and audio port, replaced as a whole: a reader sees the old pair or the
// new one, never a mixture. "0.0.0.0" and 0 until a welcome arrives.
MixerLink GetMixerLink();
void SetMixerLink(const std::string& address, int32_t audioPort);

}  // namespace client
