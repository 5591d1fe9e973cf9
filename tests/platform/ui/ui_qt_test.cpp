// The Qt window layer on its own, driven through its real widgets on a private X display: the
// status window and its menu, modal dialogs and their keys, message boxes, the tray icon and its
// menu, the message loop's wake-ups, and the search for top-level windows by title.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <vector>

#include "client/qt/client_icons_qt.h"
#include "client/resources.h"
#include "platform/ui/qt/icons_qt.h"
#include "platform/ui/qt/ui_qt.h"
#include "platform/ui/qt/ui_qt_layer.h"
#include "tests/support/gui/gui_support.h"
#include "tests/support/gui/x11_windows.h"

namespace platform::ui {
namespace {

// The layer is tried on the client's own faces: the windows it will really show.
using client::kAboutDialog;
using client::kMainDialog;
using client::kSelectDevicesDialog;
using client::kSettingsDialog;
using client::kTrayIconGame;
using client::kTrayIconIdle;
using client::kTrayMenu;

using gui_test::FindByText;
using gui_test::OnNextModal;
using gui_test::OnNextPopup;
using gui_test::PumpUntil;
using gui_test::WaitFor;

// Fixture that gives each test a fresh Qt window layer, built from the client's own resources and
// icons, plus a log of every message that a Recorder procedure receives. Tests reach
// layer-specific accessors such as window(), trayIcon() and trayIconId() through qt_.
class QtLayerTest : public ::testing::Test {
 protected:
  // ASSERT_NE returns from SetUp on failure, so the downcast below only runs on a non-null layer.
  void SetUp() override {
    // The layer is given an argument count of zero and no argument vector.
    layer_ = MakeQtLayer(argc_, nullptr, client::ClientResources(), client::ClientIcon);
    ASSERT_NE(layer_, nullptr);
    // The cast is unchecked: it relies on MakeQtLayer producing a QtLayer.
    qt_ = static_cast<QtLayer*>(layer_.get());
  }

  // A procedure that records every message and handles what handled says it does.
  DialogProc Recorder(std::function<bool(Dialog&, const Message&)> handled = {}) {
    // handled is copied into the procedure and this is captured, so the procedure stays usable
    // after Recorder returns but must not outlive the fixture.
    return [this, handled](Dialog& d, const Message& m) {
      // The message is logged before the optional handler runs, so Received sees it whether or not
      // it was handled.
      received_.push_back(m);
      // With no handler every message counts as not handled, which leaves each event to the
      // layer's own default.
      return handled ? handled(d, m) : false;
    };
  }

  // A linear search of the log. id defaults to 0, so Received(event) only matches messages whose
  // id is 0.
  bool Received(Event event, int id = 0) const {
    for (const Message& m : received_)
      if (m.event == event && m.id == id) return true;
    return false;
  }

  // Runs the layer's loop through PumpUntil until the message is logged, and returns what
  // PumpUntil reports.
  bool PumpUntilReceived(Event event, int id = 0) {
    return PumpUntil(*layer_, [&] { return Received(event, id); });
  }

