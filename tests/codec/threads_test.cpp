// The codec's first use on several threads at once, with nothing built before: the tables are
// built once, safely, and every thread gets the literal reference's bits and samples. This
// binary runs only this test so that no earlier test has built the tables already.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "codec/voice_codec.h"
#include "tests/support/reference_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Expected {
  Bytes samples;
  Bytes stream;  // counted bytes and the one after them
  int32_t length = 0;
  Bytes decoded;
};

TEST(CodecThreadsTest, FirstUseOnManyThreadsAgreesWithTheReference) {
  constexpr int kThreads = 4;
  std::mt19937 random(23);
  std::vector<Expected> expected(kThreads);
  for (auto& x : expected) {
    x.samples.resize(11024);
    int level = 128;
    for (auto& s : x.samples) {
      level = std::clamp(level + static_cast<int>(random() % 41) - 20, 0, 255);
      s = static_cast<uint8_t>(level);
    }
    x.stream = reference::Encode(x.samples, x.length);
    x.decoded = reference::Decode(x.stream, x.length);
  }

  std::vector<int> agreed(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const Expected& x = expected[static_cast<size_t>(i)];
      for (int round = 0; round < 20; ++round) {
        Bytes stream(x.stream.size());
        int32_t length = -1;
        codec::EncodeVoice(x.samples.data(), static_cast<int32_t>(x.samples.size()), stream.data(),
                           length);
        Bytes decoded(x.decoded.size());
        int32_t count = -1;
        codec::DecodeVoice(stream.data(), length, decoded.data(), count);
        if (stream != x.stream || length != x.length || decoded != x.decoded) return;
      }
      agreed[static_cast<size_t>(i)] = 1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(agreed, std::vector<int>(kThreads, 1));
}

}  // namespace
