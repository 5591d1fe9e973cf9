// A desktop without a notification area (no tray host): the Qt layer keeps the tray icon waiting,
// the client says so in one line on standard error and goes on with its status window as its
// face, which minimises to the task bar instead of vanishing; a tray host started later gets the
// icon, with the tip and picture it has by then. Runs under tests/with-xvfb --no-tray; the last
// test starts a tray host of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QMenu>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "client/audio/sound_library.h"
#include "client/qt/client_icons_qt.h"
#include "client/resources.h"
#include "client/shell/shell.h"
#include "client/shell/startup.h"
#include "media/wav_file.h"
#include "net/endpoint.h"
#include "platform/settings/settings.h"
#include "platform/sound/sound_testing.h"
#include "platform/sound/sound_virtual.h"
#include "platform/ui/qt/ui_qt.h"
#include "platform/ui/qt/ui_qt_layer.h"
#include "tests/support/gui/gui_support.h"
#include "tests/support/process.h"

namespace {

using gui_test::Script;
using platform::ui::QtDialog;

const auto kTemp = std::filesystem::path(::testing::TempDir());

const char* const kNoTrayLine =
    "Kestrune: No notification area (tray) on this desktop: the status window stays open, and "
    "the tray icon is added when one appears.";

void SendControl(std::vector<uint8_t> bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(net::kClientControlPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// Standard error goes to a file while this lives. Take(), called once, ends that and returns the
// lines that begin with "Kestrune: ", passing everything on to the real standard error so nothing
// is lost.
class CapturedStderr {
 public:
  CapturedStderr() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~CapturedStderr() {
    if (saved_ >= 0) Take();
    std::fclose(file_);
  }
  std::vector<std::string> Take() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    std::rewind(file_);
    std::vector<std::string> ours;
    char line[1024];
    while (std::fgets(line, sizeof line, file_) != nullptr) {
      std::fputs(line, stderr);
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.rfind("Kestrune: ", 0) == 0) ours.push_back(text);
    }
    return ours;
  }

 private:
  std::FILE* file_;
  int saved_;
};

TEST(NoTray, TheLayerKeepsTheIconWithItsPictureAndTipUntilAHostShowsIt) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  int argc = 0;
  auto layer =
      platform::ui::MakeQtLayer(argc, nullptr, client::ClientResources(), client::ClientIcon);
  ASSERT_NE(layer, nullptr);
  auto* qt = static_cast<platform::ui::QtLayer*>(layer.get());
  platform::ui::Dialog* window =
      layer->CreateModeless(client::kMainDialog, [](auto&, const auto&) { return false; });
  EXPECT_TRUE(layer->Traits().stateInTrayTip);

  EXPECT_TRUE(layer->AddTrayIcon(window, client::kTrayIconIdle, "Kestrune: Ready."));
  EXPECT_FALSE(layer->TrayIconShown(window));
  EXPECT_EQ(qt->trayIcon(), nullptr);  // nothing on the desktop
  EXPECT_EQ(qt->trayIconId(), client::kTrayIconIdle);
  EXPECT_TRUE(layer->SetTrayIcon(window, client::kTrayIconGame));
  EXPECT_TRUE(layer->SetTrayTip(window, "Kestrune: Recording."));
  EXPECT_EQ(qt->trayIconId(), client::kTrayIconGame);
  EXPECT_EQ(qt->trayTip(), "Kestrune: Recording.");

  EXPECT_TRUE(layer->DeleteTrayIcon(window));
  EXPECT_EQ(qt->trayIconId(), 0);
  EXPECT_FALSE(layer->SetTrayIcon(window, client::kTrayIconIdle));
  EXPECT_FALSE(layer->SetTrayTip(window, "Kestrune"));
  EXPECT_FALSE(layer->DeleteTrayIcon(window));
  EXPECT_FALSE(layer->TrayIconShown(window));
}

// A client with a virtual microphone and loudspeaker, automatic device choice and a Qt layer,
// put back as it was afterwards.
class NoTrayClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
    std::string error;
    const std::string in = (kTemp / "kestrune_notray_in.wav").string();
    ASSERT_TRUE(media::WriteVoiceWav(in, std::vector<uint8_t>(4410, 0x80), error));
    ASSERT_TRUE(platform::AddVirtualCaptureDevice(in, error)) << error;
    ASSERT_TRUE(
        platform::AddVirtualPlaybackDevice((kTemp / "kestrune_notray_out.wav").string(), error));
    store_.exists = true;
    store_.values = {{"AutoSelect", "-1"}, {"JitterBufferSize", "0"}, {"ClanServer", "0.0.0.0"}};
    library_ = *client::LoadSoundLibrary();
    layer_ =
        platform::ui::MakeQtLayer(argc_, nullptr, client::ClientResources(), client::ClientIcon);
    ASSERT_NE(layer_, nullptr);
    qt_ = static_cast<platform::ui::QtLayer*>(layer_.get());
  }
  void TearDown() override {
    layer_.reset();
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
  }

  // Runs the client until it ends; a step that times out ends whatever dialog is open and
  // closes the client with SIGTERM, so a failing test still finishes.
  int Run(Script& script, platform::ui::Show show = platform::ui::Show::kNormal) {
    QTimer abort;
    QObject::connect(&abort, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->done(0);
      ::raise(SIGTERM);
    });
    script.Start([&abort] { abort.start(200); });
    return client::RunClient(*layer_, store_, show, &library_);
  }

  QtDialog* Status() const {
    return client::shell.mainWindow == nullptr ? nullptr : qt_->window(client::shell.mainWindow);
  }
  bool StatusVisible() const { return Status() != nullptr && Status()->isVisible(); }
  bool Minimised() const { return StatusVisible() && Status()->isMinimized(); }
  QString Field(int id) const {
    auto* label = Status() == nullptr ? nullptr : qobject_cast<QLabel*>(Status()->Control(id));
    return label == nullptr ? QString() : label->text();
  }
  // Lets a few hundred milliseconds of events pass (a minimise reaches the client queued).
  static void Settle() {
    gui_test::WaitFor([] { return false; }, 400);
  }

  int argc_ = 0;
  platform::settings::MemoryStore store_;
  client::SoundLibrary library_{};
  std::unique_ptr<platform::ui::WindowLayer> layer_;
  platform::ui::QtLayer* qt_ = nullptr;
};

