// The client's real logic over the Qt window layer, driven through its widgets as a player
// would: the status fields and the tray tip after control messages, minimising to the tray and
// back, the menus, the Settings dialog against the stored texts, the Select Devices dialog at
// start and from Sound Card..., the desktop entry's name, SIGTERM at a start-up message box, and
// the game-window watch with real X11 windows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "client/audio/capture.h"
#include "client/audio/device_setup.h"
#include "client/audio/sound_library.h"
#include "client/qt/client_desktop_qt.h"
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
#include "tests/support/gui/x11_windows.h"

namespace {

using gui_test::FindByText;
using gui_test::Script;
using platform::ui::QtDialog;

// Folder for the WAV files behind the virtual devices. Each fixture writes its microphones and
// loudspeakers here under fixed names, so every test overwrites the same files.
const auto kTemp = std::filesystem::path(::testing::TempDir());

// Sends one UDP datagram to port 40040 on the loopback address; the status-field tests expect the
// running client to act on it. A socket is opened and closed for each message and nothing is read
// back, so the effect shows only in the status window and tray tip.
void SendControl(std::vector<uint8_t> bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(40040);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// The open modal dialog or message box, if it is a visible one of that title.
QWidget* Modal(const QString& title) {
  // The active modal widget can be hidden or belong to another dialog, so both visibility and the
  // exact title are checked. Callers poll this until it stops returning null.
  QWidget* w = QApplication::activeModalWidget();
  return w != nullptr && w->isVisible() && w->windowTitle() == title ? w : nullptr;
}

// The message boxes share the title Kestrune, so only their text tells them apart. This is null
// until the box with exactly that text is the active modal.
QMessageBox* MessageBoxSaying(const QString& text) {
  auto* box = qobject_cast<QMessageBox*>(Modal("Kestrune"));
  return box != nullptr && box->text() == text ? box : nullptr;
}

// The button is found by its visible text. A missing one fails the test instead of silently
// clicking nothing. In this void helper the ASSERT returns only from the helper, so the caller's
// step goes on.
void ClickButton(QWidget* dialog, const QString& text) {
  auto* button = qobject_cast<QAbstractButton*>(FindByText(dialog, text));
  ASSERT_NE(button, nullptr) << text.toStdString();
  QTest::mouseClick(button, Qt::LeftButton);
}

// Clicks a menu of the status window's bar, then an item of its pop-up when one is named.
void ChooseFromBar(QtDialog* window, const QString& top, const QString& item = {}) {
  // Clicks the centre of the action's own rectangle in the bar, as a mouse would, so the menu
  // bar's event handling runs.
  QMenuBar* bar = window->menuBar();
  for (QAction* a : bar->actions()) {
    if (a->text() != top) continue;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(a).center());
    // With no item named, the click on the bar entry is the whole choice. E&xit and &About... are
    // used this way.
    if (item.isEmpty()) return;
    QMenu* menu = a->menu();
    // An action's geometry in the pop-up is only usable once the pop-up is shown, so the click
    // waits for it to become visible.
    gui_test::WaitFor([&] { return menu->isVisible(); });
    for (QAction* i : menu->actions())
      if (i->text() == item)
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(i).center());
  }
}

