// The voice path end to end with the real Linux programs, in a network namespace of their own.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "tests/e2e/voice_path.h"

namespace {

TEST(VoicePath, OnePlayerTalksTheOtherHearsUntilTalkOff) {
  voicepath::OnePlayerTalksTheOtherHearsUntilTalkOff(
      std::filesystem::path(::testing::TempDir()) / "kestrune_e2e",
      {{KESTRUNE_MIXER, "--headless"}, SIGTERM, KESTRUNE_CLIENT, KESTRUNE_GAMESERVER});
}

}  // namespace
