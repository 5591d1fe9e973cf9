// kestrune-client: the player's voice-chat client.
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/qt/client_desktop_qt.h"
#include "client/qt/client_icons_qt.h"
#include "client/resources.h"
#include "client/shell/control.h"
#include "client/shell/settings.h"
#include "client/shell/startup.h"
#include "kestrune/version.h"
#include "net/endpoint.h"
#include "platform/settings/settings_ini.h"
#include "platform/sound/sound_portaudio.h"
#include "platform/sound/sound_virtual.h"
#include "platform/ui/qt/ui_qt.h"
#include "platform/ui/ui.h"

namespace {

// The name the help's usage line shows instead of the path the binary was started by.
const char* const kProgram = "kestrune-client";

// Handed to the parser as the application description, so it appears under the usage line in the
// help.
const char* const kDescription =
    "The Kestrune voice-chat client. It captures the microphone, sends the voice to the mixer\n"
    "while the game server says \"talk\", and plays what the mixer sends back. It listens on\n"
    "UDP ports 40040 (control) and 40039 (voice).\n"
    "\n"
    "Without a display, or with --headless, it runs without windows: the status window's\n"
    "fields are printed as lines such as \"Status: Ready.\", message boxes go to standard error\n"
    "as \"Kestrune: ...\", dialogs take their default button, and SIGINT, SIGTERM or SIGHUP\n"
    "close it.\n"
    "\n"
    "Virtual sound devices stand in for a sound card: --capture-wav plays a WAV file (22050 Hz,\n"
    "1 or 2 channels) into the microphone in real time, then silence; --playback-wav records\n"
    "everything played into a WAV file. They head the device lists, so the automatic device\n"
    "choice takes them. Without them it takes the system's default devices.\n"
    "\n"
    "Options > Sound Card... chooses the devices again while the client runs. The devices\n"
    "chosen in that dialog are remembered and taken at the next start while they are present,\n"
    "before the automatic choice.\n"
    "\n"
    "Settings live in $XDG_CONFIG_HOME/Kestrune/client.ini (or ~/.config/Kestrune/client.ini).\n"
    "A TrustedMixer value there, added by hand, does what --mixer does when --mixer is not given.\n"
    "\n"
    "Exit codes:\n"
    "  0  ended by Exit, or closed\n"
    "  1  the message loop failed\n"
    "  2  the command line was not understood\n"
    "  3  start-up gave up (no sound devices, no tray icon, a TrustedMixer setting that does\n"
    "     not resolve, ...), after saying why";

// Prints the help naming the program as it is installed rather than the path it was started by,
// so the man page made from it reads the same wherever the binary was built.
void PrintHelp(const QCommandLineParser& parser) {
  // The parser's text starts "Usage: <path> [options]"; the path between the seven characters of
  // "Usage: " and " [options]" is swapped for kProgram, e.g. "Usage: ./out/x [options]" becomes
  // "Usage: kestrune-client [options]".
  QString text = parser.helpText();
  const auto end = text.indexOf(QLatin1String(" [options]"));
  // indexOf gives -1 when " [options]" is absent, so end > 0 leaves any other shape of help
  // printed unchanged.
  if (text.startsWith(QLatin1String("Usage: ")) && end > 0) text.replace(7, end - 7, kProgram);
  std::fputs(qPrintable(text), stdout);
}

}  // namespace

