// WAV files on disk, the same on every system; what is in them is parsed and built by
// wav_file_sndfile.cpp or, on Windows, wav_file_win32.cpp.
#include "media/wav_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace media {
namespace {

bool ReadAll(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

bool ReadVoiceWav(const std::string& path, std::vector<uint8_t>& samples, std::string& error) {
  std::vector<uint8_t> file;
  if (!ReadAll(path, file)) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!ParseVoiceWav(file, samples, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool WriteVoiceWav(const std::string& path, const std::vector<uint8_t>& samples,
                   std::string& error) {
  std::vector<uint8_t> file;
  if (!BuildVoiceWav(samples, file, error)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out) {
    error = path + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace media
