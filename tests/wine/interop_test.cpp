// The Windows mixer under Wine serving the Linux programs: the game-server stand-in drives
// kestrune-mixer.exe and two headless Linux clients talk through it, with the same talk burst and
// the same checks of what each player heard as the all-Linux voice path test.
//
// Run by the Windows build's CTest inside its Wine set-up (tests/wine/wine-host-run), which names
// the Windows program in KESTRUNE_MIXER_EXE; the Linux programs come from the Linux build this
// test was built in. Skipped, saying why, when either is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/e2e/voice_path.h"

namespace {

namespace fs = std::filesystem;

// Where `wine` is on PATH; the test's process starter takes no bare names.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

TEST(WindowsMixerWithLinuxPrograms, OnePlayerTalksTheOtherHearsUntilTalkOff) {
  const char* exe = std::getenv("KESTRUNE_MIXER_EXE");
  if (exe == nullptr || !fs::exists(exe))
    GTEST_SKIP() << "KESTRUNE_MIXER_EXE names no kestrune-mixer.exe: run this from the Windows "
                    "build's ctest (scripts/test --windows)";
  for (const char* program : {KESTRUNE_CLIENT, KESTRUNE_GAMESERVER}) {
    if (!fs::exists(program))
      GTEST_SKIP() << program << " is missing: build the Linux programs first (scripts/test "
                   << "--windows builds them)";
  }
  const std::string wine = FindOnPath("wine");
  ASSERT_FALSE(wine.empty()) << "no wine on PATH";
  voicepath::OnePlayerTalksTheOtherHearsUntilTalkOff(
      fs::path(::testing::TempDir()) / "kestrune_wine_interop",
      {{wine, exe, "--headless"}, SIGINT, KESTRUNE_CLIENT, KESTRUNE_GAMESERVER});
}

}  // namespace
