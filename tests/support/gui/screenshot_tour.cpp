// kestrune-screenshot-tour: runs the real client and mixer on the Qt faces and saves a
// screenshot of every window, dialog and menu, and of both tray pictures, for a person to look
// at. Not a test: nothing is checked here. Run it on a private display, in a network namespace
// of its own for the fixed ports:
//   tests/with-xvfb tests/netns-run build/tests/kestrune-screenshot-tour [DIRECTORY]
// Pictures go to DIRECTORY (default /tmp/kestrune-shots) as PNG files, through ImageMagick's
// `import -window root`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "client/audio/sound_library.h"
#include "client/qt/client_icons_qt.h"
#include "client/resources.h"
#include "client/shell/shell.h"
#include "client/shell/startup.h"
#include "media/wav_file.h"
#include "mixer/mixer_app.h"
#include "mixer/qt/mixer_window_qt.h"
#include "platform/settings/settings.h"
#include "platform/sound/sound_testing.h"
#include "platform/sound/sound_virtual.h"
#include "platform/ui/qt/ui_qt.h"
#include "platform/ui/qt/ui_qt_layer.h"
#include "tests/support/gui/gui_support.h"
#include "tests/support/gui/x11_windows.h"

namespace {

// Output directory, replaced by main's first argument before any picture is taken.
QString directory = "/tmp/kestrune-shots";

void Shot(const QString& name) {
  QTest::qWait(300);  // let the windows paint
  const QString file = directory + "/" + name + ".png";
  // Grabs the whole root window, so every open window, menu and the tray land in one picture. The
  // exit status of import is ignored, and the path is printed either way.
  QProcess::execute("import", {"-window", "root", file});
  std::printf("%s\n", qPrintable(file));
}

void Send(const char* from, int port, std::vector<uint8_t> bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// Returns the active modal window only once it is shown and has exactly that title, so a step
// waiting on one dialog is not satisfied by another.
QWidget* Modal(const QString& title) {
  QWidget* w = QApplication::activeModalWidget();
  return w != nullptr && w->isVisible() && w->windowTitle() == title ? w : nullptr;
}

// Clicks the menu-bar entry whose text, & included, equals top. If item is given, it then waits
// for that menu to show, using WaitFor's default 5 s, and clicks the matching entry.
void ClickMenu(QMenuBar* bar, const QString& top, const QString& item = {}) {
  for (QAction* a : bar->actions()) {
    if (a->text() != top) continue;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(a).center());
    if (item.isEmpty()) return;
    gui_test::WaitFor([&] { return a->menu()->isVisible(); });
    for (QAction* i : a->menu()->actions())
      if (i->text() == item)
        QTest::mouseClick(a->menu(), Qt::LeftButton, {}, a->menu()->actionGeometry(i).center());
  }
}

// Ends the process with SIGTERM when a step times out, since the client's or mixer's own loop
// would otherwise keep running with nothing left to drive it.
int Fail() {
  ::raise(SIGTERM);
  return 0;
}

void TourClient(int& argc, char** argv) {
  // Resets the client's global state here and again after the run.
  client::ResetClientForTests();
  std::string error;
  const auto temp = std::filesystem::temp_directory_path();
  for (const char* name : {"kestrune_tour_headset.wav", "kestrune_tour_webcam.wav"}) {
    const std::string path = (temp / name).string();
    // Each file is written before it is registered as a virtual capture device; a third path backs
    // a virtual playback device.
    media::WriteVoiceWav(path, std::vector<uint8_t>(44100, 0x80), error);
    platform::AddVirtualCaptureDevice(path, error);
  }
  platform::AddVirtualPlaybackDevice((temp / "kestrune_tour_out.wav").string(), error);
  // Settings live in memory, with exists set so the store counts as present, and these three
  // values are what the client reads.
  platform::settings::MemoryStore store;
  store.exists = true;
  store.values = {{"AutoSelect", "0"}, {"JitterBufferSize", "3"}, {"ClanServer", "0.0.0.0"}};
  client::SoundLibrary library = *client::LoadSoundLibrary();
  auto layer = platform::ui::MakeQtLayer(argc, argv, client::ClientResources(), client::ClientIcon);
  // The cast relies on MakeQtLayer returning a QtLayer. It gives access to the Qt widgets behind
  // window handles and to the tray icon id.
  auto* qt = static_cast<platform::ui::QtLayer*>(layer.get());
  // Looks the status window up on each call, because shell.mainWindow stays null until the client
  // has created it.
  auto status = [&] {
    return client::shell.mainWindow == nullptr ? nullptr : qt->window(client::shell.mainWindow);
  };
  // Stays empty until Settings has closed. Emplacing it then maps an X11 window with that title,
  // and the next step waits for the tray icon to switch to its game picture.
  std::optional<gui_test::X11Window> game;

  gui_test::Script script;
  script
      .Then(
          "Select Devices", [] { return Modal("Select Devices") != nullptr; },
          [] {
            Shot("client-select-devices");
            QTest::keyClick(Modal("Select Devices"), Qt::Key_Return);
          })
      .Then(
          "status window", [&] { return status() != nullptr && status()->isVisible(); },
          [] {
            // After these two datagrams, the next step waits for control 1020 to read Recording.
            Send("127.0.0.1", 40040, {1, 1, 0x73, 0x9C, 0, 0, 0});
            Send("127.0.0.1", 40040, {1, 2});
          })
      .Then(
          "recording", [&] { return status()->Text(1020) == "Recording."; },
          [&] {
            Shot("client-status-window");
            ClickMenu(status()->menuBar(), "&About...");
          })
      .Then(
          "About", [] { return Modal("About Kestrune") != nullptr; },
          [] {
            Shot("client-about");
            QTest::keyClick(Modal("About Kestrune"), Qt::Key_Return);
          })
      .Then(
          "About closed", [] { return QApplication::activeModalWidget() == nullptr; },
          [&] { ClickMenu(status()->menuBar(), "&Options", "Settings..."); })
      .Then(
          "Settings", [] { return Modal("Settings ...") != nullptr; },
          [] {
            Shot("client-settings");
            QTest::keyClick(Modal("Settings ..."), Qt::Key_Escape);
          })
      .Then(
          "Settings closed", [] { return QApplication::activeModalWidget() == nullptr; },
          [&] {
            Shot("client-tray-idle");
            game.emplace("Fenwar 2");
          })
      .Then(
          "game found", [&] { return qt->trayIconId() == client::kTrayIconGame; },
          [&] {
            Shot("client-tray-game");
            QCursor::setPos(860, 600);
            QTest::mouseClick(gui_test::TrayIconWidget(), Qt::RightButton);
          })
      .Then(
          "tray menu", [] { return QApplication::activePopupWidget() != nullptr; },
          [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Key O picks the entry with that mnemonic; the next step waits for a pop-up holding
            // exactly one action.
            QTest::keyClick(menu, Qt::Key_O);
          })
      .Then(
          "tray Options menu",
          [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->actions().size() == 1;
          },
          [] {
            Shot("client-tray-menu");
            // Two Escapes are sent: the first closes the submenu, the second the tray menu it came
            // from.
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
          })
      .Then(
          "menu closed", [] { return QApplication::activePopupWidget() == nullptr; },
          [&] { layer->MessageBox(client::shell.mainWindow, "Priority level failed."); })
      .Then(
          "message box", [] { return qobject_cast<QMessageBox*>(Modal("Kestrune")) != nullptr; },
          [&] {
            Shot("client-message-box");
            QTest::keyClick(Modal("Kestrune"), Qt::Key_Return);
          })
      .Then(
          "message box closed", [] { return QApplication::activeModalWidget() == nullptr; },
          [&] { ClickMenu(status()->menuBar(), "E&xit"); });
  // Polling starts before RunClient, which returns only after Exit is chosen, so every step runs
  // from timers inside the client's own event loop.
  script.Start([] { Fail(); });
  client::RunClient(*layer, store, platform::ui::Show::kNormal, &library);
  layer.reset();
  client::ResetClientForTests();
  platform::RemoveVirtualDevices();
}

void TourMixer(int& argc, char** argv) {
  // Built from the same argc and argv. The cast relies on MakeQtMixerWindow returning a
  // QtMixerWindow.
  auto host = mixer::MakeQtMixerWindow(argc, argv);
  auto* window = static_cast<mixer::QtMixerWindow*>(host.get());
  gui_test::Script script;
  script
      .Then(
          "mixer window",
          [&] { return window->window() != nullptr && window->window()->isVisible(); },
          [] { Send("127.0.0.7", 40050, {153}); })
      .Then(
          "address drawn",
          [&] { return window->drawnText().find("127.0.0.7") != std::string::npos; },
          [&] {
            Shot("mixer-window");
            // Alt+? goes to the mixer window as a key click; the next step waits until exactly one
            // About box is recorded.
            QTest::keyClick(window->window(), '?', Qt::AltModifier);
          })
      .Then(
          "About box", [&] { return window->aboutBoxes().size() == 1; },
          [&] {
            Shot("mixer-about");
            ClickMenu(window->window()->menuBar(), "&File", "E&xit");
          });
  script.Start([] { Fail(); });
  // Returns once File > Exit ends the mixer; script lives on this frame until then, as Start
  // requires.
  mixer::RunMixer(*host);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) directory = QString::fromLocal8Bit(argv[1]);
  if (!platform::ui::QtDisplayReachable()) {
    std::fprintf(stderr, "kestrune-screenshot-tour: needs a display (tests/with-xvfb)\n");
    return 1;
  }
  // One QApplication serves both tours, and they run in order: the mixer tour starts only after
  // RunClient has returned.
  QApplication app(argc, argv);
  QDir().mkpath(directory);
  // The result is ignored, and the tour goes on whether or not a tray host appeared.
  gui_test::WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
  TourClient(argc, argv);
  TourMixer(argc, argv);
  return 0;
}
