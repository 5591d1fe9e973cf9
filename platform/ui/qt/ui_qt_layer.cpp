#include "platform/ui/qt/ui_qt_layer.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "platform/ui/qt/icons_qt.h"
#include "platform/ui/qt/ui_qt.h"

namespace platform::ui {
namespace {

// A message queued for a dialog's procedure.
class MessageEvent : public QEvent {
 public:
  static QEvent::Type EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  explicit MessageEvent(const Message& message) : QEvent(EventType()), message(message) {}
  Message message;
};

// The mouse message a tray activation stands for.
int TrayMouseMessage(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::DoubleClick:
      return kTrayLeftDoubleClick;
    case QSystemTrayIcon::Context:
      return kTrayRightButtonUp;
    case QSystemTrayIcon::Trigger:
      return 0x202;  // left button up
    case QSystemTrayIcon::MiddleClick:
      return 0x208;  // middle button up
    default:
      return 0x200;  // mouse move
  }
}

// Adds a template's items to a menu or a menu bar: commands as actions carrying their id, pop-ups
// as sub-menus. Every command's action goes into index when it is given.
template <typename Menu>
void AddItems(Menu* menu, const std::vector<MenuItem>& items, std::map<int, QAction*>* index) {
  for (const MenuItem& item : items) {
    const QString text = QString::fromStdString(item.text);
    if (item.command == 0) {
      AddItems(menu->addMenu(text), item.items, index);
      continue;
    }
    QAction* action = menu->addAction(text);
    action->setData(item.command);
    if (index != nullptr) (*index)[item.command] = action;
  }
}

}  // namespace

// ---- QtDialog ------------------------------------------------------------------------------

QtDialog::QtDialog(QtLayer& layer, const DialogTemplate& dialogTemplate, DialogProc proc,
                   QWidget* owner, bool modal)
    : QDialog(owner),
      layer_(layer),
      resource_(dialogTemplate.resource),
      proc_(std::move(proc)),
      modal_(modal) {
  setWindowTitle(QString::fromStdString(dialogTemplate.title));
  // Title, system menu and close box; the status window adds a minimise box. None can be
  // resized or maximised.
  Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint;
  flags |= modal ? Qt::Dialog : (Qt::Window | Qt::WindowMinimizeButtonHint);
  setWindowFlags(flags);
  setModal(modal);
  if (dialogTemplate.icon != 0) setWindowIcon(layer_.icons_(dialogTemplate.icon));

  auto* client = new QWidget(this);
  controls_ = BuildControls(dialogTemplate, client, layer_.icons_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(client);

  if (const MenuTemplate* menu = layer_.resources_.Menu(dialogTemplate.menu)) {
    menuBar_ = new QMenuBar(this);
    AddItems(menuBar_, menu->items, &actions_);
    for (const auto& [command, action] : actions_) {
      connect(action, &QAction::triggered, this, [this, command = command] {
        Deliver({Event::kCommand, command});
      });
    }
    layout->setMenuBar(menuBar_);
  }

  for (const auto& [id, widget] : controls_) {
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      connect(button, &QPushButton::clicked, this, [this, id = id] {
        Deliver({Event::kCommand, id});
      });
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      connect(box, &QCheckBox::clicked, this, [this, id = id] { Deliver({Event::kCommand, id}); });
    }
  }

  adjustSize();
  if (dialogTemplate.centred || owner == nullptr) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      QRect frame(QPoint(0, 0), sizeHint());
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
}

QtDialog::~QtDialog() = default;

QWidget* QtDialog::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

QAction* QtDialog::MenuAction(int command) const {
  const auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

void QtDialog::SetText(int control, const std::string& text) {
  const QString value = QString::fromStdString(text);
  QWidget* widget = Control(control);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(value);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(value);
  } else if (control == 0) {
    setWindowTitle(value);
  }
}

std::string QtDialog::Text(int control) const {
  QWidget* widget = Control(control);
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText().toStdString();
  return std::string();
}

void QtDialog::AddComboItem(int control, const std::string& text, std::intptr_t data) {
  if (auto* combo = qobject_cast<QComboBox*>(Control(control))) {
    // A drop-down list starts with nothing selected, whatever Qt would pick.
    const bool first = combo->count() == 0;
    combo->addItem(QString::fromStdString(text), QVariant::fromValue<qlonglong>(data));
    if (first) combo->setCurrentIndex(-1);
  }
}

int QtDialog::ComboCount(int control) const {
  const auto* combo = qobject_cast<QComboBox*>(Control(control));
  return combo == nullptr ? 0 : combo->count();
}

