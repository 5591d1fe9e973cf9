// WAV reading and writing in the voice sample format, over files made with libsndfile directly.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/wav_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Temporary files go under gtest's TempDir with a "kestrune_" prefix and are not removed
// afterwards.
class WavFile : public ::testing::Test {
 protected:
  std::string NameTempFile(const std::string& name) {
    return (std::filesystem::path(::testing::TempDir()) / ("kestrune_" + name)).string();
  }

  // Writes a 16-bit WAV of the given shape whose samples are (i * 256 - 32768) wrapped.
  std::string MakeWav(const std::string& name, int rate, int channels,
                      const std::vector<short>& pcm) {
    std::string path = NameTempFile(name);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    // The frame count is pcm.size() / channels, so samples that do not fill a whole frame are left
    // out.
    sf_writef_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size() / channels));
    sf_close(f);
    return path;
  }
};

TEST_F(WavFile, VoiceFormatRoundTripsExactly) {
  Bytes samples(512);
  // Because 7 and 256 share no factor, the first 256 samples take every byte value once, and the
  // next 256 repeat that order.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
  std::string error;
  const std::string path = NameTempFile("roundtrip.wav");
  ASSERT_TRUE(media::WriteVoiceWav(path, samples, error)) << error;
  Bytes back;
  ASSERT_TRUE(media::ReadVoiceWav(path, back, error)) << error;
  EXPECT_EQ(back, samples);

  // The file is reopened with libsndfile itself, to check the header the writer chose and not only
  // the samples.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.samplerate, 22050);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
}

TEST_F(WavFile, SixteenBitMonoBecomesEightBitStereo) {
  const std::string path = MakeWav("mono.wav", 22050, 1, {-32768, 0, 0x1234, 32767});
  Bytes samples;
  std::string error;
  ASSERT_TRUE(media::ReadVoiceWav(path, samples, error)) << error;
  // Each 16-bit sample becomes its high byte plus 128, copied to both channels: -32768 gives 0, 0
  // gives 128, 0x1234 gives 0x12 + 128 = 0x92, and 32767 gives 0x7F + 128 = 255.
  EXPECT_EQ(samples, Bytes({0, 0, 128, 128, 0x92, 0x92, 255, 255}));
}

TEST_F(WavFile, RefusalsNameWhatIsWrong) {
  struct Row {
    std::string file;
    std::string mentions;
  };
  // Each refusal's message must name both the problem and the file's path. The missing file
  // depends on the system's error text.
  const std::vector<Row> rows = {
      {MakeWav("rate.wav", 44100, 2, {0, 0}), "44100 Hz"},
      {MakeWav("channels.wav", 22050, 4, {0, 0, 0, 0}), "4 channels"},
      {NameTempFile("missing.wav"), "No such file"},
  };
  for (const auto& r : rows) {
    Bytes samples;
    std::string error;
    EXPECT_FALSE(media::ReadVoiceWav(r.file, samples, error));
    EXPECT_NE(error.find(r.mentions), std::string::npos) << error;
    EXPECT_NE(error.find(r.file), std::string::npos) << error;
  }
  // Junk, and an empty file (whose bytes have no address at all: once read through a null
  // pointer, which the sanitizer build stops on).
  for (const Bytes& file : {Bytes{'j', 'u', 'n', 'k'}, Bytes{}}) {
    Bytes samples;
    std::string error;
    // ParseVoiceWav works on bytes in memory with no path, so only the reason is checked.
    EXPECT_FALSE(media::ParseVoiceWav(file, samples, error));
    EXPECT_NE(error.find("not a readable sound file"), std::string::npos) << error;
  }
}

// Chunks of a RIFF file, for files that libsndfile would not write.
Bytes Chunk(const char* tag, const Bytes& body, uint32_t size) {
  // The 32-bit size is written low byte first, so a size of 6 gives 06 00 00 00. It is a separate
  // argument so a chunk can declare a size its body does not have.
  Bytes out(tag, tag + 4);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(size >> shift));
  out.insert(out.end(), body.begin(), body.end());
  // RIFF bodies are padded to even length, and the pad byte is not counted in the size.
  if (body.size() % 2 != 0) out.push_back(0);
  return out;
}