  // Kept as a member and handed to MakeQtLayer as the argument count.
  int argc_ = 0;
  // Owns the layer for the whole test.
  std::unique_ptr<WindowLayer> layer_;
  // A non-owning view of the same object as layer_, used for calls only QtLayer offers.
  QtLayer* qt_ = nullptr;
  // Cleared by tests between cases, so that counts and Received checks only see the latest step.
  std::vector<Message> received_;
};

// Yields null when the control is missing or is not a QLabel, which is why callers assert before
// dereferencing it.
QLabel* Label(QtDialog* w, int id) {
  return qobject_cast<QLabel*>(w->Control(id));
}

TEST_F(QtLayerTest, StatusWindowStartsHiddenWithTemplateTextsAndShowsFieldChanges) {
  // Creating the window delivers kInit at once, so the check below needs no pumping.
  Dialog* d = layer_->CreateModeless(kMainDialog, Recorder());
  ASSERT_NE(d, nullptr);
  QtDialog* w = qt_->window(d);
  EXPECT_TRUE(Received(Event::kInit));
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Kestrune (compression only)");
  for (const char* text : {"Server Information", "Server IP:", "Server Port:", "Status:"})
    EXPECT_NE(FindByText(w, text), nullptr) << text;

  struct Field {
    int id;
    const char* initial;
    const char* changed;
  };
  // Each row gives a field's id, its template text and a new text; SetText must change both the
  // label on screen and what Text reads back.
  for (const Field& f : {Field{1022, "0.0.0.0", "10.1.1.5"}, Field{1021, "0", "40051"},
                         Field{1020, "Ready.", "Recording."}}) {
    ASSERT_NE(Label(w, f.id), nullptr);
    EXPECT_EQ(Label(w, f.id)->text(), f.initial);
    d->SetText(f.id, f.changed);
    EXPECT_EQ(Label(w, f.id)->text(), f.changed);
    EXPECT_EQ(d->Text(f.id), f.changed);
  }
  // Received text is shown as it is, never as markup.
  d->SetText(1020, "<b>x</b>");
  // With PlainText the label shows the literal characters "<b>x</b>" rather than a bold x.
  EXPECT_EQ(Label(w, 1020)->textFormat(), Qt::PlainText);

  layer_->ShowWindow(d, Show::kNormal);
  // The window may become visible only later, so WaitFor polls until it is.
  ASSERT_TRUE(WaitFor([&] { return w->isVisible(); }));
  // Centred, fixed in size, no maximise box.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The two centres may differ by up to 2 pixels in total, which allows for rounding when the
  // screen or window size is odd.
  EXPECT_LE((w->geometry().center() - screen.center()).manhattanLength(), 2);
  layer_->DisableResizing(d);
  // Equal minimum and maximum sizes leave nothing to resize.
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
}

// Every static text of every dialog shows whole, inside the dialog, clear of the other
// controls, once dialog units are converted with the font in use.
TEST_F(QtLayerTest, StaticTextsAreNotCutOffNorRunIntoOtherControls) {
  // Each dialog is built directly rather than through RunModal and is never shown, so only the
  // laid-out geometry of its labels is checked.
  for (int resource : {kMainDialog, kAboutDialog, kSelectDevicesDialog, kSettingsDialog}) {
    const DialogTemplate* t = client::ClientResources().Dialog(resource);
    ASSERT_NE(t, nullptr);
    QtDialog w(*qt_, *t, Recorder(), nullptr, true);
    for (QLabel* label : w.findChildren<QLabel*>()) {
      // Labels with no text, such as empty fields, have nothing that could be cut off.
      if (label->text().isEmpty()) continue;
      const std::string name = std::to_string(resource) + " " + label->text().toStdString();
      // A word-wrapped label can only grow downwards, so its need is measured at its own width;
      // any other label needs its size hint in both directions.
      const QSize need = label->wordWrap()
                             ? QSize(label->width(), label->heightForWidth(label->width()))
                             : label->sizeHint();
      EXPECT_LE(need.width(), label->width()) << name;
      EXPECT_LE(need.height(), label->height()) << name;
      // The label must lie wholly inside its parent's rectangle.
      EXPECT_TRUE(label->parentWidget()->rect().contains(label->geometry())) << name;
      for (QWidget* other :
           label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A group box's frame surrounds the controls it groups, so overlapping it is expected and
        // not counted.
        if (other == label || qobject_cast<QGroupBox*>(other) != nullptr) continue;
        EXPECT_FALSE(label->geometry().intersects(other->geometry()))
            << name << " runs into " << other->metaObject()->className();
      }
    }
  }
}

// Clicks a menu of the status window's bar as a user would: the bar item, then the item of the
// pop-up it opens.
void ChooseFromBar(QMenuBar* bar, const QString& top, const QString& item = {}) {
  QAction* topAction = nullptr;
  // If two actions share the text, the last one wins.
  for (QAction* a : bar->actions())
    if (a->text() == top) topAction = a;
  ASSERT_NE(topAction, nullptr) << top.toStdString();
  // For an entry without a pop-up, such as E&xit, this click is itself the choice.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(topAction).center());
  // An empty item means the bar entry was the command itself.
  if (item.isEmpty()) return;
  QMenu* menu = topAction->menu();
  ASSERT_NE(menu, nullptr);
  // The pop-up must be on screen before its item can be clicked at that item's geometry.
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  QAction* itemAction = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == item) itemAction = a;
  ASSERT_NE(itemAction, nullptr) << item.toStdString();
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(itemAction).center());
}

