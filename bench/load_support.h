// What the load tools share: loopback UDP sockets, and what /proc tells of processes, the
// machine and the network namespace a tool runs in. Linux only, as the load tools are.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A UDP socket bound to address:port (port 0: any), or -1 when the bind is refused.
int BindUdp(const std::string& address, uint16_t port);
// The same, but a refused bind ends the tool with exitCode after saying why, as program.
int BindUdpOrExit(const std::string& address, uint16_t port, const std::string& program,
                  int exitCode);
// Sends bytes from socket s to address:port (127.0.0.1 by default); errors are not reported.
void SendUdp(int s, uint16_t port, const std::vector<uint8_t>& bytes,
             const std::string& address = "127.0.0.1");

// Processor time a process has used (user + system), in seconds; "self" for this one.
double CpuSeconds(const std::string& pid);
// A /proc/PID/status field in kB (VmRSS, VmHWM), -1 when the process is gone.
long StatusKb(pid_t pid, const std::string& field);
// The UDP counters of /proc/net/snmp, which are this network namespace's, by name.
std::map<std::string, long long> ReadUdpCounters();
// Whether this runs in a network namespace of its own: one made for a test holds the loopback
// interface alone; the machine's has more.
bool InNamespaceOfItsOwn();

}  // namespace bench
