// WAV reading and writing in the voice sample format, over files made with libsndfile directly.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media/wav_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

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
    sf_writef_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size() / channels));
    sf_close(f);
    return path;
  }
};

TEST_F(WavFile, VoiceFormatRoundTripsExactly) {
  Bytes samples(512);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
  std::string error;
  const std::string path = NameTempFile("roundtrip.wav");
  ASSERT_TRUE(media::WriteVoiceWav(path, samples, error)) << error;
  Bytes back;
  ASSERT_TRUE(media::ReadVoiceWav(path, back, error)) << error;
  EXPECT_EQ(back, samples);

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
  EXPECT_EQ(samples, Bytes({0, 0, 128, 128, 0x92, 0x92, 255, 255}));
}

TEST_F(WavFile, RefusalsNameWhatIsWrong) {
  struct Row {
    std::string file;
    std::string mentions;
  };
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
    EXPECT_FALSE(media::ParseVoiceWav(file, samples, error));
    EXPECT_NE(error.find("not a readable sound file"), std::string::npos) << error;
  }
}

}  // namespace
