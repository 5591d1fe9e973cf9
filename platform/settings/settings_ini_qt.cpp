/*
 * Keeps settings in an INI file through QSettings. Open or Create first checks or makes the file,
 * and then Start builds a QSettings on it. Query and SetText then read and write keys under the
 * Settings/ group. A store holds at most one QSettings at a time, because each Open or Create
 * closes the previous one, and SetText works only after a write-mode open or Create. Create and
 * Start keep their failure text for DescribeFailure.
 */
#include "platform/settings/settings_ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::settings {
namespace {

// Prefixing every key with this group makes QSettings write the keys under the [Settings] section.
const QString kGroup = "Settings/";

class IniStore final : public Store {
 public:
  explicit IniStore(const std::string& path) : path_(QString::fromStdString(path)) {}

  bool Open(Access access) override {
    Close();
    const QFileInfo file(path_);
    if (!file.exists() || !file.isReadable()) return false;
    // A read-only store needs only a readable file, while writing also needs write permission, and
    // that is checked before any QSettings is made.
    if (access == Access::kWrite && !file.isWritable()) return false;
    return Start(access == Access::kWrite);
  }

  bool Create() override {
    Close();
    const QFileInfo file(path_);
    // A folder that cannot be made shows as the file's open failing, which says why.
    QDir().mkpath(file.absolutePath());
    // Opening for read and write creates the file when it is absent without truncating an existing
    // one, so Create keeps the values already stored.
    QFile touch(path_);
    if (!touch.open(QIODevice::ReadWrite)) {
      failure_ = (path_ + ": " + touch.errorString()).toStdString();
      return false;
    }
    touch.close();
    return Start(true);
  }

  bool Query(const std::string& name, uint8_t (&buffer)[kValueBufferSize],
             uint32_t& size) override {
    if (!settings_) return false;
    const QString key = kGroup + QString::fromStdString(name);
    if (!settings_->contains(key)) return false;
    // An unquoted text with commas reads back as a list; its stored text is the joined list.
    const QVariant value = settings_->value(key);
    const QByteArray text =
        (value.typeId() == QMetaType::QStringList ? value.toStringList().join(',')
                                                  : value.toString())
            .toUtf8();
    // A value that would not fit the caller's fixed buffer fails rather than being cut short.
    if (text.size() > kValueBufferSize) return false;
    std::memcpy(buffer, text.constData(), static_cast<size_t>(text.size()));
    size = static_cast<uint32_t>(text.size());
    return true;
  }

  bool SetText(const std::string& name, const std::string& text) override {
    if (!settings_ || !writing_) return false;
    settings_->setValue(kGroup + QString::fromStdString(name), QString::fromStdString(text));
    // Syncing after each write puts the value on disk at once, so status then reports whether this
    // write succeeded.
    settings_->sync();
    return settings_->status() == QSettings::NoError;
  }

  void Close() override {
    if (settings_ && writing_) settings_->sync();
    settings_.reset();
  }

  std::string DescribeFailure() const override { return failure_; }

  ~IniStore() override { Close(); }

 private:
  bool Start(bool writing) {
    settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
    writing_ = writing;
    if (settings_->status() != QSettings::NoError) {
      failure_ = (path_ + ": cannot be read as settings").toStdString();
      settings_.reset();
      return false;
    }
    return true;
  }

  QString path_;
  std::unique_ptr<QSettings> settings_;
  bool writing_ = false;
  std::string failure_;
};

}  // namespace

std::string FindDefaultIniPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // Only an absolute XDG_CONFIG_HOME counts, and a relative one falls back to HOME. For example,
  // HOME=/home/u gives /home/u/.config/Kestrune/client.ini, and with no HOME the path is relative
  // to the working folder.
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : ".") + "/.config";
  }
  return base + "/Kestrune/client.ini";
}

std::unique_ptr<Store> MakeIniStore(const std::string& path) {
  return std::make_unique<IniStore>(path);
}

}  // namespace platform::settings
