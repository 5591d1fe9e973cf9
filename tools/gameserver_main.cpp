// kestrune-gameserver: a stand-in for the game server. It announces itself to a mixer, reports
// players joining, leaving and pressing their talk key, and prints what the mixer sends back to
// port 40030.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/version.h"
#include "net/endpoint.h"
#include "platform/os/command_line.h"
#include "platform/os/standard_streams.h"
#include "tools/gameserver_commands.h"

namespace {

const char* const kProgram = "kestrune-gameserver";

const char* const kDescription =
    "A stand-in for the game server: sends the game server's control messages to a mixer's\n"
    "port 40050 and prints every datagram that comes back on port 40030 (acknowledgements and\n"
    "the shutdown notice), one line each.\n"
    "\n"
    "Commands come from the arguments, in order; '-' reads more from standard input, one a\n"
    "line ('#' starts a comment):\n"
    "  announce              this host becomes the mixer's game server\n"
    "  join SLOT NAME        a player at address NAME joins in slot SLOT (0 to 99)\n"
    "  leave SLOT            the player in SLOT leaves\n"
    "  talk SLOT on|off      the player in SLOT presses or releases the talk key\n"
    "  wait MS               pause for MS milliseconds\n"
    "  raw HEX               send any bytes, such as raw 0205000000\n"
    "\n"
    "Example:\n"
    "  kestrune-gameserver announce join 0 127.0.0.2 wait 100 talk 0 on wait 3000 talk 0 off\n"
    "\n"
    "A bad command is reported with its place and nothing more is sent (exit code 2); port\n"
    "40030 already in use gives exit code 1.";

// Drops everything from the first '#' on, then splits on whitespace, so a blank or comment-only
// line yields no words.
std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line.substr(0, line.find('#')));
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A count of milliseconds as the options take it: decimal digits, perhaps signed, that fit an int.
bool ParseMilliseconds(const std::string& text, int& ms) {
  size_t used = 0;
  try {
    // stoi throws when there are no digits or the value is out of int range; used must then cover
    // the whole text, so "300ms" fails, and a negative value is refused.
    ms = std::stoi(text, &used, 10);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size() && ms >= 0;
}

// Prints the message to stderr behind the program name and hands back code, so callers can write
// return Fail(...).
int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "kestrune-gameserver: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  platform::CommandLine commandLine(kProgram, kDescription);
  commandLine.AddOption({"h", "help"}, "Show this help and exit.");
  commandLine.AddOption({"v", "version"}, "Show the version and exit.");
  commandLine.AddOption({"mixer"}, "The mixer's host (default 127.0.0.1).", "HOST", "127.0.0.1");
  commandLine.AddOption({"linger"},
                        "After the last command, keep printing what arrives for MS (default 300).",
                        "MS", "300");
  commandLine.AddArgument("commands", "Commands, or - for standard input.", "[COMMAND...]");
  if (!commandLine.Parse(argc, argv)) return Fail(commandLine.ErrorText(), 2);
  if (commandLine.IsSet("help")) {
    std::fputs(commandLine.HelpText().c_str(), stdout);
    return 0;
  }
  if (commandLine.IsSet("version")) {
    std::printf("%s %s\n", kProgram, kestrune::kVersion);
    return 0;
  }
  int lingerMs = -1;
  if (!ParseMilliseconds(commandLine.Value("linger"), lingerMs))
    return Fail("--linger needs milliseconds", 2);
  const std::string mixerHost = commandLine.Value("mixer");
  // Looked up once: every command goes to the address found now.
  in_addr mixerAddress{};
  if (!net::ResolveHost(mixerHost.c_str(), mixerAddress))
    return Fail("--mixer: cannot find host '" + mixerHost + "'", 2);

  // The arguments are checked whole before anything is sent; standard input line by line.
  std::vector<std::vector<tools::GameServerCommand>> batches;
  std::vector<bool> fromInput;
  std::vector<std::string> words;
  // Parses the words gathered since the last '-' into one batch, and an empty run still adds an
  // empty batch; on a bad word the comma expression prints the error and then yields false.
  auto flush = [&]() -> bool {
    std::vector<tools::GameServerCommand> batch;
    std::string error;
    if (!tools::ParseGameServerCommands(words, batch, error)) return Fail(error, 2), false;
    batches.push_back(std::move(batch));
    // fromInput runs parallel to batches: false marks a batch parsed here, true an empty
    // placeholder for commands read from standard input later.
    fromInput.push_back(false);
    words.clear();
    return true;
  };
  for (const std::string& arg : commandLine.Arguments()) {
    if (arg == "-") {
      // Words before the '-' are flushed first so that commands keep their order around the
      // standard input.
      if (!flush()) return 2;
      batches.emplace_back();
      fromInput.push_back(true);
    } else {
      for (auto& w : SplitWords(arg)) words.push_back(w);
    }
  }
  if (!flush()) return 2;
  // Only an entirely empty argument list is refused; arguments holding only blanks pass with
  // nothing to send.
  if (commandLine.Arguments().empty()) return Fail("no commands (see --help)", 2);

  // The reply port is bound after every argument has parsed and before the first send, so replies
  // to early commands can be caught; exit code 1 if the bind fails.
  const net::Socket socket(net::BindUdpPort(net::kGameServerPort));
  if (!socket.IsOpen())
    return Fail("cannot listen on UDP port 40030: is another game server running?", 1);
  platform::SetLineOutput();

  std::atomic<bool> done{false};
  // Polls the socket, sleeping 5 ms whenever nothing is readable, with done checked before each
  // poll; a failed receive (negative count) prints nothing.
  std::thread printer([&] {
    net::MixerDatagram record;
    while (!done) {
      if (!net::IsReadable(socket.Get())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      net::ReceiveDatagram(socket.Get(), record);
      if (record.count < 0) continue;
      std::printf("<- %s from %s\n",
                  tools::DescribeMixerDatagram(record.data, record.count).c_str(),
                  net::FormatDottedAddress(record.sender.sin_addr).c_str());
    }
  });

  // A wait prints nothing; a send is logged with "->" and then goes to the mixer's control port at
  // the address resolved at start.
  auto run = [&](const tools::GameServerCommand& c) {
    if (c.kind == tools::GameServerCommand::Kind::kWait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.waitMs));
      return;
    }
    std::printf("-> %s\n", c.text.c_str());
    net::SendDatagramTo(mixerAddress, net::kMixerControlPort, c.datagram.data(),
                        static_cast<int>(c.datagram.size()));
  };
  int status = 0;
  // A nonzero status from a bad standard input line stops any remaining batches.
  for (size_t b = 0; b < batches.size() && status == 0; ++b) {
    if (!fromInput[b]) {
      for (const auto& c : batches[b]) run(c);
      continue;
    }
    std::string line;
    // Standard input lines are parsed and run one at a time, so lines before a bad one have
    // already been sent, and the line number counts blank and comment lines too; a second '-'
    // finds standard input already at its end and reads nothing.
    for (int number = 1; status == 0 && std::getline(std::cin, line); ++number) {
      std::vector<tools::GameServerCommand> commands;
      std::string error;
      if (!tools::ParseGameServerCommands(SplitWords(line), commands, error)) {
        status = Fail("standard input, line " + std::to_string(number) + ": " + error, 2);
        break;
      }
      for (const auto& c : commands) run(c);
    }
  }
  // The linger pause runs even after an error, so late replies are still printed; done then stops
  // the printer and join waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
  done = true;
  printer.join();
  return status;
}