// Each test gets two virtual microphones, one virtual loudspeaker, a stored settings set and a
// fresh Qt layer. RunClient is then driven by a Script whose steps wait for a condition and then
// act on the widgets.
class ClientGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client's globals and the old virtual devices go before new devices are added, so no
    // earlier test's lists or files carry over.
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
    std::string error;
    for (const char* name : {"kestrune_gui_mic_a.wav", "kestrune_gui_mic_b.wav"}) {
      const std::string path = (kTemp / name).string();
      // 44100 bytes of 0x90 each: two distinct microphone entries with the same content.
      ASSERT_TRUE(media::WriteVoiceWav(path, std::vector<uint8_t>(44100, 0x90), error));
      ASSERT_TRUE(platform::AddVirtualCaptureDevice(path, error)) << error;
    }
    // The only loudspeaker. With it the Select Devices playback list has one entry, as
    // SelectDevicesOkTakesTheChosenMicrophone checks.
    ASSERT_TRUE(
        platform::AddVirtualPlaybackDevice((kTemp / "kestrune_gui_out.wav").string(), error));
    store_.exists = true;
    store_.values = {{"AutoSelect", "-1"}, {"JitterBufferSize", "0"}, {"ClanServer", "0.0.0.0"}};
    // The library is copied into the fixture, so a test can change one entry before RunClient gets
    // its address; the SIGTERM test clears enumeratePlayback this way.
    library_ = *client::LoadSoundLibrary();
    // The layer is built after the devices and the library. argc_ stays 0 and no argv is passed.
    layer_ =
        platform::ui::MakeQtLayer(argc_, nullptr, client::ClientResources(), client::ClientIcon);
    ASSERT_NE(layer_, nullptr);
    // The Qt-specific view of the generic layer. It gives the tests the window lookup and the tray
    // icon state.
    qt_ = static_cast<platform::ui::QtLayer*>(layer_.get());
  }

  void TearDown() override {
    // The layer goes first, taking its windows with it, before the client's globals are reset.
    layer_.reset();
    client::ResetClientForTests();
    platform::RemoveVirtualDevices();
  }

  // Runs the client until it ends. A step that times out ends whatever dialog is open and closes
  // the client with SIGTERM, so a failing test still finishes.
  int Run(Script& script, platform::ui::Show show = platform::ui::Show::kNormal) {
    // A QTimer repeats unless set single-shot, so once started it fires every 200 ms. Each tick
    // ends the active modal dialog with result 0 and raises SIGTERM again, until RunClient returns
    // and the timer dies with this frame.
    QTimer abort;
    QObject::connect(&abort, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->done(0);
      ::raise(SIGTERM);
    });
    // The give-up hook only starts the timer. While steps keep passing, nothing aborts the run.
    script.Start([&abort] { abort.start(200); });
    // The client's exit code: 0 after Exit, the close box or the tray menu's exit; kStartUpFailed
    // when start-up gives up.
    return client::RunClient(*layer_, store_, show, &library_);
  }

  // Null until the shell has made its main window, and again once it is gone, as the first test
  // checks after Exit.
  QtDialog* Status() const {
    return client::shell.mainWindow == nullptr ? nullptr : qt_->window(client::shell.mainWindow);
  }
  bool StatusVisible() const { return Status() != nullptr && Status()->isVisible(); }
  QString Field(int id) const {
    // Empty text when there is no window or the control is no label. A Fields check therefore just
    // stays false until the window is up.
    auto* label = Status() == nullptr ? nullptr : qobject_cast<QLabel*>(Status()->Control(id));
    return label == nullptr ? QString() : label->text();
  }
  // The three fields, and the tray tip carrying the status beside the name.
  bool Fields(const char* address, const char* port, const char* status) const {
    // 1022, 1021 and 1020 are the address, port and status labels. The tip must read "Kestrune: "
    // plus the same status, so window and tray are checked in one condition.
    return Field(1022) == address && Field(1021) == port && Field(1020) == status &&
           qt_->trayIcon() != nullptr &&
           qt_->trayIcon()->toolTip() == QString("Kestrune: ") + status;
  }

  int argc_ = 0;
  platform::settings::MemoryStore store_;
  client::SoundLibrary library_;
  std::unique_ptr<platform::ui::WindowLayer> layer_;
  platform::ui::QtLayer* qt_ = nullptr;
};

