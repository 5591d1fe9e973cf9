#include "platform/settings/settings_registry.h"

#include <windows.h>

#include <string>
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
    return Done(RegOpenKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, rights, &key_));
  }

  bool Create() override {
    Close();
    return Done(RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key_, nullptr));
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

  std::string DescribeFailure() const override {
    if (failure_ == ERROR_SUCCESS) return {};
    char text[256] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(failure_), 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
      reason.pop_back();
    if (reason.empty()) reason = "error " + std::to_string(failure_);
    return "HKEY_CURRENT_USER\\" + path_ + ": " + reason;
  }

  void Close() override {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  // Keeps why an open or create failed; a failed one may leave the handle undefined.
  bool Done(LONG result) {
    failure_ = result;
    if (result == ERROR_SUCCESS) return true;
    key_ = nullptr;
    return false;
  }

  std::string path_;
  HKEY key_ = nullptr;
  LONG failure_ = ERROR_SUCCESS;
};

}  // namespace

std::unique_ptr<Store> MakeRegistryStore(const std::string& path) {
  return std::make_unique<RegistryStore>(path);
}

}  // namespace platform::settings