// Command-line faults end with 2 before anything is created; a start-up failure after that, such
// as a TrustedMixer setting that does not resolve, ends with 3; otherwise RunClient's result is
// the exit code.
int main(int argc, char** argv) {
  // Only the option parsing needs this application object; it is dropped before the window layer
  // is made.
  std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName("kestrune-client");
  // The version set here is what showVersion prints.
  QCoreApplication::setApplicationVersion(kestrune::kVersion);

  QCommandLineParser parser;
  parser.setApplicationDescription(kDescription);
  // Declared as a plain option, not the parser's own help option, so --help goes through PrintHelp
  // and its rewritten usage line.
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  parser.addOption(help);
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  parser.addOption(version);
  const QCommandLineOption headless("headless", "Run without windows, even with a display.");
  const QCommandLineOption minimized("minimized", "Start with the status window minimised.");
  const QCommandLineOption bind("bind",
                                "Listen on this local address only (several clients can then share "
                                "a machine on 127.0.0.2, 127.0.0.3, ...).",
                                "ADDRESS");
  const QCommandLineOption captureWav("capture-wav", "Add a virtual microphone playing FILE.",
                                      "FILE");
  const QCommandLineOption playbackWav("playback-wav",
                                       "Add a virtual loudspeaker recording into FILE.", "FILE");
  const QCommandLineOption noSoundCard(
      "no-sound-card", "Use only the virtual devices, not the machine's sound devices.");
  const QCommandLineOption mixer(
      "mixer",
      "Take the mixer's control messages (welcome, talk, removed) only from HOST, resolved once at "
      "start. By default they are taken from any sender, which is how the client learns its mixer.",
      "HOST");
  // The loop's order is the order these options appear in the help.
  for (const auto& option :
       {headless, minimized, bind, captureWav, playbackWav, noSoundCard, mixer})
    parser.addOption(option);
  // parse only reports a failure (unknown option, missing value) and does not exit, so the message
  // and code 2 are written here.
  if (!parser.parse(app->arguments())) {
    std::fprintf(stderr, "kestrune-client: %s (see --help)\n", qPrintable(parser.errorText()));
    return 2;
  }
  // Help is checked before version, so with both given only the help is printed.
  if (parser.isSet(help)) {
    PrintHelp(parser);
    return 0;
  }
  // showVersion prints the version and ends the process with 0.
  if (parser.isSet(version)) parser.showVersion();
  // The client takes no positional arguments; the first stray one is named in the error.
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "kestrune-client: unexpected argument %s (see --help)\n",
                 qPrintable(parser.positionalArguments().first()));
    return 2;
  }

  // Set before RunClient opens any socket, so every socket listens on that address only.
  if (parser.isSet(bind) && !net::SetBindAddress(parser.value(bind).toStdString())) {
    std::fprintf(stderr, "kestrune-client: --bind needs a dotted IPv4 address, not '%s'\n",
                 qPrintable(parser.value(bind)));
    return 2;
  }
  // Resolved once here; a later change of the name's address is not followed.
  if (parser.isSet(mixer)) {
    in_addr address{};
    if (!net::ResolveHost(parser.value(mixer).toStdString().c_str(), address)) {
      std::fprintf(stderr, "kestrune-client: --mixer: cannot resolve '%s'\n",
                   qPrintable(parser.value(mixer)));
      return 2;
    }
    // Set here, the TrustedMixer setting is never read, so the command line wins over the settings
    // file.
    client::TrustedMixerAddress = address;
  }
  // Shared by both virtual-device calls; only the failing one's message is printed.
  std::string error;
  if (parser.isSet(captureWav) &&
      !platform::AddVirtualCaptureDevice(parser.value(captureWav).toStdString(), error)) {
    std::fprintf(stderr, "kestrune-client: --capture-wav: %s\n", error.c_str());
    return 2;
  }
  if (parser.isSet(playbackWav) &&
      !platform::AddVirtualPlaybackDevice(parser.value(playbackWav).toStdString(), error)) {
    std::fprintf(stderr, "kestrune-client: --playback-wav: %s\n", error.c_str());
    return 2;
  }
  // Added after the virtual devices, which keeps those at the head of the device lists.
  if (!parser.isSet(noSoundCard)) platform::UsePortAudioDevices();

  // The window layer makes its own application object; the one used for the options goes first.
  const bool wantHeadless = parser.isSet(headless);
  const bool startMinimized = parser.isSet(minimized);
  app.reset();
  std::unique_ptr<platform::ui::WindowLayer> layer;
  // A null layer means no display could be reached; the headless layer below then stands in, as it
  // does for --headless.
  if (!wantHeadless) {
    layer = platform::ui::MakeQtLayer(argc, argv, client::ClientResources(), client::ClientIcon);
    if (layer)
      client::NameDesktopEntry();
    else
      std::fprintf(stderr, "kestrune-client: no display reachable, running headless\n");
  }
  if (!layer) layer = platform::ui::MakeHeadlessLayer(client::ClientResources());
  // Line-buffered so each printed status line leaves at once even when standard output is a pipe
  // or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  auto settings = platform::settings::MakeIniStore();
  // An empty setting leaves TrustedMixerAddress empty, so control messages are then taken from any
  // sender.
  if (!client::TrustedMixerAddress) {
    const std::string trusted = client::ReadTrustedMixer(*settings);
    in_addr address{};
    if (!trusted.empty() && !net::ResolveHost(trusted.c_str(), address)) {
      std::fprintf(stderr, "kestrune-client: the TrustedMixer setting '%s' does not resolve\n",
                   trusted.c_str());
      return 3;
    }
    if (!trusted.empty()) client::TrustedMixerAddress = address;
  }
  const auto show = startMinimized ? platform::ui::Show::kMinimized : platform::ui::Show::kNormal;
  // The settings store and the layer live in main's frame for the whole run, so RunClient may keep
  // references to them.
  return client::RunClient(*layer, *settings, show);
}