void QtDialog::SelectComboItem(int control, int index) {
  if (auto* combo = qobject_cast<QComboBox*>(Control(control)))
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

int QtDialog::ComboSelection(int control) const {
  const auto* combo = qobject_cast<QComboBox*>(Control(control));
  return combo == nullptr ? -1 : combo->currentIndex();
}

std::intptr_t QtDialog::ComboItemData(int control, int index) const {
  const auto* combo = qobject_cast<QComboBox*>(Control(control));
  if (combo == nullptr || index < 0 || index >= combo->count()) return -1;
  return static_cast<std::intptr_t>(combo->itemData(index).toLongLong());
}

void QtDialog::SetChecked(int control, bool checked) {
  if (auto* box = qobject_cast<QCheckBox*>(Control(control))) box->setChecked(checked);
}

bool QtDialog::IsChecked(int control) const {
  const auto* box = qobject_cast<QCheckBox*>(Control(control));
  return box != nullptr && box->isChecked();
}

void QtDialog::End(int result) {
  if (ended_) return;
  ended_ = true;
  result_ = result;
  if (running_) QDialog::done(result);
}

bool QtDialog::Deliver(const Message& message) {
  if (dead_) return false;
  return proc_(*this, message);
}

int QtDialog::RunLoop() {
  if (ended_) return result_;
  running_ = true;
  layer_.PushModal(this, parentWidget());
  QDialog::exec();
  layer_.PopModal(this);
  running_ = false;
  return result_;
}

void QtDialog::Kill() {
  dead_ = true;
  ended_ = true;
  if (running_) QDialog::done(result_);
  hide();
}

bool QtDialog::event(QEvent* event) {
  if (event->type() == MessageEvent::EventType()) {
    Deliver(static_cast<MessageEvent*>(event)->message);
    return true;
  }
  return QDialog::event(event);
}

void QtDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Queued rather than called here, so the procedure may hide the window from outside
    // Qt's own handling of the state change.
    if ((windowState() & Qt::WindowMinimized) && !(change->oldState() & Qt::WindowMinimized))
      QCoreApplication::postEvent(this, new MessageEvent({Event::kMinimized}));
  }
  QDialog::changeEvent(event);
}

void QtDialog::closeEvent(QCloseEvent* event) {
  // The procedure decides; a window only goes when it is destroyed or ended.
  event->ignore();
  if (!Deliver({Event::kClose})) Deliver({Event::kCommand, kIdCancel});
}

void QtDialog::reject() {
  Deliver({Event::kCommand, kIdCancel});
}

void QtDialog::accept() {
  Deliver({Event::kCommand, kIdOk});
}

// ---- QtLayer -------------------------------------------------------------------------------

QtLayer::QtLayer(std::unique_ptr<QApplication> app, const Resources& resources, IconSource icons)
    : app_(std::move(app)), resources_(resources), icons_(icons) {
  // The program ends when its logic says so, not when its last window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (timerWindow_ != nullptr) timerWindow_->Deliver({Event::kTimer});
  });
  // A desktop may start its tray host after the program, or never: look now and then, cheaply
  // (the display's tray selection), while an icon waits.
  trayHostWatch_.setInterval(1000);
  QObject::connect(&trayHostWatch_, &QTimer::timeout, [this] {
    if (QSystemTrayIcon::isSystemTrayAvailable()) ShowKeptTrayIcon();
  });

  // SIGINT and SIGTERM close the status window, as in the headless layer.
  if (closeSignals_.fd() >= 0) {
    signalNotifier_ = std::make_unique<QSocketNotifier>(closeSignals_.fd(), QSocketNotifier::Read);
    QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] {
      closeSignals_.Take();
      // Nobody may be there to press OK: open dialogs and message boxes end at once, and any
      // that start-up or teardown would still show are not waited for.
      closing_ = true;
      for (const Modal& modal : std::vector<Modal>(modals_)) {
        if (auto* dialog = dynamic_cast<QtDialog*>(modal.dialog)) {
          dialog->Kill();
        } else {
          modal.dialog->done(0);
        }
      }
      for (const auto& w : windows_) {
        if (!w->dead()) {
          Post(w.get(), {Event::kClose});
          break;
        }
      }
    });
  }
}

QtLayer::~QtLayer() {
  timer_.stop();
  trayHostWatch_.stop();
  SetWaitCursor(false);
  tray_.reset();
  sockets_.clear();
  signalNotifier_.reset();
  dead_.clear();
  windows_.clear();
  app_.reset();
}

Dialog* QtLayer::CreateModeless(int resource, DialogProc proc) {
  const DialogTemplate* dialogTemplate = resources_.Dialog(resource);
  if (dialogTemplate == nullptr) return nullptr;
  windows_.push_back(
      std::make_unique<QtDialog>(*this, *dialogTemplate, std::move(proc), nullptr, false));
  QtDialog* window = windows_.back().get();
  window->Deliver({Event::kInit});
  return window;
}

