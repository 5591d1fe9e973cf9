/*
 * In-memory store for tests: Open and Create follow the public exists and writable flags, and
 * Query and SetText work on the values map only while the key is open, SetText only when opened
 * for writing.
 */
#include "platform/settings/settings.h"

#include <algorithm>

namespace platform::settings {

bool MemoryStore::Open(Access access) {
  if (!exists || (access == Access::kWrite && !writable)) return false;
  open_ = true;
  forWriting_ = access == Access::kWrite;
  return true;
}

bool MemoryStore::Create() {
  if (!writable) return false;
  exists = true;
  open_ = true;
  forWriting_ = true;
  return true;
}

bool MemoryStore::Query(const std::string& name, uint8_t (&buffer)[kValueBufferSize],
                        uint32_t& size) {
  const auto it = values.find(name);
  // A value over 1024 bytes is refused rather than cut.
  if (!open_ || it == values.end() || it->second.size() > kValueBufferSize) return false;
  std::copy(it->second.begin(), it->second.end(), buffer);
  size = static_cast<uint32_t>(it->second.size());
  return true;
}

bool MemoryStore::SetText(const std::string& name, const std::string& text) {
  if (!open_ || !forWriting_) return false;
  values[name] = text;
  return true;
}

}  // namespace platform::settings