// Each step waits for the fields the previous control message should produce, then sends the next
// one. The sequence ends on the bar's Exit.
TEST_F(ClientGui, StatusFieldsFollowControlMessagesAndExitEndsTheClient) {
  Script script;
  script
      .Then(
          "status window shown", [&] { return StatusVisible(); },
          [&] {
            // The title this configuration shows, and the idle tray picture before any message has
            // arrived.
            EXPECT_EQ(Status()->windowTitle(), "Kestrune (compression only)");
            EXPECT_EQ(qt_->trayIconId(), client::kTrayIconIdle);
          })
      .Then(
          "template texts", [&] { return Fields("0.0.0.0", "0", "Ready."); },
          [] {
            // The expected port 40051 equals 0x73 + 0x9C × 256, so the port bytes are read low
            // byte first.
            SendControl({1, 1, 0x73, 0x9C, 0, 0, 0});
          })
      .Then(
          "welcome shown", [&] { return Fields("127.0.0.1", "40051", "Ready."); },
          [] {
            // {1, 2} switches the status to Recording., and {1, 3} in the next step switches it
            // back to Ready. Address and port stay unchanged.
            SendControl({1, 2});
          })
      .Then(
          "talk on shown", [&] { return Fields("127.0.0.1", "40051", "Recording."); },
          [] {
            SendControl({1, 3});
          })
      .Then(
          "talk off shown", [&] { return Fields("127.0.0.1", "40051", "Ready."); },
          [] {
            // Four 0xFF port bytes must show as -1, so the port is read as a signed value.
            SendControl({1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0});
          })
      .Then(
          "negative port shown", [&] { return Fields("127.0.0.1", "-1", "Ready."); },
          [] {
            // {1, 153} brings back the template address and port and sets the status to Quit.
            SendControl({1, 153});
          })
      .Then(
          "removed shown", [&] { return Fields("0.0.0.0", "0", "Quit."); },
          [&] { ChooseFromBar(Status(), "E&xit"); });
  // Exit from the bar ends the run with 0 and removes both the tray icon and the main window.
  EXPECT_EQ(Run(script), 0);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(qt_->trayIconId(), 0);
  EXPECT_EQ(client::shell.mainWindow, nullptr);
}

// Minimising hides the status window and leaves only the tray icon. A double-click on the icon
// restores it unminimised, and the close box then ends the client.
TEST_F(ClientGui, MinimiseHidesTrayDoubleClickRestoresAndTheCloseBoxEnds) {
  Script script;
  script
      .Then(
          "status window shown", [&] { return StatusVisible(); },
          [&] { Status()->showMinimized(); })
      .Then(
          "hidden, tray icon left",
          [&] { return !StatusVisible() && gui_test::TrayIconWidget() != nullptr; },
          [&] { QTest::mouseDClick(gui_test::TrayIconWidget(), Qt::LeftButton); })
      .Then(
          "restored in its normal size",
          [&] { return StatusVisible() && !(Status()->windowState() & Qt::WindowMinimized); },
          [&] { Status()->close(); });
  // The close box ends the client as Exit does: code 0 and no tray icon left.
  EXPECT_EQ(Run(script), 0);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(qt_->trayIconId(), 0);
}

// With Show::kMinimized the status window is created but never shown. The first step has no action
// and only waits for the tray icon and the window object.
TEST_F(ClientGui, StartedMinimisedShowsOnlyTheTrayIcon) {
  Script script;
  script
      .Then("tray icon present",
            [&] { return gui_test::TrayIconWidget() != nullptr && Status() != nullptr; })
      .Then(
          "window stays hidden", [&] { return !StatusVisible(); },
          [&] { QTest::mouseDClick(gui_test::TrayIconWidget(), Qt::LeftButton); })
      .Then(
          "double-click shows it", [&] { return StatusVisible(); },
          [&] { ChooseFromBar(Status(), "E&xit"); });
  EXPECT_EQ(Run(script, platform::ui::Show::kMinimized), 0);
  EXPECT_TRUE(script.finished());
}

