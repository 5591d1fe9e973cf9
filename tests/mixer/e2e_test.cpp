// kestrune-mixer as a program: this test plays the game server and the players' clients over
// loopback and reads the mixer's log from its standard output.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "tests/mixer/mixer_conversation.h"

namespace {

using mixertest::Bytes;
using mixertest::Listener;
using mixertest::MixerProcess;

std::unique_ptr<MixerProcess> StartHeadless() {
  return std::make_unique<MixerProcess>(std::vector<std::string>{KESTRUNE_MIXER_BIN, "--headless"});
}

TEST(MixerProgram, ServesAGameFromAnnounceToShutdown) {
  mixertest::ServeAGameFromAnnounceToShutdown(StartHeadless, SIGTERM);
}

TEST(MixerProgram, BurstOfControlMessagesIsHandledInOrder) {
  mixertest::HandleABurstOfControlMessagesInOrder(StartHeadless, SIGINT);
}

TEST(MixerProgram, EndsAtOnceWhenTheControlPortIsTaken) {
  EXPECT_EQ(mixertest::EndAtOnceWhenTheControlPortIsTaken(StartHeadless), "Address already in use");
}

// Every way the mixer gives up before it starts: the words on standard error, nothing logged,
// and the exit code its help names.
TEST(MixerProgram, GivingUpSaysWhyAndExitsWithItsCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } const cases[] = {
      // 192.0.2.1 is a documentation address, on no interface here.
      {{"--bind", "192.0.2.1"},
       255,
       "kestrune-mixer: cannot bind UDP 192.0.2.1:40050: Cannot assign requested address\n"},
      {{"--bind", "no.such.address"}, 2, "kestrune-mixer: not an IPv4 address: no.such.address\n"},
      {{"--frobnicate"}, 2, "kestrune-mixer: "},
      {{"extra"}, 2, "kestrune-mixer: unexpected argument extra\n"},
      // Dotted but out of range: refused without asking a name service.
      {{"--game-server", "999.1.1.1"},
       2,
       "kestrune-mixer: --game-server: cannot resolve 999.1.1.1\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{KESTRUNE_MIXER_BIN, "--headless"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    MixerProcess mixer(argv);
    EXPECT_EQ(mixer.Wait(), c.code) << c.args.front();
    EXPECT_EQ(mixer.ReadToEnd(), std::optional<std::string>("")) << c.args.front();
    const std::string errors = mixer.ReadErrors();
    EXPECT_EQ(errors.rfind(c.says, 0), 0u) << c.args.front() << ": " << errors;
  }
}

// With --game-server the program answers its game server alone: a stranger on 127.0.0.9 is
// logged once and neither acknowledged nor made the game server.
TEST(MixerProgram, GameServerOptionIgnoresStrangers) {
  Listener gameServer("127.0.0.1", 40030);
  Listener stranger("127.0.0.9", 40030);
  MixerProcess mixer({KESTRUNE_MIXER_BIN, "--headless", "--game-server", "127.0.0.1"});
  ASSERT_TRUE(testsupport::WaitForUdpPort(40050));
  for (int i = 0; i < 2; ++i) mixertest::SendTo(40050, {153}, "127.0.0.1", "127.0.0.9");
  EXPECT_TRUE(stranger.Quiet(300));
  ASSERT_TRUE(mixertest::Announce(gameServer));
  mixer.Signal(SIGTERM);
  EXPECT_EQ(gameServer.Take(), Bytes({1, 152}));
  EXPECT_EQ(mixer.Wait(), 0);
  EXPECT_EQ(mixer.ReadToEnd(),
            std::optional<std::string>(mixertest::StartLine() + "Ignored control from 127.0.0.9.\n"
                                                                "Server IP: 127.0.0.1\n"
                                                                "Mixer stopped.\n"));
}

// A hang-up is a close like SIGINT and SIGTERM: the shutdown notice, the stop line, exit code 0.
TEST(MixerProgram, HangUpShutsDownCleanly) {
  Listener gameServer("127.0.0.1", 40030);
  const auto mixer = StartHeadless();
  ASSERT_TRUE(mixertest::Announce(gameServer));
  mixer->Signal(SIGHUP);
  EXPECT_EQ(gameServer.Take(), Bytes({1, 152}));
  EXPECT_EQ(mixer->Wait(), 0);
  EXPECT_EQ(mixer->ReadToEnd(),
            std::optional<std::string>(mixertest::StartLine() + "Server IP: 127.0.0.1\n"
                                                                "Mixer stopped.\n"));
}

}  // namespace
