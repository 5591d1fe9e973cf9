// The game-server stand-in's commands and the datagrams they become.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/gameserver_commands.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns whatever was parsed, even on failure; error is set to empty on success, so a check for
// expected error text then fails.
std::vector<tools::GameServerCommand> Parse(const std::vector<std::string>& words,
                                            std::string* error = nullptr) {
  std::vector<tools::GameServerCommand> commands;
  std::string message;
  const bool ok = tools::ParseGameServerCommands(words, commands, message);
  if (error != nullptr) *error = ok ? "" : message;
  return commands;
}

TEST(GameServerCommands, BecomeTheUnmarkedControlDatagrams) {
  struct Row {
    std::vector<std::string> words;
    Bytes datagram;
  };
  // As the rows expect: join, leave and talk write the slot as four bytes, low byte first (-1
  // becomes FF FF FF FF); join writes the NUL-ended name before the slot; talk on and talk off
  // start with 2 and 3; raw accepts hex digits in either case.
  const std::vector<Row> rows = {
      {{"announce"}, {153}},
      {{"join", "0", "1.2.3.4"}, {0, '1', '.', '2', '.', '3', '.', '4', 0, 0, 0, 0, 0}},
      {{"join", "5", "h"}, {0, 'h', 0, 5, 0, 0, 0}},
      {{"leave", "3"}, {1, 3, 0, 0, 0}},
      {{"talk", "3", "on"}, {2, 3, 0, 0, 0}},
      {{"talk", "-1", "off"}, {3, 0xFF, 0xFF, 0xFF, 0xFF}},
      {{"raw", "01aBff"}, {1, 0xAB, 0xFF}},
  };
  for (const auto& r : rows) {
    const auto commands = Parse(r.words);
    // Each word list must give exactly one command; the first word names the row in a failure.
    ASSERT_EQ(commands.size(), 1u) << r.words[0];
    EXPECT_EQ(commands[0].datagram, r.datagram) << r.words[0];
  }
  // Words after a command's own arguments start the next command, and wait becomes a command of
  // its own, kWait, holding the milliseconds.
  const auto run = Parse({"announce", "wait", "250", "leave", "1"});
  ASSERT_EQ(run.size(), 3u);
  EXPECT_EQ(run[1].kind, tools::GameServerCommand::Kind::kWait);
  EXPECT_EQ(run[1].waitMs, 250);
}

TEST(GameServerCommands, BadCommandsSayWhatIsWrong) {
  struct Row {
    std::vector<std::string> words;
    std::string mentions;
  };
  // 99999999999 is rejected with the same text as 'x', and in 'announce leave' the second word
  // starts a leave that has no slot.
  for (const Row& r : std::vector<Row>{{{"jump"}, "unknown command 'jump'"},
                                       {{"join", "0"}, "missing NAME"},
                                       {{"join", "x", "h"}, "SLOT must be a whole number"},
                                       {{"leave", "99999999999"}, "SLOT must be a whole number"},
                                       {{"talk", "1"}, "missing on or off"},
                                       {{"talk", "1", "yes"}, "expected on or off"},
                                       {{"wait", "-5"}, "MS must be"},
                                       {{"raw", "123"}, "pairs of hex digits"},
                                       {{"raw", "zz"}, "pairs of hex digits"},
                                       {{"announce", "leave"}, "missing SLOT"}}) {
    std::string error;
    Parse(r.words, &error);
    EXPECT_NE(error.find(r.mentions), std::string::npos) << r.words[0] << ": " << error;
  }
}

TEST(GameServerCommands, DescribesWhatTheMixerSendsBack) {
  // Each description ends with the datagram's bytes in hex, for example 152 written as 98.
  const uint8_t join[] = {1, 0}, shutdown[] = {1, 152}, odd[] = {7, 7, 7};
  EXPECT_EQ(tools::DescribeMixerDatagram(join, 2), "ack join [01 00]");
  EXPECT_EQ(tools::DescribeMixerDatagram(shutdown, 2), "mixer shutting down [01 98]");
  EXPECT_EQ(tools::DescribeMixerDatagram(odd, 3), "unexpected datagram of 3 bytes [07 07 07]");
}

}  // namespace
