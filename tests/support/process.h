// Child processes for end-to-end tests: the real binaries, started with their output in files,
// stopped with a signal, and waited for with a time limit so a hang fails the test instead of
// stalling it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

class Process {
 public:
  // Starts argv[0] with argv; standard input from stdinFile (or /dev/null), standard output and
  // error into outFile and errFile. env entries ("NAME=value") are added to this process's.
  Process(const std::vector<std::string>& argv, const std::string& outFile,
          const std::string& errFile, const std::vector<std::string>& env = {},
          const std::string& stdinFile = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  // The child's process id, for reading its /proc entries; -1 when it did not start.
  pid_t pid() const { return pid_; }
  // True while the child has not ended (it is not reaped here, so Wait still reports how).
  bool Running() const {
    if (pid_ <= 0 || exited_) return false;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  void Signal(int signal) {
    if (pid_ > 0 && !exited_) ::kill(pid_, signal);
  }

  // The exit status once the process has ended within ms; -1000 when it did not (it is then
  // killed), or -signal when a signal ended it.
  int Wait(int ms = 10000) {
    if (pid_ <= 0) return -1000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return -1000;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when some socket of this network namespace is bound to UDP port on address (dotted;
// empty: any address), as /proc/net/udp lists it.
inline bool UdpPortBound(uint16_t port, const std::string& address = "") {
  in_addr wanted{};
  if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &wanted) != 1) return false;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    unsigned slot = 0, local = 0, localPort = 0;
    // "  12: 0200007F:9C68 00000000:0000 07 ..." with the address as the kernel stores it.
    if (std::sscanf(line.c_str(), " %u: %x:%x", &slot, &local, &localPort) != 3) continue;
    if (localPort == port && (address.empty() || local == wanted.s_addr)) return true;
  }
  return false;
}

// Waits up to ms for UdpPortBound; true when it became so. Lets a test start talking to a
// program once it listens, instead of guessing how long its start takes.
inline bool WaitForUdpPort(uint16_t port, const std::string& address = "", int ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!UdpPortBound(port, address)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
