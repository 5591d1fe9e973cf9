/*
 * Gives the load tools UDP sockets bound to a chosen address, and reads /proc for a process's
 * processor time and memory, the UDP counters and the interfaces of the current network namespace.
 * The functions share no state: each opens its socket or /proc file afresh, so their results can
 * be compared across calls.
 */
#include "load_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {

int BindUdp(const std::string& address, uint16_t port) {
  // SOCK_CLOEXEC keeps the socket from being inherited by programs this process later executes.
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // A malformed dotted address fails like a refused bind, and the socket is closed so a failed
  // call holds no descriptor.
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

int BindUdpOrExit(const std::string& address, uint16_t port, const std::string& program,
                  int exitCode) {
  const int s = BindUdp(address, port);
  if (s < 0) {
    std::perror((program + ": bind " + address + ":" + std::to_string(port)).c_str());
    std::exit(exitCode);
  }
  return s;
}

void SendUdp(int s, uint16_t port, const std::vector<uint8_t>& bytes, const std::string& address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

double CpuSeconds(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name may hold spaces and parentheses: the fields start after its last ')'.
  const auto afterName = text.rfind(')');
  if (afterName == std::string::npos) return 0;
  // Skipping ") " leaves the state as the first word, so counting starts at 3.
  std::istringstream fields(text.substr(afterName + 2));
  std::string field;
  double ticks = 0;
  // Fields after the name start at the state (field 3): utime is field 14, stime field 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14 || n == 15) ticks += std::stod(field);
  }
  // Ticks become seconds, e.g. utime 250 plus stime 50 at 100 ticks a second gives 3.0.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The test is a prefix match on "field:"; stol skips the padding and stops at " kB", so
    // "VmRSS:   1234 kB" gives 1234.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

std::map<std::string, long long> ReadUdpCounters() {
  std::ifstream snmp("/proc/net/snmp");
  std::vector<std::string> names;
  std::map<std::string, long long> counters;
  for (std::string line; std::getline(snmp, line);) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    std::istringstream words(line.substr(5));
    // The first "Udp: " line gives the counter names and the next gives their values, paired by
    // position up to the shorter list.
    if (names.empty()) {
      for (std::string w; words >> w;) names.push_back(w);
    } else {
      for (size_t i = 0; i < names.size() && words >> counters[names[i]]; ++i) {
      }
    }
  }
  return counters;
}

bool InNamespaceOfItsOwn() {
  std::ifstream devices("/proc/net/dev");
  int interfaces = 0;
  bool loopback = false;
  for (std::string line; std::getline(devices, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    ++interfaces;
    std::istringstream name(line.substr(0, colon));
    std::string word;
    name >> word;
    loopback = loopback || word == "lo";
  }
  // Lines without a colon are skipped, so lo plus eth0 counts two interfaces and gives false.
  return interfaces == 1 && loopback;
}

}  // namespace bench
