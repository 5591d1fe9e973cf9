// A plain, literal rendering of the voice codec's algorithm, step by step, scanning all 32
// levels for every group and doing every double operation for every group and code word. The
// real codec reads precomputed tables instead; tests and benchmarks hold it, and each of its
// table entries, to the same bits as this one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace reference {

// The steps of one group, as Encode takes them: the first-half and second-half values, the
// nearest level by a scan of all 32, and the group's bits with the level index after it.
int32_t ComputeFirstHalf(int32_t s0, int32_t s1);
int32_t ComputeSecondHalf(int32_t s2, int32_t s3);
int32_t FindNearestLevel(int32_t a);

struct GroupBits {
  int32_t k;  // index change, 0..7
  int d;      // direction bit
  int s;      // step bit
  int32_t levelIndex;
};
GroupBits EncodeGroup(int32_t a, int32_t b, int32_t levelIndex);

// One code word as Decode takes it: its four samples, from the decoder state given, which it
// then moves on. Indexes that would leave 0..31 are held at the nearer end.
struct DecoderState {
  int32_t previousLevel;
  int32_t levelIndex;
};
constexpr DecoderState kDecoderStart = {128, 16};
std::array<uint8_t, 4> DecodeCodeWord(int32_t k, int d, int s, DecoderState& state);

// Same contract as codec::EncodeVoice: returns the output buffer (counted bytes plus the one
// after them) and sets streamLength.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& samples, int32_t& streamLength);

// Same contract as codec::DecodeVoice over the first streamLength bytes of stream.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& stream, int32_t streamLength);

}  // namespace reference