TEST_F(QtLayerTest, StatusWindowMenuItemsSendTheirCommands) {
  Dialog* d = layer_->CreateModeless(kMainDialog, Recorder());
  QtDialog* w = qt_->window(d);
  layer_->ShowWindow(d, Show::kNormal);
  ASSERT_TRUE(WaitFor([&] { return w->isVisible(); }));
  ASSERT_NE(w->menuBar(), nullptr);

  struct Case {
    const char* top;
    const char* item;
    int command;
  };
  // Texts keep their & mnemonics, because the actions' texts are compared with them.
  for (const Case& c :
       {Case{"E&xit", "", 40001}, Case{"&About...", "", 40002},
        Case{"&Options", "Sound Card...", 40006}, Case{"&Options", "Settings...", 40008}}) {
    // Cleared for each case, so the count below only covers this choice.
    received_.clear();
    ChooseFromBar(w->menuBar(), c.top, c.item);
    EXPECT_TRUE(PumpUntilReceived(Event::kCommand, c.command)) << c.top << " " << c.item;
    // Exactly one message, so a choice must not also send a second command.
    EXPECT_EQ(received_.size(), 1u) << c.top << " " << c.item;
  }
}

TEST_F(QtLayerTest, MinimisingReachesTheProcedureAndTrayDoubleClickRestores) {
  Dialog* d = nullptr;
  // The handler hides the window when it is minimised and restores it on a tray double-click, so
  // the test can follow the whole round trip.
  d = layer_->CreateModeless(kMainDialog, Recorder([&](Dialog& self, const Message& m) {
                               if (m.event == Event::kMinimized)
                                 layer_->ShowWindow(&self, Show::kHidden);
                               if (m.event == Event::kTrayCallback && m.id == kTrayLeftDoubleClick)
                                 layer_->ShowWindow(&self, Show::kRestore);
                               return true;
                             }));
  QtDialog* w = qt_->window(d);
  layer_->ShowWindow(d, Show::kNormal);
  ASSERT_TRUE(layer_->AddTrayIcon(d, kTrayIconIdle, "Kestrune"));
  // The tray icon's widget appears only after a while, and the double-click below needs it.
  ASSERT_TRUE(WaitFor([] { return gui_test::TrayIconWidget() != nullptr; }));

  w->showMinimized();  // what the title bar's minimise box asks for
  ASSERT_TRUE(PumpUntilReceived(Event::kMinimized));
  EXPECT_FALSE(w->isVisible());
  // Hiding the window leaves the tray icon showing the same picture.
  EXPECT_EQ(qt_->trayIconId(), kTrayIconIdle);

  QTest::mouseDClick(gui_test::TrayIconWidget(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntilReceived(Event::kTrayCallback, kTrayLeftDoubleClick));
  EXPECT_TRUE(w->isVisible());
  // Restoring must clear the minimised state, not only make the window visible again.
  EXPECT_FALSE(w->windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(layer_->DeleteTrayIcon(d));
}

TEST_F(QtLayerTest, CloseBoxSendsCloseThenCancelWhenCloseIsNotHandled) {
  bool handleClose = true;
  Dialog* d = layer_->CreateModeless(kMainDialog, Recorder([&](Dialog&, const Message& m) {
                                       // Close is reported as handled only while handleClose is
                                       // true.
                                       return m.event == Event::kClose && handleClose;
                                     }));
  QtDialog* w = qt_->window(d);
  layer_->ShowWindow(d, Show::kNormal);
  // The checks right after expect kClose to be delivered before close() returns, with no pumping.
  w->close();
  EXPECT_TRUE(Received(Event::kClose));
  EXPECT_FALSE(Received(Event::kCommand, kIdCancel));
  // A handled close leaves the window open.
  EXPECT_TRUE(w->isVisible());  // the procedure decides what closing means

  handleClose = false;
  received_.clear();
  w->close();
  EXPECT_TRUE(Received(Event::kClose));
  // An unhandled close goes on to send Cancel as a command.
  EXPECT_TRUE(Received(Event::kCommand, kIdCancel));
}

TEST_F(QtLayerTest, DestroyingDeliversDestroyStopsTheTimerAndTakesTheTrayIcon) {
  Dialog* d = layer_->CreateModeless(kMainDialog, Recorder());
  QtDialog* w = qt_->window(d);
  layer_->ShowWindow(d, Show::kNormal);
  ASSERT_TRUE(layer_->AddTrayIcon(d, kTrayIconIdle, "Kestrune"));
  // A 10 ms timer, so that at least one tick is seen before the window is destroyed.
  layer_->StartTimer(d, 10);
  ASSERT_TRUE(PumpUntilReceived(Event::kTimer));
  layer_->DestroyWindow(d);
  EXPECT_TRUE(Received(Event::kDestroy));
  EXPECT_FALSE(w->isVisible());
  // Its clicks would have nobody to go to.
  EXPECT_EQ(qt_->trayIcon(), nullptr);
  EXPECT_EQ(qt_->trayIconId(), 0);
  received_.clear();
  // Pumps for a bounded spell with a condition that never holds, so any tick from a timer still
  // running would show up in received_.
  PumpUntil(
      *layer_, [] { return false; }, 100);
  EXPECT_TRUE(received_.empty());
}

// The About dialog's procedure handles only OK: Escape and the close box leave it open, Enter
// and OK close it.
TEST_F(QtLayerTest, AboutDialogKeys) {
  // Only OK is handled, by ending with 0; every other message returns false.
  const auto aboutProc = Recorder([](Dialog& d, const Message& m) {
    if (m.event == Event::kCommand && m.id == kIdOk) {
      d.End(0);
      return true;
    }
    return false;
  });
  // The dialog is ended first with Enter, then with a click on OK.
  for (bool enter : {true, false}) {
    received_.clear();
    bool sawOpenAfterEscape = false;
    // The callback drives the dialog while RunModal below is inside it.
    OnNextModal([&](QWidget* w) {
      EXPECT_EQ(w->windowTitle(), "About Kestrune");
      EXPECT_NE(FindByText(w, "Kestrune For Windows"), nullptr);
      // Escape and the close box both turn into Cancel, which the procedure leaves unhandled, so
      // the dialog must still be visible.
      QTest::keyClick(w, Qt::Key_Escape);
      w->close();
      sawOpenAfterEscape = w->isVisible();
      if (enter)
        QTest::keyClick(w, Qt::Key_Return);
      else
        QTest::mouseClick(qobject_cast<QPushButton*>(FindByText(w, "OK")), Qt::LeftButton);
    });
    EXPECT_EQ(layer_->RunModal(kAboutDialog, nullptr, aboutProc), 0);
    EXPECT_TRUE(sawOpenAfterEscape);
    // Cancel in the log proves that Escape or the close box reached the procedure.
    EXPECT_TRUE(Received(Event::kCommand, kIdCancel));
    EXPECT_TRUE(Received(Event::kCommand, kIdOk));
  }
}

// The Settings dialog as the template gives it: which controls are enabled, the lists and the
// check box as the procedure fills them, and what the user's changes read as.
TEST_F(QtLayerTest, SettingsDialogControlsAndUserChoices) {
  struct Expect {
    int id;
    const char* text;
    bool enabled;
  };
  // A row with id 0 is a static text that has no id, so it is found by its text instead.
  const Expect expected[] = {
      {1, "OK", true},
      {2, "Cancel", true},
      {0, "Jitter Buffer Size :", true},
      {1027, "", true},
      {1028, "Enable Filter", false},
      {1032, "Auto Select", true},
      {0, "Prefab Directory :", false},
      {1029, "", false},
      {1030, "Select ...", false},
      {0, "Clan Server :", false},
      {1031, "", false},
  };
  // Sentinels that stay unchanged unless the OK branch runs.
  int chosenData = -1;
  bool chosenCheck = false;
  const auto proc = Recorder([&](Dialog& d, const Message& m) {
    if (m.event == Event::kInit) {
      const char* names[] = {"1/4 Second", "1/2 Second", "1 Second",
                             "2 Second",   "3 Second",   "None"};
      // "None" maps to 0 and is the last item; index 2, "1 Second", is chosen at first.
      const int values[] = {1, 2, 3, 4, 5, 0};
      for (int i = 0; i < 6; ++i) d.AddComboItem(1027, names[i], values[i]);
      d.SelectComboItem(1027, 2);
      d.SetChecked(1032, true);
      return true;
    }
    if (m.event == Event::kCommand && m.id == kIdOk) {
      // Reads the data of the chosen item: after the End key below that is "None", so 0.
      chosenData = static_cast<int>(d.ComboItemData(1027, d.ComboSelection(1027)));
      chosenCheck = d.IsChecked(1032);
      d.End(1);
      return true;
    }
    return false;
  });

  OnNextModal([&](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "Settings ...");
    auto* dialog = static_cast<QtDialog*>(w);
    for (const Expect& e : expected) {
      QWidget* control = e.id != 0 ? dialog->Control(e.id) : FindByText(w, e.text);
      ASSERT_NE(control, nullptr) << e.id << " " << e.text;
      EXPECT_EQ(control->isEnabled(), e.enabled) << e.id << " " << e.text;
      // Texts are compared only for controls that have an id and a non-empty expected text.
      if (e.id != 0 && *e.text != '\0') {
        EXPECT_EQ(dialog->Text(e.id), e.text);
      }
    }
    auto* combo = qobject_cast<QComboBox*>(dialog->Control(1027));
    EXPECT_EQ(combo->count(), 6);
    EXPECT_EQ(combo->currentText(), "1 Second");
    // The user picks "None" with the keyboard and clears Auto Select with the mouse.
    combo->setFocus();
    // End moves the list to its last item, "None".
    QTest::keyClick(combo, Qt::Key_End);
    // Toggles Auto Select from the true set during kInit to false.
    QTest::mouseClick(dialog->Control(1032), Qt::LeftButton);
    QTest::mouseClick(dialog->Control(kIdOk), Qt::LeftButton);
  });
  // RunModal returns the value that was passed to End.
  EXPECT_EQ(layer_->RunModal(kSettingsDialog, nullptr, proc), 1);
  EXPECT_EQ(chosenData, 0);
  EXPECT_FALSE(chosenCheck);
  EXPECT_TRUE(Received(Event::kCommand, 1032));  // the check box's click reaches the procedure

  // Escape sends Cancel, which this procedure leaves alone; its own Cancel button ends it.
  OnNextModal([&](QWidget* w) {
    // Escape sends Cancel, which this procedure returns false for, so the dialog stays open until
    // End is called on the widget itself.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());
    static_cast<QtDialog*>(w)->End(0);
  });
  EXPECT_EQ(layer_->RunModal(kSettingsDialog, nullptr, proc), 0);
}

TEST_F(QtLayerTest, SelectDevicesDialogEndedDuringInitIsNeverShown) {
  bool shown = false;
  QWidget* seen = nullptr;
  const auto proc = [&](Dialog& d, const Message& m) {
    if (m.event != Event::kInit) return false;
    d.AddComboItem(1009, "Virtual microphone", 7);
    d.AddComboItem(1010, "Virtual speaker", 9);
    // A newly filled drop-down list has no selection, reported as -1.
    EXPECT_EQ(d.ComboSelection(1009), -1);  // a drop-down list starts with nothing chosen
    d.SelectComboItem(1009, 0);
    d.SelectComboItem(1010, 0);
    EXPECT_EQ(d.ComboItemData(1009, d.ComboSelection(1009)), 7);
    EXPECT_EQ(d.ComboItemData(1010, d.ComboSelection(1010)), 9);
    // An index past the two items yields -1 as its data.
    EXPECT_EQ(d.ComboItemData(1010, 5), -1);
    seen = static_cast<QtDialog*>(&d);
    // Visibility is sampled during kInit; because End is called there, RunModal returns without
    // showing it, so no OnNextModal callback is needed.
    shown = seen->isVisible();
    d.End(1);
    return true;
  };
  EXPECT_EQ(layer_->RunModal(kSelectDevicesDialog, nullptr, proc), 1);
  EXPECT_FALSE(shown);
}

TEST_F(QtLayerTest, SelectDevicesDialogOkAndCancel) {
  for (int button : {kIdOk, kIdCancel}) {
    const auto proc = [&](Dialog& d, const Message& m) {
      if (m.event == Event::kInit) {
        d.AddComboItem(1009, "Microphone B", 2);
        // Items go in as B then A; Down from index 0 selects index 1, "Microphone A" with data 1,
        // so OK ends with 1 and Cancel with 0.
        d.AddComboItem(1009, "Microphone A", 1);
        d.AddComboItem(1010, "Speaker", 3);
        d.SelectComboItem(1009, 0);
        d.SelectComboItem(1010, 0);
        return true;
      }
      if (m.event == Event::kCommand && (m.id == kIdOk || m.id == kIdCancel)) {
        d.End(m.id == kIdOk ? static_cast<int>(d.ComboItemData(1009, d.ComboSelection(1009))) : 0);
        return true;
      }
      return false;
    };
    OnNextModal([&](QWidget* w) {
      EXPECT_EQ(w->windowTitle(), "Select Devices");
      EXPECT_NE(FindByText(w, "Microphone device (default is fine):"), nullptr);
      EXPECT_NE(FindByText(w, "Audio card (default is fine):"), nullptr);
      auto* dialog = static_cast<QtDialog*>(w);
      auto* mic = qobject_cast<QComboBox*>(dialog->Control(1009));
      mic->setFocus();
      QTest::keyClick(mic, Qt::Key_Down);  // Microphone A
      QTest::mouseClick(dialog->Control(button), Qt::LeftButton);
    });
    EXPECT_EQ(layer_->RunModal(kSelectDevicesDialog, nullptr, proc), button == kIdOk ? 1 : 0);
  }
}

TEST_F(QtLayerTest, MessageBoxHasCaptionTextOkAndOwner) {
  Dialog* d = layer_->CreateModeless(kMainDialog, Recorder());
  QtDialog* w = qt_->window(d);
  layer_->ShowWindow(d, Show::kNormal);
  // Runs once with the status window as owner and once with none.
  for (Dialog* owner : {d, static_cast<Dialog*>(nullptr)}) {
    bool checked = false;
    OnNextModal([&](QWidget* box) {
      auto* message = qobject_cast<QMessageBox*>(box);
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(message->windowTitle(), "Kestrune");
      EXPECT_EQ(message->text(), "Sound devices unavailable.");
      EXPECT_EQ(message->buttons().size(), 1);
      // The box's parent widget matches the owner it was given, or is null when there is none.
      EXPECT_EQ(message->parentWidget(), owner != nullptr ? w : nullptr);
      checked = true;
      // Return presses the only button, closing the box so that MessageBox returns.
      QTest::keyClick(message, Qt::Key_Return);
    });
    layer_->MessageBox(owner, "Sound devices unavailable.");
    EXPECT_TRUE(checked);
  }
}

// The timer keeps firing while a modal dialog runs its own loop.
TEST_F(QtLayerTest, TimerFiresDuringModalDialogs) {
  Dialog* d = layer_->CreateModeless(kMainDialog, Recorder());
  // Started before the modal box opens, so any ticks must arrive while the box's own loop runs.
  layer_->StartTimer(d, 20);
  OnNextModal([&](QWidget* box) {
    // WaitFor's result is ignored here; the tick count is checked after the box has closed.
    WaitFor([&] {
      int ticks = 0;
      for (const Message& m : received_) ticks += m.event == Event::kTimer;
      return ticks >= 3;
    });
    QTest::keyClick(box, Qt::Key_Return);
  });
  layer_->MessageBox(d, "Priority level failed.");
  int ticks = 0;
  for (const Message& m : received_) ticks += m.event == Event::kTimer;
  EXPECT_GE(ticks, 3);
}

TEST_F(QtLayerTest, TrayIconPicturesTipAndRemoval) {
  Dialog* d = layer_->CreateModeless(kMainDialog, Recorder());
  // The Qt layer asks for the state in the tray tip.
  EXPECT_TRUE(layer_->Traits().stateInTrayTip);
  ASSERT_TRUE(layer_->AddTrayIcon(d, kTrayIconIdle, "Kestrune: Ready."));
  ASSERT_NE(qt_->trayIcon(), nullptr);
  EXPECT_TRUE(layer_->TrayIconShown(d));
  EXPECT_EQ(qt_->trayIcon()->toolTip(), "Kestrune: Ready.");
  EXPECT_TRUE(qt_->trayIcon()->isVisible());
  EXPECT_TRUE(layer_->SetTrayTip(d, "Kestrune: Recording."));
  EXPECT_EQ(qt_->trayIcon()->toolTip(), "Kestrune: Recording.");
  // The pictures are compared as images, so a change of id alone would not pass.
  const QImage idle = qt_->trayIcon()->icon().pixmap(32).toImage();
  EXPECT_TRUE(layer_->SetTrayIcon(d, kTrayIconGame));
  EXPECT_EQ(qt_->trayIconId(), kTrayIconGame);
  const QImage game = qt_->trayIcon()->icon().pixmap(32).toImage();
  EXPECT_NE(idle, game);
  EXPECT_TRUE(layer_->SetTrayIcon(d, kTrayIconIdle));
  EXPECT_TRUE(layer_->DeleteTrayIcon(d));
  EXPECT_EQ(qt_->trayIcon(), nullptr);
  EXPECT_FALSE(layer_->TrayIconShown(d));
  // Once the icon is deleted, every tray call on it fails.
  EXPECT_FALSE(layer_->SetTrayIcon(d, kTrayIconGame));
  EXPECT_FALSE(layer_->SetTrayTip(d, "Kestrune"));
  EXPECT_FALSE(layer_->DeleteTrayIcon(d));
}

// The two tray pictures must be told apart at a glance: their average colours lie far apart.
TEST(QtIcons, IdleAndGamePicturesDifferInColour) {
  // Averages the colour weighted by alpha, so transparent pixels count for nothing: a pixel with
  // alpha 0.5 and full red adds 0.5 to both r and weight.
  auto average = [](int id) {
    const QImage image =
        client::ClientIcon(id).pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0, weight = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        r += c.redF() * c.alphaF();
        g += c.greenF() * c.alphaF();
        b += c.blueF() * c.alphaF();
        weight += c.alphaF();
      }
    return QColor::fromRgbF(r / weight, g / weight, b / weight);
  };
  const QColor idle = average(kTrayIconIdle);
  const QColor game = average(kTrayIconGame);
  // The game picture must be more saturated by over 0.3 and greener than it is red by over 0.25.
  EXPECT_GT(game.hsvSaturationF() - idle.hsvSaturationF(), 0.3);
  EXPECT_GT(game.greenF() - game.redF(), 0.25);
  // Ids 104 to 106 have pictures, 107 has none.
  for (int id : {104, 105, 106}) EXPECT_FALSE(client::ClientIcon(id).isNull()) << id;
  EXPECT_TRUE(client::ClientIcon(107).isNull());
}

