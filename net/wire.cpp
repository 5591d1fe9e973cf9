/*
 * Byte-level helpers for datagram fields: little-endian 32-bit integers read and stored at any
 * offset, and names copied out of a received datagram without reading past its count.
 */
#include "net/wire.h"

#include <algorithm>
#include <cstring>

namespace net {

int32_t ReadInt32LE(const uint8_t* bytes, int offset) {
  // Each byte is widened to uint32_t before shifting, so byte 3 shifted by 24 cannot overflow a
  // signed int; FF FF FF FF then comes back as -1.
  const uint32_t value = static_cast<uint32_t>(bytes[offset]) |
                         static_cast<uint32_t>(bytes[offset + 1]) << 8 |
                         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
                         static_cast<uint32_t>(bytes[offset + 3]) << 24;
  return static_cast<int32_t>(value);
}

void StoreInt32LE(uint8_t* bytes, int position, int32_t value) {
  const int at = std::max(position, 0) + 1;
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

int CopyNameFrom(const uint8_t* bytes, int count, int start, Name& name) {
  // Cleared first, so a refused name leaves name empty, and an accepted one of at most 49
  // characters always has a NUL after it in the 50-byte array.
  name.fill('\0');
  if (start < 0 || start > count) return -1;
  const auto* begin = bytes + start;
  // The search stops at bytes + count, so start == count gives length 0.
  const auto* end = std::find(begin, bytes + count, uint8_t{0});
  const auto length = static_cast<int>(end - begin);
  if (length > kMaxNameLength) return -1;
  std::copy(begin, end, name.begin());
  return length;
}

}  // namespace net
