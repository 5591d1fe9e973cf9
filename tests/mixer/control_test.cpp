// The control channel and the player table over real loopback sockets: what each control message
// does to the table, what it prints, what the player's client and the game server receive.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "kestrune/version.h"
#include "mixer/control.h"
#include "mixer/main_window.h"
#include "mixer/player_table.h"
#include "tests/mixer/mixer_support.h"

namespace {

using mixertest::Bytes;
using mixertest::JoinMessage;
using mixertest::Listener;
using mixertest::SlotMessage;

// Counts repaint requests, standing in for the window.
class CountingWindow : public mixer::WindowHost {
 public:
  bool CreateMainWindow() override { return true; }
  void InvalidateMainWindow() override { ++invalidated; }
  // Returns false at once, which a main loop would read as the window being closed; these tests
  // call HandleControl themselves instead of waiting for messages.
  bool WaitMessage(int) override { return false; }
  int invalidated = 0;
};

// The two log lines a join prints, with the slot's port worked out as 40051 + slot (slot 2 gives
// 40053) and the socket number, which is -1 when the slot's port could not be bound.
std::string JoinLines(int slot, const char* name, int socket) {
  return "\n*Player " + std::to_string(slot) + " at " + name + ":" + std::to_string(40051 + slot) +
         " joined the game (asked as " + std::to_string(slot) + ").  Socket " +
         std::to_string(socket) + ".\n";
}

// The seven-byte welcome a joining client gets: 1, 1, the slot's port low byte first, then three
// zeros; 40051 is 0x9C73, so slot 0 gets {1, 1, 0x73, 0x9C, 0, 0, 0}.
Bytes Welcome(int port) {
  return {1, 1, static_cast<uint8_t>(port & 0xFF), static_cast<uint8_t>(port >> 8), 0, 0, 0};
}

class ControlChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gameServer_.ok() && client_.ok());
    ASSERT_GE(mixer::StartControl(), 0);
    mixer::mainWindow = &window_;
    // The announce comes first so later acknowledgements have a game server to go to; its own
    // acknowledgement {1, 153} is taken here so tests see only theirs.
    Handle({153});
    ASSERT_EQ(gameServer_.Take(), Bytes({1, 153}));
    log_.Take();
  }
  void TearDown() override {
    // The trusted sender, window, player table and control socket are global, so they are cleared
    // before the next test's SetUp reopens them.
    mixer::trustedGameServer.reset();
    mixer::mainWindow = nullptr;
    mixer::ResetPlayers();
    mixer::StopControl();
  }

  // Sends one control datagram to port 40050 from `from` and lets the mixer handle it.
  void Handle(const Bytes& message, const char* from = "127.0.0.1") {
    // The datagram leaves from `from`, a loopback address, so tests can play senders other than
    // the game server.
    mixertest::SendTo(40050, message, "127.0.0.1", from);
    pollfd p{mixer::controlSocket.Get(), POLLIN, 0};
    // Waits up to two seconds until the datagram can be read, so HandleControl runs only after it
    // has arrived.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    mixer::HandleControl();
  }

  mixertest::LogCapture log_;
  CountingWindow window_;
  // The game server gets acknowledgements on 40030; the client gets welcomes and leave notices on
  // 40040.
  Listener gameServer_{"127.0.0.1", 40030};
  Listener client_{"127.0.0.1", 40040};
};

TEST_F(ControlChannel, JoinsBindTheSlotPortWelcomeAndCount) {
  Handle(JoinMessage("127.0.0.1", 0));
  Handle(JoinMessage("127.0.0.1", 1));
  for (int slot : {0, 1}) {
    EXPECT_EQ(client_.Take(), Welcome(40051 + slot)) << slot;
    EXPECT_EQ(gameServer_.Take(), Bytes({1, 0})) << slot;
    EXPECT_TRUE(mixer::IsJoined(slot));
    // Binding the slot's port again fails with -1 while the mixer's socket holds it.
    EXPECT_EQ(net::BindUdpPort(net::GetPlayerPort(slot)), -1) << "slot port not held";
  }
  // Each join logs its own lines and then the new count, in arrival order.
  EXPECT_EQ(log_.Take(), JoinLines(0, "127.0.0.1", mixer::players[0].socket.Get()) +
                             "Number of clients: 1\n" +
                             JoinLines(1, "127.0.0.1", mixer::players[1].socket.Get()) +
                             "Number of clients: 2\n");
  EXPECT_EQ(mixer::clientCount, 2);
}

