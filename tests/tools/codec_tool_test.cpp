// kestrune-codec run as a user would: files and pipes, raw and WAV, and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/voice_codec.h"
#include "media/wav_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Every run goes through this path, taken from the KESTRUNE_CODEC_BIN macro.
const std::string kTool = KESTRUNE_CODEC_BIN;

// The same name always gives the same path under gtest's temporary folder, so later runs and tests
// overwrite earlier files of that name.
std::string NameTempFile(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / ("kestrune_tool_" + name)).string();
}

void Save(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// std::system runs the line through the shell, so arguments may carry redirections and pipes; a
// shell ended by a signal gives -1.
int RunTool(const std::string& arguments) {
  const int status = std::system((kTool + " " + arguments).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CodecTool : public ::testing::Test {
 protected:
  void SetUp() override {
    codec::InitVoiceCodec();
    samples_.resize(11024);
    // Each value comes twice, and the values run from 103 to 152, repeating every 100 samples.
    for (size_t i = 0; i < samples_.size(); ++i)
      samples_[i] = static_cast<uint8_t>(128 + ((i / 2) % 50) - 25);
    int32_t length = 0;
    // The expected stream and samples come from the linked codec in-process, and the tool must
    // reproduce them byte for byte.
    expectedStream_.resize(static_cast<size_t>(codec::EncodedBufferSize(11024)));
    codec::EncodeVoice(samples_.data(), 11024, expectedStream_.data(), length);
    expectedStream_.resize(static_cast<size_t>(length));
    expectedDecoded_.resize(static_cast<size_t>(codec::DecodedSampleCount(length)));
    int32_t count = 0;
    codec::DecodeVoice(expectedStream_.data(), length, expectedDecoded_.data(), count);
  }
  Bytes samples_, expectedStream_, expectedDecoded_;
};

TEST_F(CodecTool, RawFilesAndPipesGiveTheCountedStreamAndItsSamples) {
  Save(NameTempFile("in.raw"), samples_);
  ASSERT_EQ(RunTool("encode " + NameTempFile("in.raw") + " " + NameTempFile("out.kvs")), 0);
  EXPECT_EQ(Load(NameTempFile("out.kvs")), expectedStream_);
  // 11024 samples are 2756 code words, or 13780 bits, of which only the 1722 whole bytes are
  // written.
  ASSERT_EQ(expectedStream_.size(), 1722u);

  // With no file names, decode reads standard input and writes standard output.
  ASSERT_EQ(RunTool("decode < " + NameTempFile("out.kvs") + " > " + NameTempFile("back.raw")), 0);
  EXPECT_EQ(Load(NameTempFile("back.raw")), expectedDecoded_);

  // '-' names the standard streams explicitly on the encoding side, whose output feeds a second
  // run through a pipe.
  ASSERT_EQ(RunTool("encode - - < " + NameTempFile("in.raw") + " | " + kTool + " decode > " +
                    NameTempFile("pipe.raw")),
            0);
  EXPECT_EQ(Load(NameTempFile("pipe.raw")), expectedDecoded_);
}

TEST_F(CodecTool, WavInAndOut) {
  std::string error;
  // The WAV holds the same samples, so encoding it must give the same stream as the raw bytes did.
  ASSERT_TRUE(media::WriteVoiceWav(NameTempFile("in.wav"), samples_, error)) << error;
  ASSERT_EQ(RunTool("encode --wav " + NameTempFile("in.wav") + " " + NameTempFile("wav.kvs")), 0);
  EXPECT_EQ(Load(NameTempFile("wav.kvs")), expectedStream_);
  ASSERT_EQ(RunTool("decode --wav " + NameTempFile("wav.kvs") + " " + NameTempFile("out.wav")), 0);
  Bytes decoded;
  ASSERT_TRUE(media::ReadVoiceWav(NameTempFile("out.wav"), decoded, error)) << error;
  EXPECT_EQ(decoded, expectedDecoded_);
}

TEST_F(CodecTool, BadInputFailsWithAMessage) {
  Save(NameTempFile("junk.wav"), Bytes{'n', 'o', 'p', 'e'});
  const std::string err = NameTempFile("stderr.txt");
  struct Row {
    std::string arguments;
    std::string mentions;
  };
  for (const Row& r :
       std::vector<Row>{{"encode --wav " + NameTempFile("junk.wav"), "not a readable sound file"},
                        {"encode " + NameTempFile("no-such-file"), "No such file"},
                        {"transcode", "unknown command"},
                        {"", "missing command"},
                        {"encode a b c", "too many arguments"},
                        {"--frobnicate encode", "frobnicate"}}) {
    // Standard input is empty, and every row's standard error goes to the same file, which is read
    // before the next row overwrites it; the empty row runs the tool with no command.
    EXPECT_NE(RunTool(r.arguments + " < /dev/null > /dev/null 2> " + err), 0) << r.arguments;
    const Bytes message = Load(err);
    // Only part of the message must appear, such as 'No such file' from the system's error text.
    EXPECT_NE(std::string(message.begin(), message.end()).find(r.mentions), std::string::npos)
        << r.arguments;
  }
}

}  // namespace
