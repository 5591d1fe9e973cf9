// kestrune-mixer: the mixer server beside the game server.
#include <QCommandLineParser>
#include <QCoreApplication>

#include <iostream>

#include "mixer/headless_window.h"
#include "mixer/mixer_app.h"
#include "net/datagram.h"

namespace {

const char* const kDescription =
    "The Kestrune mixer: takes the game server's control messages on UDP port 40050, each\n"
    "player's voice on port 40051 + slot, and sends every player the combined voice.\n"
    "Log lines go to standard output. SIGINT or SIGTERM shuts the mixer down (the game server\n"
    "gets the shutdown notice; exit code 0). Exit code 255 means port 40050 is in use.\n"
    "\n"
    "This build shows no desktop window: the mixer always runs headless.";

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("kestrune-mixer");
  QCoreApplication::setApplicationVersion(PROJECT_VERSION);

  QCommandLineParser parser;
  parser.setApplicationDescription(kDescription);
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption({"headless", "Run without a window."});
  parser.addOption({"bind", "Listen on ADDRESS only instead of every local address.", "ADDRESS"});
  parser.process(app);

  if (parser.isSet("bind") && !net::SetBindAddress(parser.value("bind").toStdString())) {
    std::cerr << "kestrune-mixer: not an IPv4 address: " << parser.value("bind").toStdString()
              << "\n";
    return 2;
  }

  mixer::InstallCloseSignals();
  mixer::HeadlessWindow window;
  return mixer::RunMixer(window);
}
