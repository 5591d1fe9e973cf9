// kestrune-mixer.exe with its window, under Wine on the Wine set-up's X display with openbox as
// window manager, driven from outside as a person would: the window manager shows its title, the
// keyboard (xdotool) reaches the accelerators and the menus, and File, Exit or Ctrl+C ends the
// mixer with the shutdown notice. Screenshots of each step go to KESTRUNE_SCREENSHOTS, for a person
// to look at.
//
// Run by the Windows build's CTest inside its Wine set-up (tests/wine/wine-host-run); skipped when
// started any other way.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/mixer/mixer_conversation.h"

namespace {

using mixertest::Bytes;
using mixertest::Listener;
using mixertest::MixerProcess;

// Runs a shell command line; its standard output, trailing line feed taken off.
std::string Output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  std::array<char, 512> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The X windows whose name is exactly name, waiting up to ms for there to be count of them.
std::vector<std::string> WindowsNamed(const std::string& name, size_t count, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::vector<std::string> found;
  do {
    found.clear();
    std::istringstream ids(
        Output("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null"));
    for (std::string id; ids >> id;) found.push_back(id);
    if (found.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return found;
}

// Gives the window the keyboard and types keys (xdotool's names, "alt+slash").
void Type(const std::string& window, const std::string& keys) {
  std::system(("xdotool windowactivate --sync " + window + " >/dev/null 2>&1").c_str());
  std::system(("xdotool key --delay 50 " + keys).c_str());
}

class WineMixerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("KESTRUNE_MIXER_EXE");
    if (exe == nullptr || !std::filesystem::exists(exe) || std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "KESTRUNE_MIXER_EXE names no kestrune-mixer.exe, or there is no DISPLAY: "
                      "run this from the Windows build's ctest (scripts/test --windows)";
    exe_ = exe;
    const char* shots = std::getenv("KESTRUNE_SCREENSHOTS");
    shots_ = shots != nullptr ? shots : ::testing::TempDir() + "kestrune-wine-shots";
    std::filesystem::create_directories(shots_);
  }
  // Saves the whole screen as name.png.
  void Shot(const std::string& name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the windows paint
    const std::string file = (std::filesystem::path(shots_) / (name + ".png")).string();
    EXPECT_EQ(std::system(("import -window root " + file).c_str()), 0) << file;
    std::printf("screenshot: %s\n", file.c_str());
  }

  std::string exe_;
  std::string shots_;
};

TEST_F(WineMixerWindow, TitleAcceleratorsMenusAndExitThroughTheDesktop) {
  Listener gameServer("127.0.0.1", 40030);
  MixerProcess mixer({"wine", exe_});
  ASSERT_TRUE(mixer.started());
  const auto main = WindowsNamed("Win32 Kestrune Mixer", 1, 10000);
  ASSERT_EQ(main.size(), 1u) << "no window titled Win32 Kestrune Mixer";
  // The title the window manager shows in its frame.
  EXPECT_NE(Output("xprop -id " + main[0] + " _NET_WM_NAME").find("\"Win32 Kestrune Mixer\""),
            std::string::npos);
  ASSERT_TRUE(mixertest::Announce(gameServer));
  Shot("mixer-window");

  // Alt+"/" and Alt+"?" typed on the keyboard: an About box each.
  Type(main[0], "alt+slash");
  EXPECT_EQ(WindowsNamed("About", 1).size(), 1u) << "Alt+/ opened no About box";
  Type(main[0], "alt+question");
  EXPECT_EQ(WindowsNamed("About", 2).size(), 2u) << "Alt+? opened no second About box";
  Shot("mixer-about");
  // Help, About through the menu's mnemonics: a third.
  Type(main[0], "alt+h");
  Shot("mixer-help-menu");
  std::system("xdotool key a");
  EXPECT_EQ(WindowsNamed("About", 3).size(), 3u) << "Help, About opened no third box";
  // The close button of a box (Alt+F4, through the window manager) closes that box only.
  const auto boxes = WindowsNamed("About", 3);
  ASSERT_FALSE(boxes.empty());
  Type(boxes.back(), "alt+F4");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (WindowsNamed("About", 0, 0).size() != 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(WindowsNamed("About", 0, 0).size(), 2u) << "Alt+F4 did not close one About box";

  // File, Exit: the window goes, the game server gets the shutdown notice, the exit code is 0.
  Type(main[0], "alt+f");
  Shot("mixer-file-menu");
  std::system("xdotool key x");
  EXPECT_EQ(gameServer.Take(5000), Bytes({1, 152}));
  EXPECT_EQ(mixer.Wait(), 0);
  EXPECT_EQ(mixer.ReadToEnd(),
            std::optional<std::string>(mixertest::StartLine() + "Server IP: 127.0.0.1\n"
                                                                "Mixer stopped.\n"));
  EXPECT_TRUE(WindowsNamed("Win32 Kestrune Mixer", 1, 0).empty());
}

// Ctrl+C in the mixer's console (SIGINT, which Wine hands the program as the console's Ctrl+C)
// closes the window as Exit does.
TEST_F(WineMixerWindow, CtrlCClosesTheWindowAsExitDoes) {
  Listener gameServer("127.0.0.1", 40030);
  MixerProcess mixer({"wine", exe_});
  ASSERT_EQ(WindowsNamed("Win32 Kestrune Mixer", 1, 10000).size(), 1u);
  ASSERT_TRUE(mixertest::Announce(gameServer));
  mixer.Signal(SIGINT);
  EXPECT_EQ(gameServer.Take(5000), Bytes({1, 152}));
  EXPECT_EQ(mixer.Wait(), 0);
  EXPECT_TRUE(WindowsNamed("Win32 Kestrune Mixer", 1, 0).empty());
}

}  // namespace
