#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/voice_codec.h"
#include "tests/support/reference_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Repeat(std::initializer_list<Bytes> parts, int times = 1) {
  Bytes out;
  for (int i = 0; i < times; ++i)
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kWorkedSamples = {128, 132, 140, 150, 170, 190, 205, 215, 220, 214, 200,
                              180, 150, 120, 100, 90,  80,  76,  74,  70,  90,  110,
                              128, 140, 150, 150, 148, 140, 148, 148, 140, 136};
const Bytes kWorkedDecoded = {126, 124, 130, 131, 156, 156, 170, 171, 196, 196, 197,
                              196, 179, 178, 165, 164, 147, 146, 139, 138, 121, 120,
                              122, 123, 140, 141, 147, 146, 148, 148, 141, 140};

class CodecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { codec::InitVoiceCodec(); }

  // Every byte EncodeVoice writes: the counted ones and the one after them. The output starts
  // filled with 0xEE so that bytes the encoder must clear are seen to be cleared.
  static Bytes Encode(const Bytes& samples, int32_t& length) {
    const auto n = static_cast<int32_t>(samples.size());
    Bytes out(static_cast<size_t>(codec::EncodedBufferSize(n)) + 4, 0xEE);
    EXPECT_EQ(codec::EncodeVoice(samples.data(), n, out.data(), length), 1);
    out.resize(static_cast<size_t>(codec::EncodedBufferSize(n)));
    return out;
  }

  static Bytes Decode(const Bytes& stream, int32_t length) {
    Bytes out(static_cast<size_t>(codec::DecodedSampleCount(length)) + 4, 0xEE);
    int32_t count = -7;
    EXPECT_EQ(codec::DecodeVoice(stream.data(), length, out.data(), count), 1);
    EXPECT_EQ(count, codec::DecodedSampleCount(length));
    // Nothing past the decoded samples is touched.
    for (size_t i = static_cast<size_t>(count); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
    out.resize(static_cast<size_t>(count));
    return out;
  }
};

