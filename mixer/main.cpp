// kestrune-mixer: the mixer server beside the game server.
#include <cstdio>
#include <iostream>
#include <memory>

#include "kestrune/version.h"
#include "mixer/control.h"
#include "mixer/desktop_window.h"
#include "mixer/frame_mix.h"
#include "mixer/headless/headless_window.h"
#include "mixer/mixer_app.h"
#include "mixer/player_table.h"
#include "net/endpoint.h"
#include "platform/os/command_line.h"
#include "platform/os/standard_streams.h"

namespace {

// The program name given to the command-line parser beside the description.
const char* const kProgram = "kestrune-mixer";

// The help text's description. Its exit codes match what main returns: 2 from each command-line
// check below, and the -1 RunMixer returns when it cannot bind, which a POSIX system reports as
// exit status 255.
const char* const kDescription =
    "The Kestrune mixer: takes the game server's control messages on UDP port 40050, each\n"
    "player's voice on port 40051 + slot, and sends every player the combined voice.\n"
    "Log lines go to standard output, reasons for giving up to standard error. It shows a small\n"
    "window when a display is reachable and runs headless otherwise. Exit, the close box,\n"
    "SIGINT, SIGTERM or SIGHUP shut it down, and the game server gets the shutdown notice.\n"
    "\n"
    "Exit codes:\n"
    "  0    shut down cleanly\n"
    "  2    the command line was not understood\n"
    "  255  UDP port 40050 cannot be bound: in use, or --bind names an address this\n"
    "       machine does not have";

}  // namespace

// Every command-line check comes before RunMixer, so a command line that ends in exit code 2 binds
// no socket and opens no window.
int main(int argc, char** argv) {
  platform::CommandLine commandLine(kProgram, kDescription);
  commandLine.AddOption({"h", "help"}, "Show this help and exit.");
  commandLine.AddOption({"v", "version"}, "Show the version and exit.");
  commandLine.AddOption({"headless"}, "Run without a window even when a display is reachable.");
  commandLine.AddOption({"bind"}, "Listen on ADDRESS only instead of every local address.",
                        "ADDRESS");
  commandLine.AddOption({"game-server"},
                        "Take control messages only from HOST (resolved once, at start); those "
                        "from any other address are dropped and logged once per address.",
                        "HOST");
  commandLine.AddOption({"strict-voice"},
                        "Take a player's voice only from the address the player joined from.");
  commandLine.AddOption(
      {"mix"},
      "How voices are combined. copy (the default): each arriving chunk is sent on to every "
      "player at once, a later slot's chunk copied over an earlier one's when several arrive "
      "together, so players who talk at once are heard in turn. add: every player's voice is "
      "queued and summed once a quarter second (clipped to the 8-bit range), so players who talk "
      "at once are heard together, each player gets one voice datagram per quarter second "
      "however many talk, and voice reaches the players up to a quarter second later (half a "
      "second from a talker whose chunks came late once, until that talker pauses).",
      "MODE", "copy");
  // A command line the parser rejects ends at once with the parser's own error text.
  if (!commandLine.Parse(argc, argv)) {
    std::cerr << "kestrune-mixer: " << commandLine.ErrorText() << "\n";
    return 2;
  }
  // Help and version are answered before any other option is checked, so --help beside a malformed
  // --bind still prints the help and exits 0.
  if (commandLine.IsSet("help")) {
    std::fputs(commandLine.HelpText().c_str(), stdout);
    return 0;
  }
  if (commandLine.IsSet("version")) {
    std::cout << "kestrune-mixer " << kestrune::kVersion << "\n";
    return 0;
  }
  // The mixer takes no positional arguments; the first one found is named in the message.
  if (!commandLine.Arguments().empty()) {
    std::cerr << "kestrune-mixer: unexpected argument " << commandLine.Arguments().front() << "\n";
    return 2;
  }
  // Checked only when --bind is given, and SetBindAddress is called only then. Without it the
  // mixer listens on every local address.
  if (commandLine.IsSet("bind") && !net::SetBindAddress(commandLine.Value("bind"))) {
    std::cerr << "kestrune-mixer: not an IPv4 address: " << commandLine.Value("bind") << "\n";
    return 2;
  }
  // Resolved once, here, before anything is bound; a name that cannot be resolved ends the run
  // with code 2.
  if (commandLine.IsSet("game-server")) {
    in_addr address{};
    if (!net::ResolveHost(commandLine.Value("game-server").c_str(), address)) {
      std::cerr << "kestrune-mixer: --game-server: cannot resolve "
                << commandLine.Value("game-server") << "\n";
      return 2;
    }
    mixer::trustedGameServer = address;
  }
  // Set from the option's presence alone; the option takes no value.
  mixer::strictVoice = commandLine.IsSet("strict-voice");
  // Value("mix") is "copy" when the option is absent, the default given to AddOption. mixMode is
  // written only after ParseMixMode succeeds, so an unknown mode leaves it untouched and exits 2.
  mixer::MixMode mode = mixer::MixMode::kCopy;
  if (!mixer::ParseMixMode(commandLine.Value("mix"), mode)) {
    std::cerr << "kestrune-mixer: --mix: unknown mode " << commandLine.Value("mix")
              << " (copy or add)\n";
    return 2;
  }
  mixer::mixMode = mode;

  // The log lines, one flushed line each, the same bytes on every system.
  platform::SetLineOutput();
  // A desktop window is tried unless --headless is given. A null result only prints a note and
  // falls through to the headless window.
  std::unique_ptr<mixer::WindowHost> window;
  if (!commandLine.IsSet("headless")) {
    window = mixer::MakeDesktopWindow(argc, argv);
    if (!window) std::cerr << "kestrune-mixer: no display reachable, running headless\n";
  }
  if (!window) {
    // Installed only for the headless window, before it exists and before RunMixer. Its
    // CreateMainWindow discards any close that arrived in between.
    mixer::InstallCloseSignals();
    window = std::make_unique<mixer::HeadlessWindow>();
  }
  // RunMixer's result is the exit code.
  return mixer::RunMixer(*window);
}
