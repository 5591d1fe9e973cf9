// WAV files through Win32's own RIFF calls (mmio, in winmm), on memory files: libsndfile is not
// built for Windows here, and the voice format needs only the RIFF chunks, PCM of any width and
// IEEE float. Samples convert as libsndfile converts them: the top byte of each PCM sample, a
// float scaled to 16 bits first.
// windows.h first: the multimedia headers build on its types.
#include <windows.h>

#include <mmreg.h>
#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/wav_file.h"

namespace media {
namespace {

// Closes the memory file on every path.
class RiffFile {
 public:
  RiffFile(std::vector<uint8_t>& bytes, DWORD mode) {
    if (bytes.empty()) return;
    MMIOINFO info{};
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = reinterpret_cast<HPSTR>(bytes.data());
    info.cchBuffer = static_cast<LONG>(bytes.size());
    handle_ = ::mmioOpenA(nullptr, &info, mode);
  }
  ~RiffFile() {
    if (handle_ != nullptr) ::mmioClose(handle_, 0);
  }
  RiffFile(const RiffFile&) = delete;
  RiffFile& operator=(const RiffFile&) = delete;
  HMMIO Get() const { return handle_; }

 private:
  HMMIO handle_ = nullptr;
};

// The fields of a 'fmt ' chunk the conversion needs.
struct Format {
  WORD tag = 0;
  WORD channels = 0;
  DWORD rate = 0;
  WORD blockAlign = 0;
  WORD bits = 0;
};

// The voice sample a stored sample becomes. PCM: its top byte, moved to the unsigned zero line
// (8-bit PCM is unsigned already). Float: scaled by 32767 and rounded as libsndfile's 16-bit
// read does, then its top byte.
uint8_t ToVoiceSample(const uint8_t* sample, const Format& format) {
  const int bytes = format.bits / 8;
  if (format.tag == WAVE_FORMAT_IEEE_FLOAT) {
    double value = 0;
    if (bytes == 4) {
      float f = 0;
      std::memcpy(&f, sample, 4);
      value = f;
    } else {
      std::memcpy(&value, sample, 8);
    }
    const long scaled = std::lrint(std::clamp(value * 32767.0, -32768.0, 32767.0));
    return static_cast<uint8_t>((static_cast<short>(scaled) >> 8) + 128);
  }
  if (bytes == 1) return sample[0];
  return static_cast<uint8_t>(sample[bytes - 1] ^ 0x80);
}

std::string DescribeFormat(const Format& f) {
  std::string wrong;
  if (f.rate != static_cast<DWORD>(kVoiceRate))
    wrong = "sample rate is " + std::to_string(f.rate) +
            " Hz but voice is 22050 Hz (nothing is resampled)";
  if (f.channels < 1 || f.channels > kVoiceChannels)
    wrong +=
        (wrong.empty() ? "" : "; ") + std::to_string(f.channels) + " channels but voice has 1 or 2";
  return wrong;
}

bool IsReadable(const Format& f) {
  const bool pcm = f.tag == WAVE_FORMAT_PCM && f.bits >= 8 && f.bits <= 32 && f.bits % 8 == 0;
  const bool real = f.tag == WAVE_FORMAT_IEEE_FLOAT && (f.bits == 32 || f.bits == 64);
  return (pcm || real) && f.channels >= 1 && f.blockAlign == f.channels * (f.bits / 8);
}

}  // namespace

bool ParseVoiceWav(const std::vector<uint8_t>& file, std::vector<uint8_t>& samples,
                   std::string& error) {
  const std::string unreadable = "not a readable sound file: ";
  std::vector<uint8_t> copy = file;  // mmio reads from a buffer it may write to
  const RiffFile riff(copy, MMIO_READ);
  MMCKINFO wave{};
  wave.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  if (riff.Get() == nullptr || ::mmioDescend(riff.Get(), &wave, nullptr, MMIO_FINDRIFF) != 0) {
    error = unreadable + "no RIFF WAVE header";
    return false;
  }
  MMCKINFO chunk{};
  chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
  if (::mmioDescend(riff.Get(), &chunk, &wave, MMIO_FINDCHUNK) != 0 || chunk.cksize < 16) {
    error = unreadable + "no format chunk";
    return false;
  }
  WAVEFORMATEXTENSIBLE stored{};
  const LONG formatSize = static_cast<LONG>(std::min<DWORD>(chunk.cksize, sizeof stored));
  if (::mmioRead(riff.Get(), reinterpret_cast<HPSTR>(&stored), formatSize) != formatSize) {
    error = unreadable + "short format chunk";
    return false;
  }
  Format format{stored.Format.wFormatTag, stored.Format.nChannels, stored.Format.nSamplesPerSec,
                stored.Format.nBlockAlign, stored.Format.wBitsPerSample};
  if (format.tag == WAVE_FORMAT_EXTENSIBLE && formatSize >= static_cast<LONG>(sizeof stored)) {
    if (stored.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) format.tag = WAVE_FORMAT_PCM;
    if (stored.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) format.tag = WAVE_FORMAT_IEEE_FLOAT;
  }
  if (!IsReadable(format)) {
    error = unreadable + "not PCM or float samples of a width this reads";
    return false;
  }
  if (const std::string wrong = DescribeFormat(format); !wrong.empty()) {
    error = wrong;
    return false;
  }
  ::mmioAscend(riff.Get(), &chunk, 0);
  chunk = MMCKINFO{};
  chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
  if (::mmioDescend(riff.Get(), &chunk, &wave, MMIO_FINDCHUNK) != 0) {
    error = unreadable + "no data chunk";
    return false;
  }
  // The chunk's size is the file's word: only what the file really holds is read.
  std::vector<uint8_t> data(std::min<size_t>(chunk.cksize, file.size()));
  const LONG got =
      ::mmioRead(riff.Get(), reinterpret_cast<HPSTR>(data.data()), static_cast<LONG>(data.size()));
  const size_t frames = got > 0 ? static_cast<size_t>(got) / format.blockAlign : 0;
  const size_t width = format.bits / 8;
  samples.clear();
  samples.reserve(frames * kVoiceChannels);
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* frame = data.data() + i * format.blockAlign;
    const uint8_t left = ToVoiceSample(frame, format);
    samples.push_back(left);
    samples.push_back(format.channels == 1 ? left : ToVoiceSample(frame + width, format));
  }
  return true;
}