// The About box closes only on Enter. Sound Card... followed by Cancel keeps the devices in use.
// The tray menu's first action ends the client.
TEST_F(ClientGui, AboutKeysSoundCardCancelAndTrayMenuExit) {
  QWidget* about = nullptr;
  const client::DeviceEntry* microphone = nullptr;
  const platform::CaptureBuffer* buffer = nullptr;
  Script script;
  script
      .Then(
          "status window shown", [&] { return StatusVisible(); },
          [&] { ChooseFromBar(Status(), "&About..."); })
      .Then(
          "About open", [&] { return (about = Modal("About Kestrune")) != nullptr; },
          [&] {
            EXPECT_NE(FindByText(about, "Kestrune For Windows"), nullptr);
            // Both Escape and close() are tried. The next step checks that the box is still
            // visible afterwards.
            QTest::keyClick(about, Qt::Key_Escape);
            about->close();
          })
      .Then(
          "Escape and the close box leave it open", [&] { return about->isVisible(); },
          [&] { QTest::keyClick(about, Qt::Key_Return); })
      .Then(
          "Enter closed it", [&] { return Modal("About Kestrune") == nullptr; },
          [&] {
            // The device and its capture buffer are recorded before Sound Card..., so Cancel is
            // shown to keep the very same objects, not replacements.
            microphone = client::chosenCaptureDevice;
            buffer = client::captureBuffer.get();
            ChooseFromBar(Status(), "&Options", "Sound Card...");
          })
      .Then(
          "Sound Card... opens Select Devices on the devices in use",
          [&] { return Modal("Select Devices") != nullptr; },
          [&] {
            auto* d = static_cast<QtDialog*>(Modal("Select Devices"));
            auto* mic = qobject_cast<QComboBox*>(d->Control(1009));
            EXPECT_EQ(mic->currentText().toStdString(), microphone->description);
            // Down moves the list's choice; Cancel must discard it.
            QTest::keyClick(mic, Qt::Key_Down);  // chosen, then given up
            ClickButton(d, "Cancel");
          })
      .Then(
          "Cancel changed nothing",
          [&] { return Modal("Select Devices") == nullptr && StatusVisible(); },
          [&] {
            EXPECT_EQ(client::chosenCaptureDevice, microphone);
            EXPECT_EQ(client::captureBuffer.get(), buffer);
            // A right-click on the tray icon opens its context menu, which the next step polls
            // for.
            QTest::mouseClick(gui_test::TrayIconWidget(), Qt::RightButton);
          })
      .Then(
          "tray menu open",
          [&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
          [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Clicks the menu's first action, which ends the run with 0.
            QTest::mouseClick(menu, Qt::LeftButton, {},
                              menu->actionGeometry(menu->actions().front()).center());
          });
  EXPECT_EQ(Run(script), 0);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(qt_->trayIconId(), 0);
}

// ---- Settings against the stored texts --------------------------------------------------------

struct SettingsCase {
  // One Settings dialog case: the stored texts it starts from, what the dialog must show, the
  // user's actions, and the three stored texts expected after the run.
  const char* name;
  const char* storedJitter;
  const char* storedAuto;
  const char* shownChoice;  // the list's selection when the dialog opens
  bool shownTicked;
  // The number of Down presses after Home, so it is the list index chosen.
  int pickIndex;     // -1: leave the list alone
  bool toggleAuto;   // click Auto Select once
  const char* ends;  // "OK", "Cancel" or "Escape"
  bool viaTray;      // open from the tray menu while the window is hidden
  const char* expectJitter;
  const char* expectAuto;
  const char* expectClan;
};

// Google Test prints a parameter through PrintTo, so a failing case is reported by its name, not
// by its raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.name;
}

