#include "platform/settings/settings_registry.h"

#include <windows.h>

#include <utility>

namespace platform::settings {
namespace {

class RegistryStore final : public Store {
 public:
  explicit RegistryStore(std::string path) : path_(std::move(path)) {}
  ~RegistryStore() override { Close(); }
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  bool Open(Access access) override {
    Close();
    const REGSAM rights = access == Access::kWrite ? KEY_WRITE : KEY_READ;
    return RegOpenKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, rights, &key_) == ERROR_SUCCESS ||
           Forget();
  }

  bool Create() override {
    Close();
    return RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_WRITE, nullptr, &key_, nullptr) == ERROR_SUCCESS ||
           Forget();
  }

  bool Query(const std::string& name, uint8_t (&buffer)[kValueBufferSize],
             uint32_t& size) override {
    if (key_ == nullptr) return false;
    DWORD bytes = kValueBufferSize;
    if (RegQueryValueExA(key_, name.c_str(), nullptr, nullptr, buffer, &bytes) != ERROR_SUCCESS)
      return false;
    size = bytes;
    return true;
  }

  bool SetText(const std::string& name, const std::string& text) override {
    if (key_ == nullptr) return false;
    // The registry counts a NUL in when the byte after a text's count is one, taking the caller
    // to have forgotten it; a byte that is not NUL there keeps the count at the text's length.
    std::string guarded = text;
    guarded.push_back('.');
    return RegSetValueExA(key_, name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(guarded.data()),
                          static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
  }

  void Close() override {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  // A failed open or create may leave the handle undefined: the key is not open.
  bool Forget() {
    key_ = nullptr;
    return false;
  }

  std::string path_;
  HKEY key_ = nullptr;
};

}  // namespace

std::unique_ptr<Store> MakeRegistryStore(const std::string& path) {
  return std::make_unique<RegistryStore>(path);
}

}  // namespace platform::settings