Bytes Chunk(const char* tag, const Bytes& body) {
  return Chunk(tag, body, static_cast<uint32_t>(body.size()));
}

Bytes Riff(const std::vector<Bytes>& chunks) {
  Bytes body{'W', 'A', 'V', 'E'};
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  // The RIFF size covers "WAVE" and every chunk, padding included.
  return Chunk("RIFF", body);
}

TEST(WavChunks, OnlyTheVoiceChunksAreRead) {
  // 8-bit stereo at 22050 Hz: format 1, 2 channels, rate, byte rate, block 2, 8 bits.
  const Bytes fmt = {1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x44, 0xac, 0, 0, 2, 0, 8, 0};
  const Bytes pcm = {1, 2, 3, 4, 250, 251};
  // The list holds one INAM entry of 3 bytes, "abc", padded to 4.
  const Bytes list =
      Chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 'c', 0});
  struct Row {
    const char* what;
    Bytes file;
    bool ok;
    Bytes samples;
  };
  // A declared size that runs past the end is accepted for data, which is cut at the end, and for
  // a chunk after the data. It is refused only when skipping that chunk would pass over the format
  // chunk.
  const std::vector<Row> rows = {
      {"plain", Riff({Chunk("fmt ", fmt), Chunk("data", pcm)}), true, pcm},
      {"a list and an odd-sized unknown chunk before the data",
       Riff({Chunk("fmt ", fmt), list, Chunk("odd ", {7, 7, 7}), Chunk("data", pcm)}), true, pcm},
      {"a list after the data whose size runs far past the end",
       Riff({Chunk("fmt ", fmt), Chunk("data", pcm),
             Chunk("LIST", {'I', 'N', 'F', 'O'}, 0x2a000080)}),
       true, pcm},
      {"a data chunk that runs past the end is cut at it",
       Riff({Chunk("fmt ", fmt), Chunk("data", pcm, 1000)}), true, pcm},
      {"a list whose size swallows the format",
       Riff({Chunk("LIST", {'I', 'N', 'F', 'O'}, 0x2a000080), Chunk("fmt ", fmt),
             Chunk("data", pcm)}),
       false,
       {}},
      {"no RIFF head", Chunk("RIFX", {'W', 'A', 'V', 'E'}), false, {}},
  };
  for (const Row& r : rows) {
    Bytes samples;
    std::string error;
    // r.what names the failing row, since all rows share one test.
    EXPECT_EQ(media::ParseVoiceWav(r.file, samples, error), r.ok) << r.what << ": " << error;
    if (r.ok) {
      EXPECT_EQ(samples, r.samples) << r.what;
    }
  }
}

// A file the fuzzer made: a list chunk with a size far past the end, full of 0xff. libsndfile's
// own list parser spun on it for longer than any player would wait; it is refused at once now.
TEST(WavChunks, DamagedListIsRefusedAtOnce) {
  const Bytes file = {
      0x52, 0x49, 0x46, 0x46, 0x2c, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x4c, 0x49, 0x53,
      0x54, 0x80, 0x00, 0x00, 0x2a, 0x35, 0xb4, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xf7, 0xff, 0xff, 0xff, 0xff, 0xff, 0x56, 0x22, 0x08, 0x01, 0x00,
      0xf1, 0x80, 0x80, 0x2e, 0x73, 0x6e, 0x64, 0x00, 0x00, 0x00, 0x34, 0x49, 0x46, 0x58, 0x16,
      0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x56, 0x22, 0x00, 0x00, 0x00, 0x01, 0x7f, 0x16, 0x2f,
      0x46, 0x4f, 0x45, 0x66, 0x6d, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x01, 0xe7, 0x58,
      0x01, 0x43, 0x0a, 0x00, 0x43, 0xb8, 0xe9, 0x00, 0xb4, 0x33, 0x64, 0xff, 0xff, 0xff, 0xff};
  Bytes samples;
  std::string error;
  // The damaged list gets the same message as junk input.
  EXPECT_FALSE(media::ParseVoiceWav(file, samples, error));
  EXPECT_NE(error.find("not a readable sound file"), std::string::npos) << error;
}

}  // namespace
