// The Windows programs under Wine beside the Linux ones: the game-server stand-in drives
// kestrune-mixer.exe and two headless Linux clients talk through it, with the same talk burst and
// the same checks of what each player heard as the all-Linux voice path test; and the two builds
// of kestrune-codec write the same WAV files and streams from the same input.
//
// Run by the Windows build's CTest inside its Wine set-up (tests/wine/wine-host-run), which names
// the Windows programs in KESTRUNE_MIXER_EXE and KESTRUNE_CODEC_EXE; the Linux programs come from
// the Linux build this test was built in. Skipped, saying why, when either is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// Why the test cannot run: the Windows program in variable or one of the Linux programs is
// missing. Empty when all are there; exe is set to the Windows program.
std::string Missing(const char* variable, std::initializer_list<const char*> linuxPrograms,
                    std::string& exe) {
  const char* windows = std::getenv(variable);
  if (windows == nullptr || !fs::exists(windows))
    return std::string(variable) +
           " names no Windows program: run this from the Windows build's ctest (scripts/test "
           "--windows)";
  exe = windows;
  for (const char* program : linuxPrograms) {
    if (!fs::exists(program))
      return std::string(program) +
             " is missing: build the Linux programs first (scripts/test --windows builds them)";
  }
  return "";
}

TEST(WindowsMixerWithLinuxPrograms, OnePlayerTalksTheOtherHearsUntilTalkOff) {
  std::string exe;
  if (const std::string why =
          Missing("KESTRUNE_MIXER_EXE", {KESTRUNE_CLIENT, KESTRUNE_GAMESERVER}, exe);
      !why.empty())
    GTEST_SKIP() << why;
  const std::string wine = FindOnPath("wine");
  ASSERT_FALSE(wine.empty()) << "no wine on PATH";
  voicepath::OnePlayerTalksTheOtherHearsUntilTalkOff(
      fs::path(::testing::TempDir()) / "kestrune_wine_interop",
      {{wine, exe, "--headless"}, SIGINT, KESTRUNE_CLIENT, KESTRUNE_GAMESERVER});
}

// Decoding a stream to WAV gives the same file from either build, and encoding that file gives
// the same stream.
TEST(CodecToolOnBothSystems, WritesTheSameWavAndStreamFromTheSameInput) {
  std::string exe;
  if (const std::string why = Missing("KESTRUNE_CODEC_EXE", {KESTRUNE_CODEC}, exe); !why.empty())
    GTEST_SKIP() << why;
  const std::string wine = FindOnPath("wine");
  ASSERT_FALSE(wine.empty()) << "no wine on PATH";
  const fs::path dir = fs::path(::testing::TempDir()) / "kestrune_wine_codec";
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto file = [&](const std::string& name) { return (dir / name).string(); };
  auto run = [&](std::vector<std::string> argv, const std::string& name) {
    testsupport::Process p(argv, file(name + ".out"), file(name + ".err"));
    EXPECT_EQ(p.Wait(30000), 0) << name << ": " << testsupport::ReadText(file(name + ".err"));
  };
  // Three voice datagrams' worth of stream bytes.
  std::mt19937 random(7);
  std::string stream(3 * 1722, '\0');
  for (char& c : stream) c = static_cast<char>(random());
  std::ofstream(file("stream.bin"), std::ios::binary) << stream;

  run({KESTRUNE_CODEC, "decode", "--wav", file("stream.bin"), file("linux.wav")}, "linux-decode");
  run({wine, exe, "decode", "--wav", file("stream.bin"), file("windows.wav")}, "windows-decode");
  const std::string linuxWav = testsupport::ReadText(file("linux.wav"));
  ASSERT_GT(linuxWav.size(), 44u) << "the Linux tool wrote no samples";
  EXPECT_TRUE(testsupport::ReadText(file("windows.wav")) == linuxWav)
      << "the two builds wrote different WAV files";

  run({KESTRUNE_CODEC, "encode", "--wav", file("linux.wav"), file("linux.bin")}, "linux-encode");
  run({wine, exe, "encode", "--wav", file("linux.wav"), file("windows.bin")}, "windows-encode");
  const std::string linuxStream = testsupport::ReadText(file("linux.bin"));
  ASSERT_FALSE(linuxStream.empty()) << "the Linux tool wrote no stream";
  EXPECT_TRUE(testsupport::ReadText(file("windows.bin")) == linuxStream)
      << "the two builds encoded the same WAV file differently";
}

}  // namespace
