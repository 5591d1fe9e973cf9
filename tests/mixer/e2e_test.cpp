// kestrune-mixer as a program: this test plays the game server and the players' clients over
// loopback and reads the mixer's log from its standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "codec/voice_codec.h"
#include "tests/mixer/mixer_support.h"
#include "tests/support/process.h"

namespace {

using mixertest::Bytes;
using mixertest::JoinMessage;
using mixertest::Listener;
using mixertest::SendTo;
using mixertest::SlotMessage;

class MixerProcess {
 public:
  MixerProcess() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(KESTRUNE_MIXER_BIN, KESTRUNE_MIXER_BIN, "--headless", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = out[0];
  }
  ~MixerProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }

  bool started() const { return pid_ > 0; }

  // The exit status once the process has ended within ms, or -1000.
  int Wait(int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1000;
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  // Reads the log until it holds expected or ms have passed; returns what was read.
  std::string ReadUntil(const std::string& expected, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (log_.find(expected) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      log_.append(buffer, static_cast<size_t>(got));
    }
    return log_;
  }

  // Reads the log to its end, which comes when the mixer has ended; nothing when it does not come
  // within ms.
  std::optional<std::string> ReadToEnd(int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got == 0) return log_;
      if (got < 0) break;
      log_.append(buffer, static_cast<size_t>(got));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool exited_ = false;
  std::string log_;
};

// Sends a control datagram and waits for its acknowledgement.
void Control(Listener& gameServer, const Bytes& message, uint8_t ackType) {
  SendTo(40050, message);
  EXPECT_EQ(gameServer.Take(), Bytes({1, ackType}));
}

// One announce, sent once the mixer holds its control port, and its answer.
bool Announce(Listener& gameServer) {
  if (!testsupport::WaitForUdpPort(40050)) return false;
  SendTo(40050, {153});
  return gameServer.Take(10000) == Bytes({1, 153});
}

TEST(MixerProgram, ServesAGameFromAnnounceToShutdown) {
  Listener gameServer("127.0.0.1", 40030);
  Listener control1("127.0.0.2", 40040), audio1("127.0.0.2", 40039);
  Listener control2("127.0.0.3", 40040), audio2("127.0.0.3", 40039);
  MixerProcess mixer;
  ASSERT_TRUE(mixer.started());
  ASSERT_TRUE(Announce(gameServer));

  Control(gameServer, JoinMessage("127.0.0.2", 0), 0);
  EXPECT_EQ(control1.Take(), Bytes({1, 1, 0x73, 0x9C, 0, 0, 0}));
  Control(gameServer, JoinMessage("127.0.0.3", 1), 0);
  EXPECT_EQ(control2.Take(), Bytes({1, 1, 0x74, 0x9C, 0, 0, 0}));
  Control(gameServer, SlotMessage(2, 0), 2);
  EXPECT_EQ(control1.Take(), Bytes({1, 2}));

  // One captured chunk from player 0 reaches both players, re-encoded.
  codec::InitVoiceCodec();
  Bytes chunk(11024);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(128 + (i % 40) - 20);
  Bytes voice(2 + codec::EncodedBufferSize(11024));
  int32_t length = 0;
  codec::EncodeVoice(chunk.data(), 11024, voice.data() + 2, length);
  voice.resize(static_cast<size_t>(length) + 2);
  voice[0] = 1;
  voice[1] = 5;
  ASSERT_EQ(voice.size(), 1724u);
  SendTo(40051, voice, "127.0.0.1", "127.0.0.2");
  for (auto* audio : {&audio1, &audio2}) {
    auto mixed = audio->Take();
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->size(), 1724u);
    EXPECT_EQ(Bytes(mixed->begin(), mixed->begin() + 2), Bytes({1, 5}));
  }

  Control(gameServer, SlotMessage(3, 0), 3);
  EXPECT_EQ(control1.Take(), Bytes({1, 3}));
  Control(gameServer, SlotMessage(1, 1), 1);
  EXPECT_EQ(control2.Take(), Bytes({1, 153}));

  mixer.Signal(SIGTERM);
  EXPECT_EQ(gameServer.Take(), Bytes({1, 152}));
  EXPECT_EQ(mixer.Wait(), 0);
  const std::string log = mixer.ReadUntil("Stop chat: 0.\n");
  const std::string expected =
      "Server IP: 127.0.0.1\n"
      "\n*Player 0 at 127.0.0.2:40051 joined the game (asked as 0).  Socket ";
  EXPECT_EQ(log.substr(0, expected.size()), expected) << log;
  for (const char* line : {"Number of clients: 1\n", "Number of clients: 2\n", "Chat: 0.\n",
                           "Stop chat: 0.\n", "127.0.0.3:40052 joined the game (asked as 1)."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing from:\n" << log;
  }
}

TEST(MixerProgram, BurstOfControlMessagesIsHandledInOrder) {
  Listener gameServer("127.0.0.1", 40030);
  MixerProcess mixer;
  ASSERT_TRUE(Announce(gameServer));
  SendTo(40050, SlotMessage(2, 5));
  SendTo(40050, SlotMessage(3, 5));
  SendTo(40050, SlotMessage(2, 6));
  for (uint8_t type : {2, 3, 2}) EXPECT_EQ(gameServer.Take(), Bytes({1, type}));
  EXPECT_EQ(mixer.ReadUntil("Chat: 6.\n"),
            "Server IP: 127.0.0.1\nChat: 5.\nStop chat: 5.\nChat: 6.\n");
  mixer.Signal(SIGINT);
  EXPECT_EQ(gameServer.Take(), Bytes({1, 152}));
  EXPECT_EQ(mixer.Wait(), 0);
}

TEST(MixerProgram, EndsAtOnceWhenTheControlPortIsTaken) {
  Listener squatter("0.0.0.0", 40050);
  ASSERT_TRUE(squatter.ok());
  MixerProcess mixer;
  EXPECT_EQ(mixer.Wait(), 255);  // exit code -1
  EXPECT_EQ(mixer.ReadToEnd(), std::optional<std::string>("")) << "it printed something";
}

}  // namespace
