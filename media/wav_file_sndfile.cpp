// WAV parsing and building through libsndfile, on memory files.
#include "media/wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace media {
namespace {

// A growable in-memory file for libsndfile's virtual I/O.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  sf_count_t position = 0;
};

sf_count_t GetLength(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = f->position;
  if (whence == SEEK_END) base = static_cast<sf_count_t>(f->bytes.size());
  const sf_count_t target = base + offset;
  if (target < 0) return -1;
  f->position = target;
  return f->position;
}

sf_count_t Read(void* out, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(f->bytes.size());
  const sf_count_t n = std::clamp<sf_count_t>(size - f->position, 0, count);
  // An empty file has no data pointer, and a position may lie past the end: neither may reach
  // memcpy, even for no bytes.
  if (n == 0) return 0;
  std::memcpy(out, f->bytes.data() + f->position, static_cast<size_t>(n));
  f->position += n;
  return n;
}

sf_count_t Write(const void* in, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  if (count <= 0) return 0;
  const auto end = static_cast<size_t>(f->position + count);
  if (end > f->bytes.size()) f->bytes.resize(end);
  std::memcpy(f->bytes.data() + f->position, in, static_cast<size_t>(count));
  f->position += count;
  return count;
}

sf_count_t Tell(void* user) {
  return static_cast<MemoryFile*>(user)->position;
}

SF_VIRTUAL_IO memoryIo{GetLength, Seek, Read, Write, Tell};

bool HasTag(const std::vector<uint8_t>& file, size_t at, const char* tag) {
  return file.size() >= at + 4 && std::memcmp(file.data() + at, tag, 4) == 0;
}

uint32_t ReadSize(const std::vector<uint8_t>& file, size_t at) {
  return static_cast<uint32_t>(file[at]) | static_cast<uint32_t>(file[at + 1]) << 8 |
         static_cast<uint32_t>(file[at + 2]) << 16 | static_cast<uint32_t>(file[at + 3]) << 24;
}

void AppendChunk(std::vector<uint8_t>& out, const uint8_t* chunk, uint32_t size) {
  out.insert(out.end(), chunk, chunk + 4);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(size >> shift));
  out.insert(out.end(), chunk + 8, chunk + 8 + size);
  if (size % 2 != 0) out.push_back(0);
}

// The chunks a voice file is read from, as a WAV file of their own: the RIFF head, the first
// "fmt ", "fact" and "data" chunks, and nothing else. libsndfile's parsers of the other chunks
// (LIST, INFO, cue and the rest) can spin for minutes on one damaged size field, and nothing in
// them matters here. A "data" chunk that runs past the end is cut at it, as libsndfile cuts it;
// the walk ends at any other chunk that does. False when the bytes are not a RIFF WAVE file.
bool KeepVoiceChunks(const std::vector<uint8_t>& file, std::vector<uint8_t>& kept) {
  if (!HasTag(file, 0, "RIFF") || !HasTag(file, 8, "WAVE")) return false;
  kept.assign(file.begin(), file.begin() + 12);
  bool seen[3] = {};
  const char* const wanted[3] = {"fmt ", "fact", "data"};
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const size_t room = file.size() - at - 8;
    uint32_t size = ReadSize(file, at + 4);
    const bool data = HasTag(file, at, "data");
    if (size > room) {
      if (!data) break;
      size = static_cast<uint32_t>(room);
    }
    for (int i = 0; i < 3; ++i) {
      if (!seen[i] && HasTag(file, at, wanted[i])) {
        seen[i] = true;
        AppendChunk(kept, file.data() + at, size);
      }
    }
    at += 8 + size + size % 2;
  }
  const auto riffSize = static_cast<uint32_t>(kept.size() - 8);
  for (int i = 0; i < 4; ++i) kept[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
  return true;
}

}  // namespace

bool ParseVoiceWav(const std::vector<uint8_t>& file, std::vector<uint8_t>& samples,
                   std::string& error) {
  MemoryFile memory;
  if (!KeepVoiceChunks(file, memory.bytes)) {
    error = "not a readable sound file: not a WAV file (no RIFF WAVE head)";
    return false;
  }
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&memoryIo, SFM_READ, &info, &memory);
  if (sf == nullptr) {
    error = std::string("not a readable sound file: ") + sf_strerror(nullptr);
    return false;
  }
  std::string wrong;
  if (info.samplerate != kVoiceRate)
    wrong = "sample rate is " + std::to_string(info.samplerate) +
            " Hz but voice is 22050 Hz (nothing is resampled)";
  if (info.channels < 1 || info.channels > kVoiceChannels)
    wrong += (wrong.empty() ? "" : "; ") + std::to_string(info.channels) +
             " channels but voice has 1 or 2";
  if (!wrong.empty()) {
    error = wrong;
    sf_close(sf);
    return false;
  }
  std::vector<short> pcm(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t frames = sf_readf_short(sf, pcm.data(), info.frames);
  sf_close(sf);
  samples.clear();
  samples.reserve(static_cast<size_t>(frames * kVoiceChannels));
  // The top byte of a 16-bit sample, moved to the unsigned zero line: exact for 8-bit input.
  const auto toU8 = [](short s) { return static_cast<uint8_t>((s >> 8) + 128); };
  for (sf_count_t i = 0; i < frames; ++i) {
    if (info.channels == 1) {
      samples.push_back(toU8(pcm[static_cast<size_t>(i)]));
      samples.push_back(toU8(pcm[static_cast<size_t>(i)]));
    } else {
      samples.push_back(toU8(pcm[static_cast<size_t>(2 * i)]));
      samples.push_back(toU8(pcm[static_cast<size_t>(2 * i + 1)]));
    }
  }
  return true;
}

bool BuildVoiceWav(const std::vector<uint8_t>& samples, std::vector<uint8_t>& file,
                   std::string& error) {
  MemoryFile memory;
  SF_INFO info{};
  info.samplerate = kVoiceRate;
  info.channels = kVoiceChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
  SNDFILE* sf = sf_open_virtual(&memoryIo, SFM_WRITE, &info, &memory);
  if (sf == nullptr) {
    error = std::string("cannot make a WAV file: ") + sf_strerror(nullptr);
    return false;
  }
  std::vector<short> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(),
                 [](uint8_t u) { return static_cast<short>((u - 128) * 256); });
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / kVoiceChannels);
  const bool ok = sf_writef_short(sf, pcm.data(), frames) == frames;
  sf_close(sf);
  if (!ok) {
    error = "cannot write the WAV samples";
    return false;
  }
  file = std::move(memory.bytes);
  return true;
}

}  // namespace media
