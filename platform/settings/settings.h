// The client's settings store, shaped like the per-user key it stands in for: a key that exists
// or not, opened for reading or writing, holding named text values.
//
// The real stores live beside this interface, one file each (settings_ini.h on Linux); the
// memory store here serves tests. A file that
// cannot be read or written makes that operation fail; nothing here throws or shows anything.
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace platform::settings {

inline constexpr int kValueBufferSize = 1024;

enum class Access { kRead, kWrite };

class Store {
 public:
  virtual ~Store() = default;
  // Opens the existing key; false when it does not exist or cannot be opened that way.
  virtual bool Open(Access access) = 0;
  // Creates the key when missing and opens it for writing; false when that cannot be done.
  virtual bool Create() = 0;
  // Copies a value's stored bytes (its text, with no NUL after it) into buffer and sets size.
  // False when the key is not open, the value is missing, or it is longer than the buffer.
  virtual bool Query(const std::string& name, uint8_t (&buffer)[kValueBufferSize],
                     uint32_t& size) = 0;
  // Stores text as the value's bytes, without a NUL. False when the key is not open for
  // writing or the text cannot be stored.
  virtual bool SetText(const std::string& name, const std::string& text) = 0;
  virtual void Close() = 0;
  // Why the last Open or Create failed, with the file it concerns, in the system's words where
  // it gives them; empty when the store does not tell.
  virtual std::string DescribeFailure() const { return {}; }
};

// Kept in memory; tests look at and change what it holds, and make it fail.
class MemoryStore : public Store {
 public:
  bool Open(Access access) override;
  bool Create() override;
  bool Query(const std::string& name, uint8_t (&buffer)[kValueBufferSize], uint32_t& size) override;
  bool SetText(const std::string& name, const std::string& text) override;
  void Close() override { open_ = false; }

  bool exists = false;                        // the key exists
  bool writable = true;                       // Create and Open(kWrite) succeed
  std::map<std::string, std::string> values;  // stored bytes by value name

 private:
  bool open_ = false;
  bool forWriting_ = false;
};

}  // namespace platform::settings
