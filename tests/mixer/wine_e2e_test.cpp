// kestrune-mixer.exe, the Windows build of the mixer, under Wine, holding the same conversation as
// the Linux program's end-to-end test with this native Linux process as game server and clients.
// Ctrl+C (SIGINT, which Wine hands the program as a console Ctrl+C) is its close; Wine ends a
// program on SIGTERM without asking it.
//
// Run by the Windows build's CTest inside its Wine set-up (tests/wine/wine-host-run), which names
// the program in KESTRUNE_MIXER_EXE; skipped when started any other way.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/mixer/mixer_conversation.h"

namespace {

using mixertest::Bytes;
using mixertest::Listener;
using mixertest::MixerProcess;
using mixertest::SendTo;

std::string MixerExe() {
  const char* exe = std::getenv("KESTRUNE_MIXER_EXE");
  return exe != nullptr && std::filesystem::exists(exe) ? exe : "";
}

class WineMixer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (MixerExe().empty())
      GTEST_SKIP() << "KESTRUNE_MIXER_EXE names no kestrune-mixer.exe: run this from the Windows "
                      "build's ctest (scripts/test --windows)";
  }
  static std::unique_ptr<MixerProcess> StartHeadless() {
    return std::make_unique<MixerProcess>(
        std::vector<std::string>{"wine", MixerExe(), "--headless"});
  }
};

TEST_F(WineMixer, ServesAGameFromAnnounceToShutdown) {
  mixertest::ServeAGameFromAnnounceToShutdown(StartHeadless, SIGINT);
}

TEST_F(WineMixer, BurstOfControlMessagesIsHandledInOrder) {
  mixertest::HandleABurstOfControlMessagesInOrder(StartHeadless, SIGINT);
}

// The reason is Winsock's own text, in whatever words the Wine set-up gives it.
TEST_F(WineMixer, EndsAtOnceWhenTheControlPortIsTaken) {
  mixertest::EndAtOnceWhenTheControlPortIsTaken(StartHeadless);
}

// Winsock under Wine gives the announcer's own address: a second game server on another address
// takes over, and the acknowledgements and the shutdown notice follow it there.
TEST_F(WineMixer, LaterAnnounceFromAnotherAddressTakesOver) {
  Listener first("127.0.0.1", 40030), second("127.0.0.9", 40030);
  const auto mixer = StartHeadless();
  ASSERT_TRUE(mixertest::Announce(first));
  SendTo(40050, {153}, "127.0.0.1", "127.0.0.9");
  EXPECT_EQ(second.Take(), Bytes({1, 153}));
  SendTo(40050, mixertest::SlotMessage(2, 4), "127.0.0.1", "127.0.0.9");
  EXPECT_EQ(second.Take(), Bytes({1, 2}));
  mixer->Signal(SIGINT);
  EXPECT_EQ(second.Take(), Bytes({1, 152}));
  EXPECT_TRUE(first.Quiet()) << "the first game server still hears from the mixer";
  EXPECT_EQ(mixer->Wait(), 0);
  EXPECT_EQ(mixer->ReadUntil("Mixer stopped.\n"),
            mixertest::StartLine() +
                "Server IP: 127.0.0.1\nServer IP: 127.0.0.9\nChat: 4.\nMixer stopped.\n");
}

}  // namespace
