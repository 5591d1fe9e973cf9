// WAV reading and writing through Win32's RIFF calls (mmio), over files laid out byte by byte
// here: the writer gives the same 44-byte head as libsndfile gives on Linux, whatever the length,
// and the reader converts every width and refuses what it cannot use, naming why.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/wav_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutLE(Bytes& b, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

// A WAV file: 'fmt ' chunk of the given layout (cbSize and an extension when extension is not
// empty), any chunks in between, then 'data' with dataSizeField as its size (the real size when
// -1) followed by data.
struct WavShape {
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 22050;
  uint16_t bits = 8;
  Bytes extension = {};
  Bytes between = {};
  int64_t dataSizeField = -1;
};
Bytes MakeWav(const WavShape& s, const Bytes& data) {
  Bytes body;
  PutTag(body, "WAVE");
  PutTag(body, "fmt ");
  const uint16_t align = static_cast<uint16_t>(s.channels * (s.bits / 8));
  PutLE(body, 16 + (s.extension.empty() ? 0 : 2 + static_cast<uint32_t>(s.extension.size())), 4);
  PutLE(body, s.tag, 2);
  PutLE(body, s.channels, 2);
  PutLE(body, s.rate, 4);
  PutLE(body, s.rate * align, 4);
  PutLE(body, align, 2);
  PutLE(body, s.bits, 2);
  if (!s.extension.empty()) {
    PutLE(body, static_cast<uint32_t>(s.extension.size()), 2);
    body.insert(body.end(), s.extension.begin(), s.extension.end());
  }
  body.insert(body.end(), s.between.begin(), s.between.end());
  PutTag(body, "data");
  PutLE(body, s.dataSizeField < 0 ? static_cast<uint32_t>(data.size()) : s.dataSizeField, 4);
  body.insert(body.end(), data.begin(), data.end());
  if (data.size() % 2 != 0) body.push_back(0);
  Bytes file;
  PutTag(file, "RIFF");
  PutLE(file, static_cast<uint32_t>(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Little-endian bytes of 16-bit samples.
Bytes Samples16(const std::vector<int16_t>& values) {
  Bytes b;
  for (int16_t v : values) PutLE(b, static_cast<uint16_t>(v), 2);
  return b;
}

// The writer's file is the plain 44-byte head and the samples, sizes included, at every length:
// empty, one frame, an odd sample count (its last, unpaired sample is left out), a few thousand,
// one captured chunk.
TEST(Win32Wav, WritesThePlainHeadAndTheSamplesAtEveryLength) {
  for (size_t count : {size_t{0}, size_t{2}, size_t{5}, size_t{6408}, size_t{11024}}) {
    Bytes samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(i * 7 + 3);
    Bytes file;
    std::string error;
    ASSERT_TRUE(media::BuildVoiceWav(samples, file, error)) << count << ": " << error;
    const Bytes kept(samples.begin(), samples.begin() + static_cast<long>(count / 2 * 2));
    EXPECT_EQ(file, MakeWav({}, kept)) << count << " samples";
    Bytes back;
    ASSERT_TRUE(media::ParseVoiceWav(file, back, error)) << count << ": " << error;
    EXPECT_EQ(back, kept);
  }
}

TEST(Win32Wav, FilesOnDiskRoundTripAndErrorsNameTheFile) {
  const std::string path =
      (std::filesystem::path(::testing::TempDir()) / "kestrune_win32.wav").string();
  const Bytes samples{1, 2, 3, 4, 250, 251};
  std::string error;
  ASSERT_TRUE(media::WriteVoiceWav(path, samples, error)) << error;
  Bytes back;
  ASSERT_TRUE(media::ReadVoiceWav(path, back, error)) << error;
  EXPECT_EQ(back, samples);
  EXPECT_EQ(std::filesystem::file_size(path), 44u + samples.size());
  std::filesystem::remove(path);
  EXPECT_FALSE(media::ReadVoiceWav(path, back, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

// Every sample width becomes unsigned 8-bit stereo as libsndfile converts it on Linux.
TEST(Win32Wav, ReadsEveryWidthAsVoiceSamples) {
  const Bytes pcmSubtype = {0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  Bytes extensible16 = {16, 0};  // valid bits
  PutLE(extensible16, 0x4, 4);   // channel mask: front centre
  extensible16.insert(extensible16.end(), pcmSubtype.begin(), pcmSubtype.end());
  Bytes floats;
  for (float f : {-1.0f, 0.0f, 0.5f, 1.0f}) {
    uint32_t raw = 0;
    std::memcpy(&raw, &f, 4);
    PutLE(floats, raw, 4);
  }
  Bytes listChunk;
  PutTag(listChunk, "LIST");
  PutLE(listChunk, 4, 4);
  PutTag(listChunk, "INFO");
  struct Row {
    const char* what;
    WavShape shape;
    Bytes data;
    Bytes expected;
  };
  const std::vector<Row> rows = {
      {"8-bit stereo", {}, {0, 128, 255, 17}, {0, 128, 255, 17}},
      {"16-bit mono",
       {.channels = 1, .bits = 16},
       Samples16({-32768, 0, 0x1234, 32767}),
       {0, 0, 128, 128, 0x92, 0x92, 255, 255}},
      {"24-bit stereo", {.bits = 24}, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}, {0, 255}},
      {"32-bit float mono",
       {.tag = 3, .channels = 1, .bits = 32},
       floats,
       {0, 0, 128, 128, 192, 192, 255, 255}},
      {"extensible 16-bit mono",
       {.tag = 0xFFFE, .channels = 1, .bits = 16, .extension = extensible16},
       Samples16({-32768, 32767}),
       {0, 0, 255, 255}},
      {"a chunk before the data", {.between = listChunk}, {9, 10}, {9, 10}},
      {"data shorter than its size says", {.dataSizeField = 1000}, {5, 6, 7, 8}, {5, 6, 7, 8}},
  };
  for (const Row& row : rows) {
    Bytes samples;
    std::string error;
    EXPECT_TRUE(media::ParseVoiceWav(MakeWav(row.shape, row.data), samples, error))
        << row.what << ": " << error;
    EXPECT_EQ(samples, row.expected) << row.what;
  }
}

TEST(Win32Wav, RefusalsNameWhatIsWrong) {
  Bytes noData = MakeWav({}, {});
  noData.resize(36);  // the head up to the end of the format chunk
  noData[4] = 28;
  struct Row {
    const char* what;
    Bytes file;
    std::string mentions;
  };
  const std::vector<Row> rows = {
      {"another rate", MakeWav({.rate = 44100, .bits = 16}, Samples16({0, 0})), "44100 Hz"},
      {"four channels", MakeWav({.channels = 4, .bits = 16}, Samples16({0, 0, 0, 0})),
       "4 channels"},
      {"compressed samples", MakeWav({.tag = 2, .channels = 1, .bits = 4}, {0, 0}),
       "not PCM or float"},
      {"no data chunk", noData, "no data chunk"},
      {"junk", {'j', 'u', 'n', 'k'}, "not a readable sound file"},
      {"nothing", {}, "not a readable sound file"},
  };
  for (const Row& row : rows) {
    Bytes samples;
    std::string error;
    EXPECT_FALSE(media::ParseVoiceWav(row.file, samples, error)) << row.what;
    EXPECT_NE(error.find(row.mentions), std::string::npos) << row.what << ": " << error;
  }
}

}  // namespace