// The 13-byte join: type 0, "1.2.3.4", NUL, then slot 5. The welcome goes to 1.2.3.4, which this
// namespace cannot reach, so only the table, the log and the acknowledgement are seen.
TEST_F(ControlChannel, ThirteenByteJoinTakesSlotFive) {
  const Bytes join{0, '1', '.', '2', '.', '3', '.', '4', 0, 5, 0, 0, 0};
  Handle(join);
  EXPECT_EQ(gameServer_.Take(), Bytes({1, 0}));
  EXPECT_TRUE(mixer::IsJoined(5));
  EXPECT_STREQ(mixer::players[5].name, "1.2.3.4");
  // Slot 5's port is 40051 + 5.
  EXPECT_EQ(mixer::players[5].port, 40056);
}

// A slot given out of joining order is welcomed with the port its socket listens on, not with
// 40051 + the number of players.
TEST_F(ControlChannel, WelcomeNamesTheSlotsOwnPort) {
  Handle(JoinMessage("127.0.0.1", 3));
  EXPECT_EQ(client_.Take(), Welcome(40054));
  EXPECT_EQ(mixer::clientCount, 1);
}

TEST_F(ControlChannel, JoinWithPortInUseIsStillTakenWelcomedAndCounted) {
  // Holding slot 2's port on every address makes the mixer's bind fail, so the log shows the error
  // and socket -1.
  Listener squatter("0.0.0.0", 40053);
  ASSERT_TRUE(squatter.ok());
  Handle(JoinMessage("127.0.0.1", 2));
  EXPECT_EQ(log_.Take(), "cannot create player 2 socket.\n" + JoinLines(2, "127.0.0.1", -1) +
                             "Number of clients: 1\n");
  EXPECT_FALSE(mixer::players[2].socket.IsOpen());
  EXPECT_EQ(client_.Take(), Welcome(40053));
  EXPECT_EQ(gameServer_.Take(), Bytes({1, 0}));
  EXPECT_EQ(mixer::clientCount, 1);
}

TEST_F(ControlChannel, RejoinMovesThePlayerWithoutCountingTwice) {
  Listener newHost("127.0.0.2", 40040);
  Handle(JoinMessage("127.0.0.1", 0));
  // Kept to show that the rejoin below reuses the socket rather than opening a new one.
  const int socket = mixer::players[0].socket.Get();
  Handle(JoinMessage("127.0.0.2", 0));
  EXPECT_EQ(newHost.Take(), Welcome(40051));
  EXPECT_STREQ(mixer::players[0].name, "127.0.0.2");
  EXPECT_EQ(mixer::players[0].socket.Get(), socket);
  EXPECT_EQ(mixer::clientCount, 1);
  // A rejoin logs a join again but the count stays at 1.
  EXPECT_EQ(log_.Take(), JoinLines(0, "127.0.0.1", socket) + "Number of clients: 1\n" +
                             JoinLines(0, "127.0.0.2", socket) + "Number of clients: 1\n");
}

TEST_F(ControlChannel, LeaveTellsTheClientAndFreesTheSlot) {
  Handle(JoinMessage("127.0.0.1", 4));
  ASSERT_TRUE(client_.Take());
  ASSERT_TRUE(gameServer_.Take());
  log_.Take();

  // Message type 1 is a leave; the acknowledgement is 1 followed by that type.
  Handle(SlotMessage(1, 4));
  // The leaving client is told {1, 153}.
  EXPECT_EQ(client_.Take(), Bytes({1, 153}));
  EXPECT_EQ(gameServer_.Take(), Bytes({1, 1}));
  EXPECT_EQ(log_.Take(), "Player 4 left the game.\n");
  EXPECT_FALSE(mixer::IsJoined(4));
  EXPECT_STREQ(mixer::players[4].name, "");
  EXPECT_EQ(mixer::players[4].port, 0);
  EXPECT_EQ(mixer::clientCount, 0);
  // Binding 40055, slot 4's port, succeeds only once the mixer has closed its socket.
  const int rebound = net::BindUdpPort(40055);
  EXPECT_GE(rebound, 0) << "the slot's socket was not closed";
  net::CloseSocket(rebound);

  // A second leave finds the slot free: nobody is told, the count stays, the message is taken.
  Handle(SlotMessage(1, 4));
  EXPECT_TRUE(client_.Quiet());
  EXPECT_EQ(gameServer_.Take(), Bytes({1, 1}));
  EXPECT_EQ(mixer::clientCount, 0);
}