void QtLayer::ShowWindow(Dialog* dialog, Show how) {
  QtDialog* w = window(dialog);
  if (w == nullptr || w->dead()) return;
  switch (how) {
    case Show::kHidden:
      w->hide();
      break;
    case Show::kMinimized:
      w->showMinimized();
      break;
    case Show::kNormal:
    case Show::kRestore:
      w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
      w->show();
      w->raise();
      w->activateWindow();
      break;
  }
}

void QtLayer::DestroyWindow(Dialog* dialog) {
  QtDialog* w = window(dialog);
  const auto it =
      std::find_if(windows_.begin(), windows_.end(), [w](const auto& p) { return p.get() == w; });
  if (it == windows_.end()) return;
  // Dialogs and message boxes it owns go with it, and their loops end.
  for (const Modal& modal : modals_) {
    if (modal.owner == w) modal.dialog->done(0);
  }
  w->Deliver({Event::kDestroy});
  w->Kill();
  if (trayWindow_ == w) DeleteTrayIcon(w);  // an icon nobody answers for goes with its window
  if (timerWindow_ == w) {
    timer_.stop();
    timerWindow_ = nullptr;
  }
  dead_.push_back(std::move(*it));
  windows_.erase(it);
}

void QtLayer::DisableResizing(Dialog* dialog) {
  QtDialog* w = window(dialog);
  if (w == nullptr) return;
  w->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  w->setFixedSize(w->sizeHint());
}

int QtLayer::RunModal(int resource, Dialog* owner, DialogProc proc) {
  const DialogTemplate* dialogTemplate = resources_.Dialog(resource);
  if (dialogTemplate == nullptr) return -1;
  if (closing_) return 0;  // ended as Cancel ends them: the program is being closed
  QtDialog* parent = window(owner);
  if (parent != nullptr && parent->dead()) parent = nullptr;
  QtDialog dialog(*this, *dialogTemplate, std::move(proc), parent, true);
  dialog.Deliver({Event::kInit});
  // A procedure that ends the dialog while it starts (automatic device choice) keeps it unseen.
  return dialog.RunLoop();
}

DesktopTraits QtLayer::Traits() const {
  return {.stateInTrayTip = true, .choicesWhileRunning = true};
}

void QtLayer::MessageBox(Dialog* owner, const std::string& text) {
  if (closing_) {  // the program is being closed: the message still reaches somebody
    Note(text);
    return;
  }
  QtDialog* parent = window(owner);
  if (parent != nullptr && parent->dead()) parent = nullptr;
  QMessageBox box(QMessageBox::NoIcon, "Kestrune", QString::fromStdString(text), QMessageBox::Ok,
                  parent);
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setIcon(QIcon());  // a plain OK button, as message boxes have
  PushModal(&box, parent);
  box.exec();
  PopModal(&box);
}

void QtLayer::Note(const std::string& text) {
  std::fprintf(stderr, "Kestrune: %s\n", text.c_str());
  std::fflush(stderr);
}

bool QtLayer::AddTrayIcon(Dialog* dialog, int icon, const std::string& tip) {
  QtDialog* w = window(dialog);
  if (w == nullptr || w->dead()) return false;
  DeleteTrayIcon(trayWindow_);
  trayWindow_ = w;
  trayIcon_ = icon;
  trayTip_ = QString::fromStdString(tip);
  if (QSystemTrayIcon::isSystemTrayAvailable())
    ShowKeptTrayIcon();
  else
    trayHostWatch_.start();
  return true;
}

void QtLayer::ShowKeptTrayIcon() {
  trayHostWatch_.stop();
  if (trayIcon_ == 0 || tray_) return;
  tray_ = std::make_unique<QSystemTrayIcon>(icons_(trayIcon_));
  tray_->setToolTip(trayTip_);
  // Queued like the desktop's own callback, so a menu opened from it runs after the click.
  QtDialog* w = trayWindow_;
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, w,
                   [this, w](QSystemTrayIcon::ActivationReason reason) {
                     Post(w, {Event::kTrayCallback, TrayMouseMessage(reason)});
                   });
  tray_->show();
}

bool QtLayer::SetTrayIcon(Dialog*, int icon) {
  if (trayIcon_ == 0) return false;
  trayIcon_ = icon;
  if (tray_) tray_->setIcon(icons_(icon));
  return true;
}

bool QtLayer::SetTrayTip(Dialog*, const std::string& tip) {
  if (trayIcon_ == 0) return false;
  trayTip_ = QString::fromStdString(tip);
  if (tray_) tray_->setToolTip(trayTip_);
  return true;
}