// ClientGui's fixture with a SettingsCase parameter added.
class SettingsDialog : public ClientGui, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsDialog, StoresWhatTheUserChose) {
  const SettingsCase& c = GetParam();
  store_.values = {{"JitterBufferSize", c.storedJitter},
                   {"AutoSelect", c.storedAuto},
                   {"ClanServer", "1.2.3.4"}};
  QWidget* dialog = nullptr;
  Script script;
  script.Then("status window shown", [&] { return StatusVisible(); });
  // Through the tray: minimise, right-click the icon, press O for &Options, then click the single
  // action of the Options submenu.
  if (c.viaTray) {
    script.Do("minimise", [&] { Status()->showMinimized(); })
        .Then(
            "hidden", [&] { return !StatusVisible(); },
            [&] { QTest::mouseClick(gui_test::TrayIconWidget(), Qt::RightButton); })
        .Then(
            "tray menu open",
            [&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
            [&] {
              auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
              // O selects &Options through its mnemonic and opens that submenu.
              QTest::keyClick(menu, Qt::Key_O);  // &Options
            })
        .Then(
            "Options open",
            [&] {
              auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
              // The Options submenu is recognised as the active pop-up that has exactly one
              // action.
              return menu != nullptr && menu->actions().size() == 1;
            },
            [&] {
              auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
              QTest::mouseClick(menu, Qt::LeftButton, {},
                                menu->actionGeometry(menu->actions().front()).center());
            });
  } else {
    script.Do("open Settings", [&] { ChooseFromBar(Status(), "&Options", "Settings..."); });
  }
  script
      .Then(
          "Settings open", [&] { return (dialog = Modal("Settings ...")) != nullptr; },
          [&] {
            auto* d = static_cast<QtDialog*>(dialog);
            // 1027 is the jitter list and 1032 the Auto Select box.
            auto* list = qobject_cast<QComboBox*>(d->Control(1027));
            EXPECT_EQ(list->currentText(), c.shownChoice);
            EXPECT_EQ(d->IsChecked(1032), c.shownTicked);
            if (c.pickIndex >= 0) {
              // Home, then Down as often as needed: the keyboard's way through the list.
              list->setFocus();
              // Home comes first, so pickIndex counts from the first entry whatever the dialog
              // showed.
              QTest::keyClick(list, Qt::Key_Home);
              for (int i = 0; i < c.pickIndex; ++i) QTest::keyClick(list, Qt::Key_Down);
            }
            if (c.toggleAuto) QTest::mouseClick(d->Control(1032), Qt::LeftButton);
            if (std::string(c.ends) == "Escape")
              QTest::keyClick(d, Qt::Key_Escape);
            else
              ClickButton(d, c.ends);
          })
      .Then(
          "Settings closed", [&] { return Modal("Settings ...") == nullptr; },
          [&] {
            // The tray cases end with the window still hidden, so a double-click brings it back
            // for the bar's Exit.
            if (!StatusVisible()) QTest::mouseDClick(gui_test::TrayIconWidget(), Qt::LeftButton);
          })
      .Then(
          "status window shown again", [&] { return StatusVisible(); },
          [&] { ChooseFromBar(Status(), "E&xit"); });
  EXPECT_EQ(Run(script), 0);
  EXPECT_TRUE(script.finished());
  // Read after the run, when the dialog's result has been written to the store.
  EXPECT_EQ(store_.values["JitterBufferSize"], c.expectJitter);
  EXPECT_EQ(store_.values["AutoSelect"], c.expectAuto);
  EXPECT_EQ(store_.values["ClanServer"], c.expectClan);
}

// From the table: stored 3 shows 1 Second, 2 shows 1/2 Second, 4 shows 2 Second and 0 shows None.
// Stored 9 shows 1/4 Second and OK writes 1. AutoSelect -1 or 7 shows ticked and OK writes 1.
// Picking index 5 stores 0, and index 4 stores 5. Cancel and Escape keep all three texts despite
// picks and ticks.
INSTANTIATE_TEST_SUITE_P(Choices, SettingsDialog,
                         ::testing::Values(
                             // OK with nothing changed writes all three values again.
                             SettingsCase{"Stored3OkUnchanged", "3", "-1", "1 Second", true, -1,
                                          false, "OK", false, "3", "1", "0.0.0.0"},
                             SettingsCase{"Stored9ShowsQuarter", "9", "1", "1/4 Second", true, -1,
                                          false, "OK", false, "1", "1", "0.0.0.0"},
                             SettingsCase{"NoneAndUntick", "2", "1", "1/2 Second", true, 5, true,
                                          "OK", true, "0", "0", "0.0.0.0"},
                             SettingsCase{"ThreeSecond", "0", "7", "None", true, 4, false, "OK",
                                          false, "5", "1", "0.0.0.0"},
                             SettingsCase{"CancelChangesNothing", "4", "1", "2 Second", true, 0,
                                          true, "Cancel", true, "4", "1", "1.2.3.4"},
                             SettingsCase{"EscapeCancels", "4", "-1", "2 Second", true, 1, true,
                                          "Escape", false, "4", "-1", "1.2.3.4"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Select Devices ------------------------------------------------------------------------

TEST_F(ClientGui, SelectDevicesOkTakesTheChosenMicrophone) {
  // AutoSelect 0 makes start-up open Select Devices before the status window is shown.
  store_.values["AutoSelect"] = "0";
  QStringList microphones;
  Script script;
  script
      .Then(
          "Select Devices open", [&] { return Modal("Select Devices") != nullptr; },
          [&] {
            auto* d = static_cast<QtDialog*>(Modal("Select Devices"));
            auto* mic = qobject_cast<QComboBox*>(d->Control(1009));
            // The names are copied while the dialog still exists, to be checked after the run.
            for (int i = 0; i < mic->count(); ++i) microphones << mic->itemText(i);
            // It opens on the first microphone. The playback list holds only the fixture's
            // loudspeaker.
            EXPECT_EQ(mic->currentIndex(), 0);
            EXPECT_EQ(qobject_cast<QComboBox*>(d->Control(1010))->count(), 1);
            mic->setFocus();
            QTest::keyClick(mic, Qt::Key_Down);
            ClickButton(d, "OK");
          })
      .Then(
          "client up", [&] { return StatusVisible(); }, [&] { ChooseFromBar(Status(), "E&xit"); });
  // Remember the choice before the run ends; the lists live on until the next reset.
  EXPECT_EQ(Run(script), 0);
  EXPECT_TRUE(script.finished());
  // Exactly the two virtual microphones are listed, so microphones[1] is the entry that Down made
  // current before OK.
  ASSERT_EQ(microphones.size(), 2);
  ASSERT_NE(client::chosenCaptureDevice, nullptr);
  EXPECT_EQ(QString::fromStdString(client::chosenCaptureDevice->description), microphones[1]);
  EXPECT_EQ(client::chosenCaptureDevice, client::captureDevices->next);
}

// Cancel at start-up is followed by two message boxes in order, and then the run ends with
// kStartUpFailed.
TEST_F(ClientGui, SelectDevicesCancelEndsTheClientWithTwoMessages) {
  store_.values["AutoSelect"] = "0";
  Script script;
  script
      .Then(
          "Select Devices open", [&] { return Modal("Select Devices") != nullptr; },
          [&] { ClickButton(Modal("Select Devices"), "Cancel"); })
      .Then(
          "first message", [&] { return MessageBoxSaying("Sound devices unavailable."); },
          [&] {
            // Owned by the status window, which exists but is not shown yet.
            EXPECT_NE(MessageBoxSaying("Sound devices unavailable.")->parentWidget(), nullptr);
            // Return closes the first box; the second is waited for only after that.
            QTest::keyClick(MessageBoxSaying("Sound devices unavailable."), Qt::Key_Return);
          })
      .Then(
          "second message", [&] { return MessageBoxSaying("Instance failed to initialize."); },
          [&] {
            // Unlike the first box, the second has no parent widget.
            EXPECT_EQ(MessageBoxSaying("Instance failed to initialize.")->parentWidget(), nullptr);
            ClickButton(MessageBoxSaying("Instance failed to initialize."), "OK");
          });
  EXPECT_EQ(Run(script), client::kStartUpFailed);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(qt_->trayIconId(), 0);
}

// Sound Card... on a running client: the chosen microphone and loudspeaker take over at once,
// and the next start takes them again without asking, though AutoSelect alone would take the
// first entries.
TEST_F(ClientGui, SoundCardSwitchesDevicesAndTheNextStartKeepsThem) {
  // A second loudspeaker, so both lists offer an entry after the first.
  std::string error;
  ASSERT_TRUE(
      platform::AddVirtualPlaybackDevice((kTemp / "kestrune_gui_out_b.wav").string(), error));
  std::string microphone, speaker;
  Script script;
  script
      .Then(
          "status window shown", [&] { return StatusVisible(); },
          [&] {
            // The automatic choice: the first entries.
            EXPECT_EQ(client::chosenCaptureDevice, client::captureDevices);
            EXPECT_EQ(client::chosenPlaybackDevice, client::playbackDevices);
            ChooseFromBar(Status(), "&Options", "Sound Card...");
          })
      .Then(
          "Select Devices open", [&] { return Modal("Select Devices") != nullptr; },
          [&] {
            auto* d = static_cast<QtDialog*>(Modal("Select Devices"));
            // One Down on each list moves both to their second entry.
            for (int control : {1009, 1010}) {
              auto* list = qobject_cast<QComboBox*>(d->Control(control));
              list->setFocus();
              QTest::keyClick(list, Qt::Key_Down);
            }
            // The texts are read after the moves, so they name exactly what OK takes.
            microphone = qobject_cast<QComboBox*>(d->Control(1009))->currentText().toStdString();
            speaker = qobject_cast<QComboBox*>(d->Control(1010))->currentText().toStdString();
            ClickButton(d, "OK");
          })
      .Then(
          "running on the chosen devices",
          [&] {
            // Polls until both new devices are in use, both buffers exist and armed reads 1.
            return Modal("Select Devices") == nullptr && client::chosenCaptureDevice != nullptr &&
                   client::chosenCaptureDevice->description == microphone &&
                   client::chosenPlaybackDevice->description == speaker &&
                   client::captureBuffer != nullptr && client::playbackBuffer != nullptr &&
                   client::armed.load() == 1;
          },
          [&] { ChooseFromBar(Status(), "E&xit"); });
  EXPECT_EQ(Run(script), 0);
  EXPECT_TRUE(script.finished());
  // Both choices differ from the first entries that the automatic choice takes.
  EXPECT_NE(microphone, client::captureDevices->description);
  EXPECT_NE(speaker, client::playbackDevices->description);
  // The choices are stored by description under CaptureDevice and PlaybackDevice, and the second
  // start reads them from there.
  EXPECT_EQ(store_.values["CaptureDevice"], microphone);
  EXPECT_EQ(store_.values["PlaybackDevice"], speaker);

  // Resets the client's globals but keeps store_, the layer and the virtual devices. The second
  // run therefore sees only the stored choices, with AutoSelect still -1 from the fixture.
  client::ResetClientForTests();
  Script again;
  again.Then(
      "started again on the remembered devices", [&] { return StatusVisible(); },
      [&] {
        EXPECT_EQ(client::chosenCaptureDevice->description, microphone);
        EXPECT_EQ(client::chosenPlaybackDevice->description, speaker);
        ChooseFromBar(Status(), "E&xit");
      });
  EXPECT_EQ(Run(again), 0);
  EXPECT_TRUE(again.finished());
}

// The desktop matches the client's windows to its installed entry by this name.
TEST_F(ClientGui, NamesTheDesktopEntryThePackageInstalls) {
  client::NameDesktopEntry();
  EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), client::kDesktopId);
  // KESTRUNE_PACKAGING_DIR comes from the build and points at the packaging files.
  const auto entry = std::filesystem::path(KESTRUNE_PACKAGING_DIR) /
                     (std::string(client::kDesktopId) + ".desktop");
  ASSERT_TRUE(std::filesystem::exists(entry)) << entry;
  std::ifstream file(entry);
  std::string line;
  bool icon = false;
  while (std::getline(file, line)) icon = icon || line == std::string("Icon=") + client::kDesktopId;
  EXPECT_TRUE(icon);
}

// SIGTERM while start-up shows a message box: nobody has to press OK, for this one or for the
// ones that follow it, for the client to end.
TEST_F(ClientGui, SigtermEndsTheClientEvenAtAMessageBox) {
  // With enumeratePlayback cleared, start-up stops at the message named below.
  library_.enumeratePlayback = nullptr;
  const QString first = "DSOUND.DLL does not implement DirectSoundEnumerate()";
  Script script;
  script.Then(
      "first message", [&] { return MessageBoxSaying(first) != nullptr; },
      [] { ::raise(SIGTERM); });
  // A failsafe, so a client that waits for a user fails the test instead of hanging it.
  bool userNeeded = false;
  // Unlike Run's abort timer, this one only closes dialogs and never raises SIGTERM. A tick that
  // finds a modal open means the client waited for a user.
  QTimer failsafe;
  QObject::connect(&failsafe, &QTimer::timeout, [&userNeeded] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      userNeeded = true;
      dialog->done(0);
    }
  });
  // Every 5 seconds, repeating until the test returns.
  failsafe.start(5000);
  // The start-up still gives up for want of devices, and says so in the exit code.
  EXPECT_EQ(Run(script), client::kStartUpFailed);
  EXPECT_TRUE(script.finished());
  EXPECT_FALSE(userNeeded);
  EXPECT_EQ(client::shell.mainWindow, nullptr);
}

