// kestrune-mixer: the mixer server beside the game server.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <memory>

#include "kestrune/version.h"
#include "mixer/headless/headless_window.h"
#include "mixer/mixer_app.h"
#include "mixer/qt/mixer_window_qt.h"
#include "net/endpoint.h"

namespace {

const char* const kProgram = "kestrune-mixer";

const char* const kDescription =
    "The Kestrune mixer: takes the game server's control messages on UDP port 40050, each\n"
    "player's voice on port 40051 + slot, and sends every player the combined voice.\n"
    "Log lines go to standard output. It shows a small window when a display is reachable and\n"
    "runs headless otherwise. Exit, the close box, SIGINT or SIGTERM shut it down (the game\n"
    "server gets the shutdown notice; exit code 0). Exit code 255: port 40050 is in use.";

// Prints the help naming the program as it is installed rather than the path it was started by,
// so the man page made from it reads the same wherever the binary was built.
void PrintHelp(const QCommandLineParser& parser) {
  QString text = parser.helpText();
  const auto end = text.indexOf(QLatin1String(" [options]"));
  if (text.startsWith(QLatin1String("Usage: ")) && end > 0) text.replace(7, end - 7, kProgram);
  std::fputs(qPrintable(text), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName("kestrune-mixer");
  QCoreApplication::setApplicationVersion(kestrune::kVersion);

  // Parsed before any application object exists: the window makes the GUI application itself.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  parser.setApplicationDescription(kDescription);
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  parser.addOption(help);
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  parser.addOption(version);
  parser.addOption({"headless", "Run without a window even when a display is reachable."});
  parser.addOption({"bind", "Listen on ADDRESS only instead of every local address.", "ADDRESS"});
  if (!parser.parse(arguments)) {
    std::cerr << "kestrune-mixer: " << parser.errorText().toStdString() << "\n";
    return 2;
  }
  if (parser.isSet(help)) {
    PrintHelp(parser);
    return 0;
  }
  if (parser.isSet(version)) {
    std::cout << "kestrune-mixer " << kestrune::kVersion << "\n";
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::cerr << "kestrune-mixer: unexpected argument "
              << parser.positionalArguments().first().toStdString() << "\n";
    return 2;
  }
  if (parser.isSet("bind") && !net::SetBindAddress(parser.value("bind").toStdString())) {
    std::cerr << "kestrune-mixer: not an IPv4 address: " << parser.value("bind").toStdString()
              << "\n";
    return 2;
  }

  std::unique_ptr<mixer::WindowHost> window;
  if (!parser.isSet("headless")) {
    window = mixer::MakeQtMixerWindow(argc, argv);
    if (!window) std::cerr << "kestrune-mixer: no display reachable, running headless\n";
  }
  if (!window) {
    mixer::InstallCloseSignals();
    window = std::make_unique<mixer::HeadlessWindow>();
  }
  return mixer::RunMixer(*window);
}
