// The conversation a game server and its players' clients hold with kestrune-mixer as a program,
// played over loopback by this process, with the mixer's log read from its standard output. The
// same conversation checks the Linux program and the Windows one under Wine: only how the mixer
// is started and asked to close differs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/voice_codec.h"
#include "kestrune/version.h"
#include "tests/mixer/mixer_support.h"
#include "tests/support/process.h"

namespace mixertest {

// The mixer's first log line, as it starts on every local address.
inline std::string StartLine() {
  return std::string("Mixer ") + kestrune::kVersion + " started on 0.0.0.0:40050.\n";
}

// A mixer program started with argv (argv[0] looked up in PATH when it has no slash), its
// standard output and standard error on pipes this end reads.
class MixerProcess {
 public:
  explicit MixerProcess(const std::vector<std::string>& argv) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    output_ = out[0];
    errors_ = err[0];
  }
  ~MixerProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    if (errors_ >= 0) ::close(errors_);
  }
  MixerProcess(const MixerProcess&) = delete;
  MixerProcess& operator=(const MixerProcess&) = delete;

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

  // Everything written to standard error, read once the mixer has ended (so call after Wait).
  std::string ReadErrors() {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while (errors_ >= 0 && (got = ::read(errors_, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(got));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int errors_ = -1;
  bool exited_ = false;
  std::string log_;
};

// Starts a headless mixer for one conversation.
using StartMixer = std::function<std::unique_ptr<MixerProcess>()>;

// Sends a control datagram and waits for its acknowledgement.
inline void Control(Listener& gameServer, const Bytes& message, uint8_t ackType) {
  SendTo(40050, message);
  EXPECT_EQ(gameServer.Take(), Bytes({1, ackType}));
}

// One announce, sent once the mixer holds its control port, and its answer.
inline bool Announce(Listener& gameServer) {
  if (!testsupport::WaitForUdpPort(40050)) return false;
  SendTo(40050, {153});
  return gameServer.Take(10000) == Bytes({1, 153});
}

// A game from the announce to the shutdown: two players on 127.0.0.2 and 127.0.0.3 join and get
// their welcomes, player 0 talks and its voice reaches both, then talk off, a leave, and the close
// (closeSignal) with its shutdown notice; the log holds every line of it.
inline void ServeAGameFromAnnounceToShutdown(const StartMixer& start, int closeSignal) {
  Listener gameServer("127.0.0.1", 40030);
  Listener control1("127.0.0.2", 40040), audio1("127.0.0.2", 40039);
  Listener control2("127.0.0.3", 40040), audio2("127.0.0.3", 40039);
  const auto mixer = start();
  ASSERT_TRUE(mixer->started());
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

  mixer->Signal(closeSignal);
  EXPECT_EQ(gameServer.Take(), Bytes({1, 152}));
  EXPECT_EQ(mixer->Wait(), 0);
  const std::string log = mixer->ReadToEnd().value_or("");
  const std::string expected = StartLine() +
                               "Server IP: 127.0.0.1\n"
                               "\n*Player 0 at 127.0.0.2:40051 joined the game (asked as 0).  "
                               "Socket ";
  EXPECT_EQ(log.substr(0, expected.size()), expected) << log;
  for (const char* line :
       {"Number of clients: 1\n", "Number of clients: 2\n", "Chat: 0.\n", "Stop chat: 0.\n",
        "127.0.0.3:40052 joined the game (asked as 1).", "\nPlayer 1 left the game.\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing from:\n" << log;
  }
  const std::string last = "\nMixer stopped.\n";
  EXPECT_TRUE(log.size() > last.size() && log.substr(log.size() - last.size()) == last) << log;
}

// Three control datagrams sent together are handled one by one, in order; then the close
// (closeSignal) with its shutdown notice.
inline void HandleABurstOfControlMessagesInOrder(const StartMixer& start, int closeSignal) {
  Listener gameServer("127.0.0.1", 40030);
  const auto mixer = start();
  ASSERT_TRUE(Announce(gameServer));
  SendTo(40050, SlotMessage(2, 5));
  SendTo(40050, SlotMessage(3, 5));
  SendTo(40050, SlotMessage(2, 6));
  for (uint8_t type : {2, 3, 2}) EXPECT_EQ(gameServer.Take(), Bytes({1, type}));
  EXPECT_EQ(mixer->ReadUntil("Chat: 6.\n"),
            StartLine() + "Server IP: 127.0.0.1\nChat: 5.\nStop chat: 5.\nChat: 6.\n");
  mixer->Signal(closeSignal);
  EXPECT_EQ(gameServer.Take(), Bytes({1, 152}));
  EXPECT_EQ(mixer->Wait(), 0);
  EXPECT_EQ(mixer->ReadToEnd(),
            std::optional<std::string>(StartLine() + "Server IP: 127.0.0.1\nChat: 5.\n"
                                                     "Stop chat: 5.\nChat: 6.\n"
                                                     "Mixer stopped.\n"));
}

// The line the mixer leaves on standard error when it cannot bind its control port, up to the
// system's own words for why.
inline const char* const kCannotBind = "kestrune-mixer: cannot bind UDP 0.0.0.0:40050: ";

// With port 40050 taken the mixer ends at once with exit code -1 (255), logs nothing, and says
// why on standard error in one line; returns that line's reason, the system's words.
inline std::string EndAtOnceWhenTheControlPortIsTaken(const StartMixer& start) {
  Listener squatter("0.0.0.0", 40050);
  EXPECT_TRUE(squatter.ok());
  const auto mixer = start();
  EXPECT_EQ(mixer->Wait(), 255);  // exit code -1
  EXPECT_EQ(mixer->ReadToEnd(), std::optional<std::string>("")) << "it logged something";
  const std::string errors = mixer->ReadErrors();
  const size_t at = errors.find(kCannotBind);
  EXPECT_NE(at, std::string::npos) << errors;
  if (at == std::string::npos) return {};
  const size_t from = at + std::string(kCannotBind).size();
  const size_t end = errors.find('\n', from);
  EXPECT_NE(end, std::string::npos) << errors;
  std::string reason = errors.substr(from, end == std::string::npos ? end : end - from);
  EXPECT_FALSE(reason.empty()) << errors;
  return reason;
}

}  // namespace mixertest