// ---- The game-window watch --------------------------------------------------------------------

TEST_F(ClientGui, GameWindowWatchSwitchesTheTrayPictureAndHandsOverTheDeviceOnce) {
  std::optional<gui_test::X11Window> paused;
  std::optional<gui_test::X11Window> game;
  int calls = 0;
  // A plain delay. The predicate never holds, so WaitFor runs its full timeout: 850 ms for
  // ticks(3).
  auto ticks = [](int n) { gui_test::WaitFor([] { return false; }, n * 250 + 100); };
  Script script;
  script
      .Then(
          "status window shown", [&] { return StatusVisible(); },
          [&] {
            // The number of cooperative-level calls on the device object before any game window
            // exists, as the baseline for later counts.
            calls = platform::CooperativeLevelOf(*client::deviceObject).calls;
            // The title contains "Fenwar 2" but is not exactly it.
            paused.emplace("Fenwar 2 (paused)");
          })
      .Then(
          "a title that only contains it does not count",
          [&] {
            // The wait happens inside the condition. If this window counted, the tray picture or
            // the call count would have changed by now.
            ticks(3);
            return qt_->trayIconId() == client::kTrayIconIdle &&
                   platform::CooperativeLevelOf(*client::deviceObject).calls == calls;
          },
          [&] { game.emplace("Fenwar 2"); })
      .Then(
          "found: picture 106", [&] { return qt_->trayIconId() == client::kTrayIconGame; },
          [&] {
            // The found window brings exactly one more call, with the game window's id and
            // DSSCL_NORMAL.
            EXPECT_EQ(platform::CooperativeLevelOf(*client::deviceObject).calls, calls + 1);
            EXPECT_EQ(platform::CooperativeLevelOf(*client::deviceObject).window,
                      reinterpret_cast<const void*>(game->id()));
            EXPECT_EQ(platform::CooperativeLevelOf(*client::deviceObject).level,
                      platform::DSSCL_NORMAL);
          })
      .Then(
          "handed over once while it stays",
          [&] {
            ticks(3);
            // Still one call after another 850 ms with the window present, so the hand-over is not
            // repeated while it stays.
            return platform::CooperativeLevelOf(*client::deviceObject).calls == calls + 1;
          },
          [&] { game.reset(); })
      .Then(
          "gone: picture 105", [&] { return qt_->trayIconId() == client::kTrayIconIdle; },
          [&] { game.emplace("Fenwar 2"); })
      .Then(
          "found again", [&] { return qt_->trayIconId() == client::kTrayIconGame; },
          [&] {
            // The second appearance brings a second hand-over, carrying the new window's id.
            EXPECT_EQ(platform::CooperativeLevelOf(*client::deviceObject).calls, calls + 2);
            EXPECT_EQ(platform::CooperativeLevelOf(*client::deviceObject).window,
                      reinterpret_cast<const void*>(game->id()));
            ChooseFromBar(Status(), "&Options", "Sound Card...");
          })
      .Then(
          "Select Devices open", [&] { return Modal("Select Devices") != nullptr; },
          [&] {
            auto* d = static_cast<QtDialog*>(Modal("Select Devices"));
            auto* mic = qobject_cast<QComboBox*>(d->Control(1009));
            mic->setFocus();
            QTest::keyClick(mic, Qt::Key_Down);
            ClickButton(d, "OK");
          })
      .Then(
          "the new device object goes to the game's window at once",
          [&] {
            // Polls until the switch has produced a device object on a microphone other than the
            // first entry.
            return Modal("Select Devices") == nullptr && client::deviceObject != nullptr &&
                   client::chosenCaptureDevice != client::captureDevices;
          },
          [&] {
            // The replacement object already has the level and the game's window, without the
            // window having to reappear.
            const auto level = platform::CooperativeLevelOf(*client::deviceObject);
            EXPECT_EQ(level.level, platform::DSSCL_NORMAL);
            EXPECT_EQ(level.window, reinterpret_cast<const void*>(game->id()));
            ChooseFromBar(Status(), "E&xit");
          });
  EXPECT_EQ(Run(script), 0);
  EXPECT_TRUE(script.finished());
}

}  // namespace