TEST_F(ControlChannel, MarkedDatagramReadsAsLeave) {
  Handle(JoinMessage("127.0.0.1", 0));
  ASSERT_TRUE(client_.Take());
  ASSERT_TRUE(gameServer_.Take());
  // A type byte of 1 followed by zero bytes is handled as the leave of slot 0.
  Handle({1, 0, 0, 0, 0});
  EXPECT_EQ(client_.Take(), Bytes({1, 153}));
  EXPECT_EQ(gameServer_.Take(), Bytes({1, 1}));
  EXPECT_FALSE(mixer::IsJoined(0));
}

TEST_F(ControlChannel, TalkNoticesReachTheClientAndChangeNothing) {
  Handle(JoinMessage("127.0.0.1", 3));
  ASSERT_TRUE(client_.Take());
  ASSERT_TRUE(gameServer_.Take());
  log_.Take();
  struct Row {
    uint8_t type;
    const char* line;
  };
  // Type 2 starts chat and type 3 stops it; both are echoed as {1, type} to the client and the
  // game server.
  for (const Row& row : {Row{2, "Chat: 3.\n"}, Row{3, "Stop chat: 3.\n"}}) {
    Handle(SlotMessage(row.type, 3));
    EXPECT_EQ(log_.Take(), row.line);
    EXPECT_EQ(client_.Take(), Bytes({1, row.type}));
    EXPECT_EQ(gameServer_.Take(), Bytes({1, row.type}));
    // The talk notices leave the slot's number, port and audio flag as the join set them.
    EXPECT_EQ(mixer::players[3].number, 3);
    EXPECT_EQ(mixer::players[3].port, 40054);
    EXPECT_EQ(mixer::players[3].hasAudio, 0);
  }
}

TEST_F(ControlChannel, FortyNineCharacterNameIsTaken) {
  // Digits only: parsed as a dotted address that does not parse, so no name service is asked.
  Handle(JoinMessage(std::string(49, '1'), 7));
  EXPECT_EQ(gameServer_.Take(), Bytes({1, 0}));
  EXPECT_EQ(std::string(mixer::players[7].name), std::string(49, '1'));
}

TEST_F(ControlChannel, AnnounceTakesOverAndRepaints) {
  Listener first("127.0.0.7", 40030);
  Listener second("127.0.0.9", 40030);
  const int before = window_.invalidated;
  // Bytes after 153 are ignored; the sender becomes the game server and is acknowledged.
  Handle({153, 42, 42}, "127.0.0.7");
  EXPECT_EQ(log_.Take(), "Server IP: 127.0.0.7\n");
  EXPECT_EQ(first.Take(), Bytes({1, 153}));
  EXPECT_EQ(mixer::ComposeWindowText(mixer::gameServerAddress),
            "Kestrune Server Mixing Application\nVersion w32-" KESTRUNE_VERSION "\n127.0.0.7");

  Handle({153}, "127.0.0.9");
  EXPECT_EQ(second.Take(), Bytes({1, 153}));
  EXPECT_EQ(mixer::gameServerAddress, "127.0.0.9");
  // Each announce asks for one repaint.
  EXPECT_EQ(window_.invalidated, before + 2);
  // Later acknowledgements follow the new game server.
  Handle(SlotMessage(3, 0));
  EXPECT_EQ(second.Take(), Bytes({1, 3}));
  EXPECT_TRUE(first.Quiet());
}

