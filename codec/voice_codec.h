// The voice codec: 4 unsigned 8-bit samples become one 5-bit code word (1.25 bits a sample).
//
// A stream carries no header and no state from an earlier stream; every call encodes or decodes
// one self-contained stream (one datagram payload). The codec knows nothing of rate or channels:
// it treats its input as a plain run of bytes, four at a time.
//
// Results are bit-exact only under IEEE double arithmetic with every operation rounded on its
// own. Encoding and decoding read precomputed tables and do no floating point themselves; the
// tables are built in voice_codec.cpp, which is compiled with -ffp-contract=off and never with
// -ffast-math.
#pragma once

#include <cstdint>

namespace codec {

inline constexpr int kLevelCount = 32;

// Bytes EncodeVoice writes for sampleCount samples: the counted bytes plus the one after them.
constexpr int32_t EncodedBufferSize(int32_t sampleCount) {
  const int32_t groups = sampleCount > 2 ? (sampleCount + 1) / 4 : 0;
  return groups * 5 / 8 + 1;
}

// Samples DecodeVoice writes for streamLength bytes: 4 for every code word that starts inside
// the stream, that is 4 * ceil(8 * streamLength / 5).
constexpr int32_t DecodedSampleCount(int32_t streamLength) {
  return streamLength > 0 ? 4 * ((8 * streamLength + 4) / 5) : 0;
}

// Builds the codec's tables now rather than at the first encode or decode. The programs call it
// at start-up so that no voice call pays for the build; it is safe from any thread at any time,
// and later calls do nothing.
void InitVoiceCodec();

// Encodes sampleCount samples (signed count; 2 or fewer code nothing) into stream and sets
// streamLength to floor(5 * groups / 8), groups being floor((sampleCount + 1) / 4). stream must
// hold EncodedBufferSize(sampleCount) bytes: the byte after the counted ones is always written
// (it holds the bits of a part-filled last byte), and byte 0 is cleared even when nothing is coded.
// Never reads past samples[sampleCount - 1]: for a count of 4j + 3 the missing fourth sample of
// the last group repeats the third. Always returns 1.
int32_t EncodeVoice(const uint8_t* samples, int32_t sampleCount, uint8_t* stream,
                    int32_t& streamLength);

// Decodes streamLength bytes (0 or less decodes nothing and writes nothing) into samples and sets
// sampleCount to the number written, DecodedSampleCount(streamLength). Bits past the last byte
// read as 0. A damaged stream that would move the level index outside 0..31 is held at the nearer
// end, so the tables are never read outside their entries. Always returns 1.
int32_t DecodeVoice(const uint8_t* stream, int32_t streamLength, uint8_t* samples,
                    int32_t& sampleCount);

}  // namespace codec
