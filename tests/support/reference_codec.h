// A plain, literal rendering of the voice codec's algorithm, step by step, scanning all 32
// levels for every group. The real codec takes shortcuts; tests and benchmarks hold it to the
// same bits as this one.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

// Same contract as codec::EncodeVoice: returns the output buffer (counted bytes plus the one
// after them) and sets streamLength.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& samples, int32_t& streamLength);

// Same contract as codec::DecodeVoice over the first streamLength bytes of stream.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& stream, int32_t streamLength);

}  // namespace reference