// The fixture's game server is 127.0.0.1; 127.0.0.9 and 127.0.0.10 are strangers. The rows run
// in order on one mixer, so a stranger's second datagram shows it is logged only once.
TEST_F(ControlChannel, TrustedGameServerAloneIsHeard) {
  struct Row {
    const char* trusted;  // nullptr: any sender
    const char* from;
    Bytes message;
    bool acknowledged;
    const char* log;
  };
  const Row rows[] = {
      {nullptr, "127.0.0.9", SlotMessage(1, 0), true, ""},
      {"127.0.0.1", "127.0.0.1", SlotMessage(1, 0), true, ""},
      {"127.0.0.1", "127.0.0.9", SlotMessage(1, 0), false, "Ignored control from 127.0.0.9.\n"},
      {"127.0.0.1", "127.0.0.9", {153}, false, ""},
      {"127.0.0.1", "127.0.0.10", JoinMessage("127.0.0.1", 0), false,
       "Ignored control from 127.0.0.10.\n"},
      {"127.0.0.1", "127.0.0.1", SlotMessage(3, 0), true, "Stop chat: 0.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.trusted ? row.trusted : "any") + " trusted, from " + row.from);
    // Cleared each row so one row's trusted sender does not carry into the next.
    mixer::trustedGameServer.reset();
    if (row.trusted) {
      in_addr address{};
      ASSERT_TRUE(net::ResolveHost(row.trusted, address));
      mixer::trustedGameServer = address;
    }
    Handle(row.message, row.from);
    if (row.acknowledged) {
      EXPECT_EQ(gameServer_.Take(), Bytes({1, row.message[0]}));
    } else {
      EXPECT_TRUE(gameServer_.Quiet());
    }
    EXPECT_EQ(log_.Take(), row.log);
    // No row moves the game server, not even the stranger's announce.
    EXPECT_EQ(mixer::gameServerAddress, "127.0.0.1");
    // The leaves find slot 0 free and the stranger's join is ignored, so no row leaves slot 0
    // joined.
    EXPECT_FALSE(mixer::IsJoined(0));
    EXPECT_TRUE(client_.Quiet(0));
  }
}

// Forged source addresses cannot grow the list of logged strangers or flood the log.
TEST_F(ControlChannel, LoggedStrangersAreBounded) {
  mixer::trustedGameServer = in_addr{htonl(0x7F000001)};
  static net::MixerDatagram record{};
  // A two-byte announce, type 153 and a zero byte, fed straight to DispatchControl with no socket
  // involved.
  record.count = 2;
  record.data[0] = 153;
  std::string expected;
  for (int i = 0; i < mixer::kLoggedStrangers + 50; ++i) {
    // Sender 10.0.0.i, a different stranger each round; only the first kLoggedStrangers are
    // logged, the other fifty are not.
    record.sender.sin_addr.s_addr = htonl(0x0A000000u + static_cast<uint32_t>(i));
    mixer::DispatchControl(record);
    if (i < mixer::kLoggedStrangers) {
      expected +=
          "Ignored control from " + net::FormatDottedAddress(record.sender.sin_addr) + ".\n";
    }
  }
  // The first stranger again: it is already logged, so no further line appears.
  record.sender.sin_addr.s_addr = htonl(0x0A000000u);
  mixer::DispatchControl(record);
  EXPECT_EQ(log_.Take(), expected);
  EXPECT_EQ(mixer::gameServerAddress, "127.0.0.1");
  EXPECT_TRUE(gameServer_.Quiet());
}

TEST_F(ControlChannel, FailedReceiveIsNoMessage) {
  // All zeros would read as a join of slot 0 with an empty name.
  net::MixerDatagram failed{};
  // A count of -1 marks the receive as failed, so its zeroed data is never read as a message.
  failed.count = -1;
  mixer::DispatchControl(failed);
  EXPECT_FALSE(mixer::IsJoined(0));
  EXPECT_TRUE(gameServer_.Quiet());
  EXPECT_EQ(log_.Take(), "");
}

struct Dropped {
  const char* what;
  Bytes message;
};

// Reuses ControlChannel's setup for each row below.
class DroppedControl : public ControlChannel, public ::testing::WithParamInterface<Dropped> {};

TEST_P(DroppedControl, ChangesNothingAndIsNotAcknowledged) {
  Handle(GetParam().message);
  EXPECT_TRUE(gameServer_.Quiet());
  EXPECT_TRUE(client_.Quiet(0));
  EXPECT_EQ(log_.Take(), "");
  EXPECT_EQ(mixer::clientCount, 0);
  // Checks every slot, not only the ones the row names.
  for (int slot = 0; slot < net::kSlotCount; ++slot) EXPECT_FALSE(mixer::IsJoined(slot));
}

// Slots 100 and -1 are out of range, types 4, 200 and 152 are not handled, and a fifty-character
// name is one too long; each row's test is named by its `what`.
INSTANTIATE_TEST_SUITE_P(Rows, DroppedControl,
                         ::testing::Values(Dropped{"join100", JoinMessage("127.0.0.1", 100)},
                                           Dropped{"joinMinus1", JoinMessage("127.0.0.1", -1)},
                                           Dropped{"leave100", SlotMessage(1, 100)},
                                           Dropped{"leaveMinus1", SlotMessage(1, -1)},
                                           Dropped{"talkOn100", SlotMessage(2, 100)},
                                           Dropped{"talkOffMinus1", SlotMessage(3, -1)},
                                           Dropped{"type4", {4, 0, 0, 0, 0}},
                                           Dropped{"type200", {200}}, Dropped{"type152", {152}},
                                           Dropped{"name50", JoinMessage(std::string(50, '1'), 0)}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