TEST_F(QtLayerTest, TrayMenuOffersExitAboutAndSettingsAndPostsTheChoice) {
  Dialog* d = layer_->CreateModeless(kMainDialog, Recorder());
  ASSERT_TRUE(layer_->AddTrayIcon(d, kTrayIconIdle, "Kestrune"));
  QStringList top;
  QStringList options;
  OnNextPopup([&](QWidget* popup) {
    auto* menu = qobject_cast<QMenu*>(popup);
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) top << a->text();
    // value(2) yields null rather than going out of range when fewer than three actions exist; the
    // third is expected to be Options.
    QMenu* sub = menu->actions().value(2) ? menu->actions()[2]->menu() : nullptr;
    ASSERT_NE(sub, nullptr);
    for (QAction* a : sub->actions()) options << a->text();
    // Open Options by its mnemonic, then click Settings... in it.
    OnNextPopup([&](QWidget* subPopup) {
      auto* subMenu = qobject_cast<QMenu*>(subPopup);
      QTest::mouseClick(subMenu, Qt::LeftButton, {},
                        subMenu->actionGeometry(subMenu->actions()[0]).center());
    });
    // O is the mnemonic of &Options.
    QTest::keyClick(menu, Qt::Key_O);
  });
  layer_->ShowTrayMenu(d, kTrayMenu);
  EXPECT_EQ(top, (QStringList{"E&xit", "&About...", "&Options"}));
  EXPECT_EQ(options, QStringList{"Settings..."});
  // The choice is posted, so it reaches the procedure only once the loop runs.
  EXPECT_FALSE(Received(Event::kCommand, 40008));  // posted, not called from inside the menu
  EXPECT_TRUE(PumpUntilReceived(Event::kCommand, 40008));
  layer_->DeleteTrayIcon(d);
}