TEST_F(NoTrayClient, TheStatusWindowIsTheFaceAndTheClientRuns) {
  CapturedStderr err;
  Script script;
  script
      .Then(
          "status window shown, no message box", [&] { return StatusVisible(); },
          [&] {
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            EXPECT_EQ(qt_->trayIcon(), nullptr);
            EXPECT_EQ(qt_->trayIconId(), client::kTrayIconIdle);
            EXPECT_EQ(qt_->trayTip(), "Kestrune: Ready.");
            SendControl({1, 1, 0x73, 0x9C, 0, 0, 0});
          })
      .Then(
          "welcome shown", [&] { return Field(1022) == "127.0.0.1" && Field(1021) == "40051"; },
          [] {
            SendControl({1, 2});
          })
      .Then(
          "talk on shown, in the kept tip too",
          [&] { return Field(1020) == "Recording." && qt_->trayTip() == "Kestrune: Recording."; },
          [&] { Status()->showMinimized(); })
      .Then(
          "minimised, it stays on the task bar",
          [&] {
            Settle();
            return Minimised();
          },
          [&] { Status()->showNormal(); })  // the task bar's entry, clicked
      .Then(
          "restored", [&] { return StatusVisible() && !Status()->isMinimized(); },
          [&] { Status()->close(); });
  EXPECT_EQ(Run(script), 0);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(client::shell.mainWindow, nullptr);
  EXPECT_EQ(qt_->trayIconId(), 0);
  EXPECT_EQ(err.Take(), std::vector<std::string>{kNoTrayLine});
}

// Started minimised on a desktop without a tray: the window waits on the task bar. A tray host
// started later gets the icon; from then on minimising hides the window into the tray again.
// Runs last: it leaves a tray host behind until it ends.
TEST_F(NoTrayClient, ATrayHostStartedLaterGetsTheIcon) {
  const QString trayer = QStandardPaths::findExecutable("trayer");
  ASSERT_FALSE(trayer.isEmpty()) << "trayer is needed (scripts/install-deps installs it)";
  std::unique_ptr<testsupport::Process> host;
  CapturedStderr err;
  Script script;
  script
      .Then(
          "started minimised on the task bar",
          [&] {
            Settle();
            return Minimised();
          },
          [&] {
            EXPECT_EQ(qt_->trayIcon(), nullptr);
            host = std::make_unique<testsupport::Process>(
                std::vector<std::string>{trayer.toStdString(), "--edge", "bottom", "--align",
                                         "right", "--widthtype", "request", "--height", "28",
                                         "--transparent", "false"},
                (kTemp / "kestrune_trayer.out").string(), (kTemp / "kestrune_trayer.err").string());
            ASSERT_TRUE(host->started());
          })
      .Then(
          "the icon is on the new host", [] { return gui_test::TrayIconWidget() != nullptr; },
          [&] {
            EXPECT_TRUE(layer_->TrayIconShown(client::shell.mainWindow));
            EXPECT_EQ(qt_->trayIconId(), client::kTrayIconIdle);
            EXPECT_EQ(qt_->trayIcon()->toolTip(), "Kestrune: Ready.");
            EXPECT_TRUE(Minimised());  // where it was: nothing moves it
            QTest::mouseDClick(gui_test::TrayIconWidget(), Qt::LeftButton);
          })
      .Then(
          "double-click restores it", [&] { return StatusVisible() && !Status()->isMinimized(); },
          [&] { Status()->showMinimized(); })
      .Then(
          "minimising now hides it into the tray", [&] { return !StatusVisible(); },
          [&] { QTest::mouseClick(gui_test::TrayIconWidget(), Qt::RightButton); })
      .Then(
          "tray menu open",
          [&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
          [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QTest::mouseClick(menu, Qt::LeftButton, {},
                              menu->actionGeometry(menu->actions().front()).center());  // E&xit
          });
  EXPECT_EQ(Run(script, platform::ui::Show::kMinimized), 0);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(qt_->trayIconId(), 0);
  EXPECT_EQ(err.Take(), std::vector<std::string>{kNoTrayLine});
  if (host) {
    host->Signal(SIGTERM);
    host->Wait();
  }
}

}  // namespace