bool QtLayer::DeleteTrayIcon(Dialog*) {
  if (trayIcon_ == 0) return false;
  trayHostWatch_.stop();
  if (tray_) {
    tray_->hide();
    tray_.reset();
  }
  trayWindow_ = nullptr;
  trayIcon_ = 0;
  trayTip_.clear();
  return true;
}

bool QtLayer::TrayIconShown(Dialog* dialog) const {
  // Asked each time: a tray host can also go away after taking the icon.
  return tray_ && window(dialog) == trayWindow_ && QSystemTrayIcon::isSystemTrayAvailable();
}

void QtLayer::ShowTrayMenu(Dialog* owner, int resource) {
  QtDialog* w = window(owner);
  const MenuTemplate* tray = resources_.Menu(resource);
  if (w == nullptr || w->dead() || tray == nullptr || tray->items.empty()) return;
  // The menu's first pop-up is what is shown; its own caption never is.
  QMenu menu;
  AddItems(&menu, tray->items.front().items, nullptr);
  const QAction* chosen = menu.exec(QCursor::pos());
  // The choice arrives afterwards as a command, like any other.
  if (chosen != nullptr) Post(w, {Event::kCommand, chosen->data().toInt()});
}

void QtLayer::SetWaitCursor(bool waiting) {
  if (waiting == waitCursor_) return;
  waitCursor_ = waiting;
  if (waiting)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

std::uintptr_t QtLayer::FindTopLevelWindow(const std::string& title) {
  return finder_.Find(title);
}

void QtLayer::StartTimer(Dialog* dialog, int periodMs) {
  QtDialog* w = window(dialog);
  if (w == nullptr || w->dead()) return;
  timerWindow_ = w;
  timer_.start(std::max(periodMs, 1));
}

void QtLayer::WatchSocket(int socket) {
  if (socket < 0) return;
  auto notifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
  QSocketNotifier* raw = notifier.get();
  // Paused once it has woken the loop; WaitMessage arms it again.
  QObject::connect(raw, &QSocketNotifier::activated, [raw] { raw->setEnabled(false); });
  sockets_.push_back(std::move(notifier));
}

void QtLayer::UnwatchSocket(int socket) {
  std::erase_if(sockets_, [socket](const auto& n) { return n->socket() == socket; });
}

bool QtLayer::WaitMessage(int& quitCode) {
  BuryDeadWindows();
  if (!quitPosted_) {
    for (const auto& notifier : sockets_) notifier->setEnabled(true);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    BuryDeadWindows();
  }
  if (quitPosted_) {
    quitPosted_ = false;
    quitCode = quitCode_;
    return false;
  }
  return true;
}

void QtLayer::PostQuit(int code) {
  quitPosted_ = true;
  quitCode_ = code;
}

void QtLayer::Post(Dialog* dialog, const Message& message) {
  QtDialog* w = window(dialog);
  if (w == nullptr || w->dead()) return;
  QCoreApplication::postEvent(w, new MessageEvent(message));
}

void QtLayer::PushModal(QDialog* dialog, QWidget* owner) {
  modals_.push_back({dialog, owner});
}

void QtLayer::PopModal(QDialog* dialog) {
  std::erase_if(modals_, [dialog](const Modal& m) { return m.dialog == dialog; });
}

void QtLayer::BuryDeadWindows() {
  // Only outside every modal loop: a dead window may still own a dialog that is unwinding.
  if (modals_.empty()) dead_.clear();
}

// ---- Factory -------------------------------------------------------------------------------

bool QtDisplayReachable() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty() &&
                       !QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms")
                            .entryList({"libqwayland*"}, QDir::Files)
                            .isEmpty();
  if (platform.isEmpty() || platform.startsWith("xcb"))
    return x11::DisplayReachable() || (platform.isEmpty() && wayland);
  if (platform.startsWith("wayland")) return wayland;
  return true;
}

std::unique_ptr<QApplication> StartQtApplication(int& argc, char** argv) {
  if (!QtDisplayReachable()) return nullptr;
  // No X display answers, but a Wayland compositor does: ask Qt for it by name.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty() && !x11::DisplayReachable())
    qputenv("QT_QPA_PLATFORM", "wayland");
  return std::make_unique<QApplication>(argc, argv);
}

std::unique_ptr<WindowLayer> MakeQtLayer(int& argc, char** argv, const Resources& resources,
                                         IconSource icons) {
  if (QCoreApplication::instance() == nullptr) {
    auto app = StartQtApplication(argc, argv);
    if (!app) return nullptr;
    return std::make_unique<QtLayer>(std::move(app), resources, icons);
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  return std::make_unique<QtLayer>(nullptr, resources, icons);
}

}  // namespace platform::ui