TEST_F(QtLayerTest, TrayRightClickReachesTheProcedure) {
  Dialog* d = layer_->CreateModeless(kMainDialog, Recorder());
  ASSERT_TRUE(layer_->AddTrayIcon(d, kTrayIconIdle, "Kestrune"));
  ASSERT_TRUE(WaitFor([] { return gui_test::TrayIconWidget() != nullptr; }));
  QTest::mouseClick(gui_test::TrayIconWidget(), Qt::RightButton);
  EXPECT_TRUE(PumpUntilReceived(Event::kTrayCallback, kTrayRightButtonUp));
  layer_->DeleteTrayIcon(d);
}

TEST_F(QtLayerTest, WaitMessageWakesForSocketsPostsAndQuit) {
  const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Port 0 lets the system pick one; getsockname then reads the chosen port back into address, so
  // that sendto reaches the receiver.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
  layer_->WatchSocket(receiver);

  // A datagram wakes the loop with nothing to deliver.
  const char byte = 1;
  ::sendto(sender, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int code = -1;
  EXPECT_TRUE(layer_->WaitMessage(code));
  char drain[8];
  // Draining keeps the socket from staying readable, which would wake every later WaitMessage at
  // once.
  EXPECT_EQ(::recv(receiver, drain, sizeof drain, MSG_DONTWAIT), 1);

  Dialog* d = layer_->CreateModeless(kMainDialog, Recorder());
  layer_->Post(d, {Event::kCommand, 40008});
  // Post only queues the message; it is delivered inside WaitMessage.
  EXPECT_FALSE(Received(Event::kCommand, 40008));
  EXPECT_TRUE(layer_->WaitMessage(code));
  EXPECT_TRUE(Received(Event::kCommand, 40008));

  layer_->PostQuit(0);
  // Preset to -1, so that the check below proves the quit value 0 was written.
  code = -1;
  EXPECT_FALSE(layer_->WaitMessage(code));
  EXPECT_EQ(code, 0);
  ::close(receiver);
  ::close(sender);
}

TEST_F(QtLayerTest, TerminationSignalClosesTheStatusWindow) {
  // Close is handled, so the layer goes no further than delivering it.
  Dialog* d = layer_->CreateModeless(
      kMainDialog, Recorder([](Dialog&, const Message& m) { return m.event == Event::kClose; }));
  (void)d;
  ::raise(SIGTERM);
  EXPECT_TRUE(PumpUntilReceived(Event::kClose));
}

TEST_F(QtLayerTest, WaitCursorComesAndGoes) {
  layer_->SetWaitCursor(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // A second true must not stack another cursor: one false is expected to leave no override at
  // all.
  layer_->SetWaitCursor(true);  // not stacked twice
  layer_->SetWaitCursor(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---- Top-level windows by title -------------------------------------------------------------

struct FindCase {
  // Case name, used in test names and failure output.
  const char* name;
  const char* title;
  // How X11Window sets up the title; the case names tell which form each row uses.
  gui_test::TitleStyle style;
  // Whether a search for "Fenwar 2" should return this window.
  bool found;
};

// Gives gtest the case name to print in place of the struct's bytes.
void PrintTo(const FindCase& c, std::ostream* os) {
  *os << c.name;
}

// Inherits the fixture, so every parameter gets its own layer.
class FindTopLevelWindowTest : public QtLayerTest,
                               public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindTopLevelWindowTest, FindsOnlyTheWholeTitle) {
  const FindCase& c = GetParam();
  // No window has this title outside the block, so the search returns 0 both before and after.
  EXPECT_EQ(layer_->FindTopLevelWindow("Fenwar 2"), 0u);
  {
    gui_test::X11Window window(c.title, c.style);
    const std::uintptr_t found = layer_->FindTopLevelWindow("Fenwar 2");
    if (c.found)
      EXPECT_EQ(found, window.id());
    else
      EXPECT_EQ(found, 0u);
  }
  EXPECT_EQ(layer_->FindTopLevelWindow("Fenwar 2"), 0u);
}

// The rows that expect no match show the match is on the whole title, exact and case-sensitive:
// extra words, a missing word, other case or a trailing space all fail.
INSTANTIATE_TEST_SUITE_P(
    Titles, FindTopLevelWindowTest,
    ::testing::Values(FindCase{"Both", "Fenwar 2", {true, true, false}, true},
                      FindCase{"NetWmNameOnly", "Fenwar 2", {true, false, false}, true},
                      FindCase{"WmNameOnly", "Fenwar 2", {false, true, false}, true},
                      FindCase{"InsideFrame", "Fenwar 2", {true, true, true}, true},
                      FindCase{"Paused", "Fenwar 2 (paused)", {true, true, false}, false},
                      FindCase{"Prefix", "Fenwar", {true, true, false}, false},
                      FindCase{"OtherCase", "fenwar 2", {true, true, false}, false},
                      FindCase{"TrailingSpace", "Fenwar 2 ", {true, true, true}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QtLayerTest, FindsTheWindowAgainAfterItComesBackAndSeesTitleChanges) {
  gui_test::X11Window paused("Fenwar 2 (paused)");
  EXPECT_EQ(layer_->FindTopLevelWindow("Fenwar 2"), 0u);
  // Renaming the same window makes it match, so no earlier search result is kept.
  paused.SetTitle("Fenwar 2");
  EXPECT_EQ(layer_->FindTopLevelWindow("Fenwar 2"), paused.id());
  paused.Destroy();
  EXPECT_EQ(layer_->FindTopLevelWindow("Fenwar 2"), 0u);
  gui_test::X11Window again("Fenwar 2");
  // A new window with the title is found by its own new id.
  EXPECT_EQ(layer_->FindTopLevelWindow("Fenwar 2"), again.id());
}

}  // namespace
}  // namespace platform::ui