struct EncodeCase {
  std::string name;
  Bytes samples;
  Bytes written;  // counted bytes followed by the trailing byte
  int32_t length;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

class EncodeTable : public CodecTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodeTable, WritesTheExpectedBits) {
  const auto& c = GetParam();
  int32_t length = -1;
  EXPECT_EQ(Encode(c.samples, length), c.written);
  EXPECT_EQ(length, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EncodeTable,
    ::testing::Values(
        EncodeCase{"WorkedExample", kWorkedSamples, {0x5F, 0xFA, 0x10, 0x0F, 0x0D, 0x00}, 5},
        EncodeCase{"Silence32", Bytes(32, 128), {0x53, 0x9C, 0xE7, 0x39, 0xCE, 0x00}, 5},
        EncodeCase{"Silence16", Bytes(16, 128), {0x53, 0x9C, 0xE0}, 2},
        EncodeCase{"Silence12", Bytes(12, 128), {0x53, 0x9C}, 1},
        EncodeCase{"FourSamplesCountNothing", Bytes(4, 128), {0x50}, 0},
        EncodeCase{"TwoSamplesClearByteZero", Bytes(2, 200), {0x00}, 0},
        EncodeCase{"NoSamples", {}, {0x00}, 0},
        EncodeCase{"AllZero", Bytes(32, 0), {0x00, 0x00, 0x00, 0x21, 0x8C, 0x00}, 5},
        EncodeCase{"AllMax", Bytes(32, 255), {0xF7, 0xBD, 0xA7, 0x39, 0xCE, 0x00}, 5},
        // 13 x 0.85 + 13 x 0.15 rounds to 12.999..., so A is 12 and |A - B| = 9 sets the step
        // bit (code word 00001); a fused multiply-add would give 13 and no step.
        EncodeCase{"FirstHalfOf13And13Is12", {13, 13, 21, 21}, {0x08}, 0},
        // 0 x 0.85 + 20 x 0.15 is exactly 3.0 in double steps, so |A - B| = 8 sets no step
        // bit; wider intermediates would give 2 and a step.
        EncodeCase{"FirstHalfOf0And20Is3", {0, 20, 11, 11}, {0x00}, 0}),
    [](const auto& info) { return info.param.name; });

struct DecodeCase {
  std::string name;
  Bytes stream;
  Bytes samples;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeTable : public CodecTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTable, GivesTheExpectedSamples) {
  const auto& c = GetParam();
  EXPECT_EQ(Decode(c.stream, static_cast<int32_t>(c.stream.size())), c.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeTable,
    ::testing::Values(
        DecodeCase{"WorkedExample", {0x5F, 0xFA, 0x10, 0x0F, 0x0D}, kWorkedDecoded},
        DecodeCase{"Silence32",
                   {0x53, 0x9C, 0xE7, 0x39, 0xCE},
                   Repeat({{126, 124, 125, 125}, Repeat({{124, 124, 125, 125}}, 7)})},
        // The fourth code word runs past the second byte; its missing bits read as 0.
        DecodeCase{
            "Silence16CountedBytes",
            {0x53, 0x9C},
            Repeat({{126, 124, 125, 125}, Repeat({{124, 124, 125, 125}}, 2), {105, 104, 99, 98}})},
        DecodeCase{"OneByte", {0x53}, {126, 124, 125, 125, 124, 124, 123, 122}},
        DecodeCase{"ThreeZeroBytes", {0, 0, 0}, {112, 112, 107, 106, 89, 88, 83, 82, 65, 64,
                                                 59,  58,  41,  40,  35, 34, 17, 16, 11, 10}},
        DecodeCase{"Nothing", {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(CodecTest, DecodeOfNoBytesWritesNothing) {
  for (int32_t length : {0, -1, -40000}) {
    Bytes out(8, 0xEE);
    int32_t count = 99;
    codec::DecodeVoice(nullptr, length, out.data(), count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, Bytes(8, 0xEE));
  }
}

// Samples in, groups coded, bytes reported, samples decoded from those bytes.
TEST_F(CodecTest, SizesFollowTheGroupCount) {
  struct Row {
    int32_t samples, bytes, decoded;
  };
  for (const Row& r : {Row{2, 0, 0}, Row{4, 0, 0}, Row{12, 1, 8}, Row{16, 2, 16}, Row{32, 5, 32},
                       Row{2048, 320, 2048}, Row{4096, 640, 4096}, Row{11024, 1722, 11024}}) {
    SCOPED_TRACE(r.samples);
    int32_t length = -1;
    const Bytes stream = Encode(Bytes(static_cast<size_t>(r.samples), 128), length);
    EXPECT_EQ(length, r.bytes);
    EXPECT_EQ(Decode(stream, length).size(), static_cast<size_t>(r.decoded));
  }
}

// A count of 4j + 3 leaves the last group one sample short. The encoder reads no further than
// its input (an exact-size allocation, so a sanitizer build sees any over-read) and codes the
// group as if the third sample came again.
TEST_F(CodecTest, ShortLastGroupRepeatsItsThirdSample) {
  std::mt19937 random(7);
  for (int32_t n : {3, 7, 11, 35, 11027}) {
    SCOPED_TRACE(n);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[static_cast<size_t>(n)]);
    Bytes padded(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) exact[i] = padded[i] = static_cast<uint8_t>(random());
    padded.push_back(padded.back());

    Bytes got(static_cast<size_t>(codec::EncodedBufferSize(n)));
    int32_t length = -1;
    codec::EncodeVoice(exact.get(), n, got.data(), length);
    int32_t paddedLength = -1;
    EXPECT_EQ(got, Encode(padded, paddedLength));
    EXPECT_EQ(length, paddedLength);
  }
}

// A damaged stream can push the level index past either end; it is held there. Zero bytes walk
// it down to 0, where every code word 00000 then gives 4 4 3 2.
TEST_F(CodecTest, DamagedStreamHoldsTheLevelIndexAtTheEnd) {
  const Bytes decoded = Decode(Bytes(40, 0x00), 40);
  ASSERT_EQ(decoded.size(), 256u);
  EXPECT_EQ(Bytes(decoded.end() - 8, decoded.end()), Bytes({4, 4, 3, 2, 4, 4, 3, 2}));
  for (uint8_t fill : {0x00, 0xFF, 0xE7, 0x18}) {
    SCOPED_TRACE(fill);
    EXPECT_EQ(Decode(Bytes(500, fill), 500), reference::Decode(Bytes(500, fill), 500));
  }
}

// The real codec against the literal reference, on random and speech-like inputs of every
// length class, and on random byte streams (mostly damaged ones) for the decoder.
TEST_F(CodecTest, MatchesTheReferenceOnSeededInputs) {
  const auto seed = static_cast<uint32_t>(std::random_device{}());
  std::cout << "[ seed ] " << seed << " (set KESTRUNE_SEED to repeat)\n";
  const char* fixed = std::getenv("KESTRUNE_SEED");
  std::mt19937 random(fixed ? static_cast<uint32_t>(std::stoul(fixed)) : seed);
  std::uniform_int_distribution<int> byte(0, 255);

  for (int round = 0; round < 400; ++round) {
    const auto n = static_cast<int32_t>(random() % 3000);
    Bytes samples(static_cast<size_t>(n));
    if (round % 2 == 0) {
      for (auto& s : samples) s = static_cast<uint8_t>(byte(random));
    } else {
      int level = 128;  // a random walk, closer to speech than noise is
      for (auto& s : samples) {
        level = std::clamp(level + static_cast<int>(random() % 41) - 20, 0, 255);
        s = static_cast<uint8_t>(level);
      }
    }
    int32_t length = -1;
    int32_t referenceLength = -2;
    const Bytes got = Encode(samples, length);
    ASSERT_EQ(got, reference::Encode(samples, referenceLength)) << "samples " << n;
    ASSERT_EQ(length, referenceLength);
    ASSERT_EQ(Decode(got, length), reference::Decode(got, length)) << "samples " << n;

    Bytes stream(random() % 400);
    for (auto& b : stream) b = static_cast<uint8_t>(byte(random));
    const auto streamLength = static_cast<int32_t>(stream.size());
    ASSERT_EQ(Decode(stream, streamLength), reference::Decode(stream, streamLength));
  }
}

// Streams made by the encoder stay inside the scale: every decoded sample lies within 2..253.
TEST_F(CodecTest, EncodedStreamsDecodeWithinRange) {
  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) {
    Bytes samples(1024);
    for (auto& s : samples)
      s = static_cast<uint8_t>(round % 3 == 0 ? (random() & 1) * 255 : random());
    int32_t length = 0;
    for (uint8_t s : Decode(Encode(samples, length), length)) {
      ASSERT_GE(s, 2);
      ASSERT_LE(s, 253);
    }
  }
}

}  // namespace
