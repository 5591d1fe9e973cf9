// A desktop without a notification area: the tray icon cannot be added, and the client says so
// and ends, as when the icon fails to be added anywhere else. Runs under
// tests/with-xvfb --no-tray.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <csignal>
#include <filesystem>

#include "client/audio/sound_library.h"
#include "client/qt/client_icons_qt.h"
#include "client/resources.h"
#include "client/shell/shell.h"
#include "client/shell/startup.h"
#include "media/wav_file.h"
#include "platform/settings/settings.h"
#include "platform/sound/sound_testing.h"
#include "platform/sound/sound_virtual.h"
#include "platform/ui/qt/ui_qt.h"
#include "platform/ui/qt/ui_qt_layer.h"
#include "tests/support/gui/gui_support.h"

namespace {

using gui_test::Script;

QMessageBox* MessageBoxSaying(const QString& text) {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  return box != nullptr && box->isVisible() && box->windowTitle() == "Kestrune" &&
                 box->text() == text
             ? box
             : nullptr;
}

TEST(NoTray, TheLayerReportsTheIconAsNotAdded) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  int argc = 0;
  auto layer =
      platform::ui::MakeQtLayer(argc, nullptr, client::ClientResources(), client::ClientIcon);
  ASSERT_NE(layer, nullptr);
  auto* qt = static_cast<platform::ui::QtLayer*>(layer.get());
  platform::ui::Dialog* window =
      layer->CreateModeless(client::kMainDialog, [](auto&, const auto&) { return false; });
  EXPECT_FALSE(layer->AddTrayIcon(window, client::kTrayIconIdle, "Kestrune"));
  EXPECT_EQ(qt->trayIconId(), 0);
  EXPECT_FALSE(layer->SetTrayIcon(window, client::kTrayIconGame));
  EXPECT_FALSE(layer->DeleteTrayIcon(window));
}

// A client with a virtual microphone and loudspeaker, automatic device choice and a Qt layer,
// put back as it was afterwards.
struct ClientOnVirtualSound {
  platform::settings::MemoryStore store;
  client::SoundLibrary library{};
  std::unique_ptr<platform::ui::WindowLayer> layer;

  void SetUp() {
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
    const auto temp = std::filesystem::path(::testing::TempDir());
    std::string error;
    const std::string in = (temp / "kestrune_notray_in.wav").string();
    ASSERT_TRUE(media::WriteVoiceWav(in, std::vector<uint8_t>(4410, 0x80), error));
    ASSERT_TRUE(platform::AddVirtualCaptureDevice(in, error)) << error;
    ASSERT_TRUE(
        platform::AddVirtualPlaybackDevice((temp / "kestrune_notray_out.wav").string(), error));
    store.exists = true;
    store.values = {{"AutoSelect", "-1"}, {"JitterBufferSize", "0"}, {"ClanServer", "0.0.0.0"}};
    library = *client::LoadSoundLibrary();
    int argc = 0;
    layer = platform::ui::MakeQtLayer(argc, nullptr, client::ClientResources(), client::ClientIcon);
    ASSERT_NE(layer, nullptr);
  }
  int Run() { return client::RunClient(*layer, store, platform::ui::Show::kNormal, &library); }
  ~ClientOnVirtualSound() {
    layer.reset();
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
  }
};

TEST(NoTray, TheClientSaysSoAndEnds) {
  ClientOnVirtualSound c;
  ASSERT_NO_FATAL_FAILURE(c.SetUp());

  Script script;
  script
      .Then(
          "first message",
          [] { return MessageBoxSaying("Status bar icon not created, exiting.") != nullptr; },
          [] {
            QMessageBox* box = MessageBoxSaying("Status bar icon not created, exiting.");
            EXPECT_NE(box->parentWidget(), nullptr);  // owned by the status window
            QTest::keyClick(box, Qt::Key_Return);
          })
      .Then(
          "second message",
          [] { return MessageBoxSaying("Instance failed to initialize.") != nullptr; },
          [] {
            QMessageBox* box = MessageBoxSaying("Instance failed to initialize.");
            EXPECT_EQ(box->parentWidget(), nullptr);
            QTest::keyClick(box, Qt::Key_Return);
          });
  QTimer abort;
  QObject::connect(&abort, &QTimer::timeout, [] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->done(0);
    ::raise(SIGTERM);
  });
  script.Start([&abort] { abort.start(200); });
  EXPECT_EQ(c.Run(), 0);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(client::shell.mainWindow, nullptr);
}

// SIGTERM while start-up shows a message box: nobody has to press OK for the client to end.
TEST(NoTray, SigtermEndsTheClientEvenAtAMessageBox) {
  ClientOnVirtualSound c;
  ASSERT_NO_FATAL_FAILURE(c.SetUp());

  Script script;
  script.Then(
      "first message",
      [] { return MessageBoxSaying("Status bar icon not created, exiting.") != nullptr; },
      [] { ::raise(SIGTERM); });
  // A failsafe, so a client that waits for a user fails the test instead of hanging it.
  bool userNeeded = false;
  QTimer failsafe;
  QObject::connect(&failsafe, &QTimer::timeout, [&userNeeded] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      userNeeded = true;
      dialog->done(0);
    }
  });
  failsafe.start(5000);
  script.Start([] { ::raise(SIGTERM); });
  EXPECT_EQ(c.Run(), 0);
  EXPECT_TRUE(script.finished());
  EXPECT_FALSE(userNeeded);
}

}  // namespace
