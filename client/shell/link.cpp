/*
 * Keeps the mixer's address and audio port behind one lock, copied whole on every read and write
 * so a reader never sees half an update, beside the atomic talk flag.
 */
#include "client/shell/link.h"

#include <algorithm>
#include <mutex>

namespace client {
namespace {

std::mutex linkLock;
MixerLink link{{'0', '.', '0', '.', '0', '.', '0', '\0'}, 0};

}  // namespace

std::atomic<uint8_t> Talking{0};

MixerLink GetMixerLink() {
  std::lock_guard hold(linkLock);
  return link;
}

void SetMixerLink(const std::string& address, int32_t audioPort) {
  MixerLink next{};
  // Copies at most one byte less than the array holds; next is value-initialised, so the last byte
  // stays zero and a long address is cut short but always terminated.
  const size_t n = std::min(address.size(), next.address.size() - 1);
  std::copy_n(address.begin(), n, next.address.begin());
  next.audioPort = audioPort;
  std::lock_guard hold(linkLock);
  link = next;
}

}  // namespace client
