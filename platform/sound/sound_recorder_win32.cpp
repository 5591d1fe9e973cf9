// A plain PCM WAV file: the 44-byte RIFF header, then the samples. The two sizes in the header
// are rewritten after every append, so a reader always finds a whole file.
#include <cstdio>
#include <cstring>

#include "platform/sound/sound_recorder.h"

namespace platform::detail {
namespace {

constexpr long kHeaderBytes = 44;

void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value & 0xFFFF);
  Put16(at + 2, value >> 16);
}

class FileRecorder final : public WavRecorder {
 public:
  explicit FileRecorder(std::FILE* file) : file_(file) {}
  ~FileRecorder() override { std::fclose(file_); }
  FileRecorder(const FileRecorder&) = delete;
  FileRecorder& operator=(const FileRecorder&) = delete;

  bool WriteHeader(const WaveFormat& f) {
    uint8_t h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, kHeaderBytes - 8);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, WAVE_FORMAT_PCM);
    Put16(h + 22, f.channels);
    Put32(h + 24, f.samplesPerSec);
    Put32(h + 28, f.avgBytesPerSec);
    Put16(h + 32, f.blockAlign);
    Put16(h + 34, f.bitsPerSample);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, 0);
    return std::fwrite(h, 1, sizeof h, file_) == sizeof h && std::fflush(file_) == 0;
  }

  void Append(const uint8_t* bytes, uint32_t n) override {
    // A file that would outgrow the 32-bit sizes takes nothing more (about 6 hours of voice).
    if (n == 0 || data_ + n > 0xFFFFFFFFu - kHeaderBytes) return;
    if (std::fseek(file_, 0, SEEK_END) != 0) return;
    data_ += static_cast<uint32_t>(std::fwrite(bytes, 1, n, file_));
    // An odd data size goes without its pad byte: readers take the sizes as written.
    uint8_t size[4];
    Put32(size, kHeaderBytes - 8 + data_);
    if (std::fseek(file_, 4, SEEK_SET) == 0) std::fwrite(size, 1, 4, file_);
    Put32(size, data_);
    if (std::fseek(file_, 40, SEEK_SET) == 0) std::fwrite(size, 1, 4, file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
  uint32_t data_ = 0;
};

}  // namespace

std::unique_ptr<WavRecorder> WavRecorder::Create(const std::string& path,
                                                 const WaveFormat& format) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return nullptr;
  auto recorder = std::make_unique<FileRecorder>(file);
  if (!recorder->WriteHeader(format)) return nullptr;
  return recorder;
}

}  // namespace platform::detail
