// kestrune-gameserver: a stand-in for the game server. It announces itself to a mixer, reports
// players joining, leaving and pressing their talk key, and prints what the mixer sends back to
// port 40030.
#include <QCommandLineParser>
#include <QCoreApplication>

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

// Prints the help naming the program as it is installed rather than the path it was started by,
// so the man page made from it reads the same wherever the binary was built.
void PrintHelp(const QCommandLineParser& parser) {
  QString text = parser.helpText();
  const auto end = text.indexOf(QLatin1String(" [options]"));
  if (text.startsWith(QLatin1String("Usage: ")) && end > 0) text.replace(7, end - 7, kProgram);
  std::fputs(qPrintable(text), stdout);
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line.substr(0, line.find('#')));
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "kestrune-gameserver: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("kestrune-gameserver");
  QCoreApplication::setApplicationVersion(kestrune::kVersion);
  QCommandLineParser parser;
  parser.setApplicationDescription(kDescription);
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  parser.addOption(help);
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  parser.addOption(version);
  const QCommandLineOption mixer("mixer", "The mixer's host (default 127.0.0.1).", "HOST",
                                 "127.0.0.1");
  const QCommandLineOption linger(
      "linger", "After the last command, keep printing what arrives for MS (default 300).", "MS",
      "300");
  parser.addOption(mixer);
  parser.addOption(linger);
  parser.addPositionalArgument("commands", "Commands, or - for standard input.", "[COMMAND...]");
  if (!parser.parse(app.arguments())) return Fail(parser.errorText().toStdString(), 2);
  if (parser.isSet(help)) {
    PrintHelp(parser);
    return 0;
  }
  if (parser.isSet(version)) parser.showVersion();
  bool lingerOk = false;
  const int lingerMs = parser.value(linger).toInt(&lingerOk);
  if (!lingerOk || lingerMs < 0) return Fail("--linger needs milliseconds", 2);
  const std::string mixerHost = parser.value(mixer).toStdString();
  // Looked up once: every command goes to the address found now.
  in_addr mixerAddress{};
  if (!net::ResolveHost(mixerHost.c_str(), mixerAddress))
    return Fail("--mixer: cannot find host '" + mixerHost + "'", 2);

  // The arguments are checked whole before anything is sent; standard input line by line.
  std::vector<std::vector<tools::GameServerCommand>> batches;
  std::vector<bool> fromInput;
  std::vector<std::string> words;
  auto flush = [&]() -> bool {
    std::vector<tools::GameServerCommand> batch;
    std::string error;
    if (!tools::ParseGameServerCommands(words, batch, error)) return Fail(error, 2), false;
    batches.push_back(std::move(batch));
    fromInput.push_back(false);
    words.clear();
    return true;
  };
  for (const QString& arg : parser.positionalArguments()) {
    if (arg == "-") {
      if (!flush()) return 2;
      batches.emplace_back();
      fromInput.push_back(true);
    } else {
      for (auto& w : SplitWords(arg.toStdString())) words.push_back(w);
    }
  }
  if (!flush()) return 2;
  if (parser.positionalArguments().isEmpty()) return Fail("no commands (see --help)", 2);

  const net::Socket socket(net::BindUdpPort(net::kGameServerPort));
  if (!socket.IsOpen())
    return Fail("cannot listen on UDP port 40030: is another game server running?", 1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::atomic<bool> done{false};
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
  for (size_t b = 0; b < batches.size() && status == 0; ++b) {
    if (!fromInput[b]) {
      for (const auto& c : batches[b]) run(c);
      continue;
    }
    std::string line;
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
  std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
  done = true;
  printer.join();
  return status;
}
