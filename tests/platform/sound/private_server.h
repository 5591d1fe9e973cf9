// The private sound server of tests/with-pulse, for tests that take it away under a running
// program and bring it back. Only for test binaries started through that wrapper.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace privateserver {

inline bool Runs() {
  return std::system("pulseaudio --check 2>/dev/null") == 0;
}

// Kills the server and waits until it is gone.
inline void Kill() {
  ASSERT_EQ(std::system("pulseaudio --kill"), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Runs()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sound server did not stop";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Starts the server again as the wrapper started it; returns once it answers.
inline void Start() {
  const char* wrapper = std::getenv("KESTRUNE_WITH_PULSE");
  ASSERT_NE(wrapper, nullptr) << "run this test through tests/with-pulse";
  ASSERT_EQ(std::system((std::string("'") + wrapper + "' --start-server").c_str()), 0);
}

}  // namespace privateserver
