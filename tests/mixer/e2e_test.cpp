// kestrune-mixer as a program: this test plays the game server and the players' clients over
// loopback and reads the mixer's log from its standard output.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "tests/mixer/mixer_conversation.h"

namespace {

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
  mixertest::EndAtOnceWhenTheControlPortIsTaken(StartHeadless);
}

}  // namespace