bool BuildVoiceWav(const std::vector<uint8_t>& samples, std::vector<uint8_t>& file,
                   std::string& error) {
  const DWORD frames = static_cast<DWORD>(samples.size() / kVoiceChannels);
  const DWORD dataSize = frames * kVoiceChannels;
  // RIFF head, 'fmt ' chunk of a plain PCM format, 'data' chunk padded to an even size: the 44
  // bytes of head every writer of this format gives, libsndfile's included.
  const DWORD fileSize = 12 + 8 + 16 + 8 + dataSize + (dataSize & 1);
  // One byte to spare: mmio takes a write that fills a memory file to its last byte as the end of
  // its buffer and puts its position back to the start, and the sizes written when the chunks
  // are closed are then counted from there (Wine's winmm does).
  std::vector<uint8_t> bytes(fileSize + 1);
  {
    const RiffFile riff(bytes, MMIO_READWRITE);
    if (riff.Get() == nullptr) {
      error = "cannot make a WAV file";
      return false;
    }
    MMCKINFO wave{};
    wave.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    MMCKINFO chunk{};
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    PCMWAVEFORMAT format{};
    format.wf.wFormatTag = WAVE_FORMAT_PCM;
    format.wf.nChannels = kVoiceChannels;
    format.wf.nSamplesPerSec = kVoiceRate;
    format.wf.nAvgBytesPerSec = kVoiceRate * kVoiceChannels;
    format.wf.nBlockAlign = kVoiceChannels;
    format.wBitsPerSample = 8;
    bool ok = ::mmioCreateChunk(riff.Get(), &wave, MMIO_CREATERIFF) == 0 &&
              ::mmioCreateChunk(riff.Get(), &chunk, 0) == 0 &&
              ::mmioWrite(riff.Get(), reinterpret_cast<const char*>(&format), sizeof format) ==
                  static_cast<LONG>(sizeof format) &&
              ::mmioAscend(riff.Get(), &chunk, 0) == 0;
    chunk = MMCKINFO{};
    chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ok = ok && ::mmioCreateChunk(riff.Get(), &chunk, 0) == 0 &&
         (dataSize == 0 ||
          ::mmioWrite(riff.Get(), reinterpret_cast<const char*>(samples.data()),
                      static_cast<LONG>(dataSize)) == static_cast<LONG>(dataSize)) &&
         ::mmioAscend(riff.Get(), &chunk, 0) == 0 && chunk.cksize == dataSize &&
         ::mmioAscend(riff.Get(), &wave, 0) == 0 && wave.cksize + 8 == fileSize &&
         ::mmioFlush(riff.Get(), 0) == 0;
    if (!ok) {
      error = "cannot write the WAV samples";
      return false;
    }
  }
  bytes.resize(fileSize);
  file = std::move(bytes);
  return true;
}

}  // namespace media
