/*
 * Builds the mixer's Qt main window and runs Qt's event loop one pass at a time for the mixer's
 * own loop. QtMixerWindow owns the window, its text view, the About boxes, an application-wide key
 * filter, a wake-up timer and socket notifiers. Menu items, accelerators, the close box and close
 * signals all go through Command, which asks MainWindowCommand what to do. Destroy only hides the
 * window and sets destroyed_, after which WaitMessage returns false. The window itself is deleted
 * in the destructor, together with the About boxes it parents.
 */
#include "mixer/qt/mixer_window_qt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>

#include "mixer/control.h"
#include "platform/ui/qt/icons_qt.h"
#include "platform/ui/qt/ui_qt.h"
#include "platform/ui/qt/ui_qt_layer.h"
#include "platform/ui/qt/ui_qt_templates.h"

namespace mixer {
namespace {

using platform::ui::BuildControls;
using platform::ui::DialogUnits;
using platform::ui::DialogUnitsFor;
using platform::ui::IconFromDrawing;

// The timer's period: WaitMessage's processEvents returns at least this often even with no input,
// so the mixer's loop gets its turn.
constexpr int kTimerMs = 50;

// 107 and 108: a mixing desk, three faders on a dark panel.
void DrawMixer(QPainter& p, double s) {
  // The outline scales with the icon size s but is never under one pixel: at s = 16 it is 1, at s
  // = 32 it is 2.
  p.setPen(QPen(QColor(0x10, 0x12, 0x16), std::max(1.0, s / 16.0)));
  p.setBrush(QColor(0x2b, 0x2f, 0x36));
  p.drawRoundedRect(QRectF(0.06 * s, 0.06 * s, 0.88 * s, 0.88 * s), 0.12 * s, 0.12 * s);
  const QColor knobs[] = {QColor(0xf0, 0x8c, 0x1a), QColor(0x3c, 0xd0, 0x5a),
                          QColor(0x3a, 0xb8, 0xf0)};
  // Each knob's centre as a fraction of s; the knob spans 0.06 * s above and below it.
  const double levels[] = {0.62, 0.32, 0.48};
  for (int i = 0; i < 3; ++i) {
    // Fader centres fall at 0.27, 0.50 and 0.73 of s, evenly across the panel.
    const double x = (0.27 + 0.23 * i) * s;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xb8, 0xbe, 0xc8));
    // The track runs from 0.16 s to 0.84 s; at s = 32 that is about 5 to 27 pixels.
    p.drawRect(QRectF(x - 0.025 * s, 0.16 * s, 0.05 * s, 0.68 * s));
    p.setBrush(knobs[i]);
    p.drawRect(QRectF(x - 0.09 * s, (levels[i] - 0.06) * s, 0.18 * s, 0.12 * s));
  }
}

// Both class icons show the same mixing desk.
QIcon MixerIcon(int id) {
  // Any other id yields a null QIcon.
  return id == kLargeIcon || id == kSmallIcon ? IconFromDrawing(DrawMixer) : QIcon();
}

// OK, Escape and the close box all end the box; it is deleted once closed.
class AboutBox : public QDialog {
 public:
  explicit AboutBox(QWidget* owner) : QDialog(owner) {
    // The box deletes itself on close, and the QPointer kept in about_ then reads null.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Title and controls come from AboutTemplate(). The box is fixed to whatever size the client
    // widget has after BuildControls.
    const platform::ui::DialogTemplate& about = AboutTemplate();
    setWindowTitle(QString::fromStdString(about.title));
    auto* client = new QWidget(this);
    const auto controls = BuildControls(about, client, MixerIcon);
    setFixedSize(client->size());
    // If the OK control is not a push button it stays unconnected; Escape and the close box still
    // end the box.
    if (auto* ok = qobject_cast<QPushButton*>(controls.at(kAboutOk)))
      connect(ok, &QPushButton::clicked, this, [this] { close(); });
    // Placed kAboutX, kAboutY dialog units from the owner's top-left, converted with this box's
    // font.
    const DialogUnits units = DialogUnitsFor(font());
    move(owner->mapToGlobal(QPoint(0, 0)) +
         QPoint(units.ToPixelsX(kAboutX), units.ToPixelsY(kAboutY)));
  }
  // Enter and Escape reach accept and reject, so both just close, and the close deletes the box.
  void accept() override { close(); }
  void reject() override { close(); }

 protected:
  // QDialog would turn the close into a reject, which comes back here.
  void closeEvent(QCloseEvent* event) override { event->accept(); }
};

}  // namespace

// The window's client area: the text, left-aligned from the top-left corner, broken at each
// line feed, on the window colour.
class MixerTextView : public QWidget {
 public:
  using QWidget::QWidget;
  // The text the last paint drew, read back by drawnText.
  std::string painted;

 protected:
  void paintEvent(QPaintEvent*) override {
    // Composed anew on every paint, so InvalidateMainWindow is all it takes to show a changed
    // address.
    const std::string text = ComposeWindowText(gameServerAddress);
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Text));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(text));
    painted = text;
  }
};

class QtMixerWindow::MainWindow : public QMainWindow {
 public:
  explicit MainWindow(QtMixerWindow& host) : host_(host) {}

 protected:
  // The close box destroys the window as Exit does.
  void closeEvent(QCloseEvent* event) override {
    // Ignored so Qt does not close the window itself; Command decides, and Destroy only hides it.
    event->ignore();
    host_.Command(kExitCommand);
  }

 private:
  QtMixerWindow& host_;
};

// The accelerators: Alt with the character "?" or "/", wherever the keyboard focus is in the
// program. Shift does not matter, since the character is what counts.
class QtMixerWindow::KeyFilter : public QObject {
 public:
  explicit KeyFilter(QtMixerWindow& host) : host_(host) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Returning false passes the event on untouched, as every key does once the window is
    // destroyed.
    if (event->type() != QEvent::KeyPress || host_.destroyed_) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!(key->modifiers() & Qt::AltModifier)) return false;
    for (char c : kAboutAccelerators) {
      // key() is Qt's key code, which for these two characters equals the character code; text()
      // catches keyboards whose key codes differ.
      if (key->key() == c || key->text() == QChar(c)) {
        host_.Command(kAboutCommand);
        // Consumed, so the focused widget never also sees the keystroke.
        return true;
      }
    }
    return false;
  }

 private:
  QtMixerWindow& host_;
};

QtMixerWindow::QtMixerWindow(std::unique_ptr<QApplication> app) : app_(std::move(app)) {
  // Hiding or closing windows must never quit the application; only WaitMessage returning false
  // ends the mixer's loop.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&timer_, &QTimer::timeout, [] {});  // only wakes the loop
  // SIGINT and SIGTERM close the window as Exit does.
  if (closeSignals_.fd() >= 0) {
    // The CloseSignals descriptor turns readable on SIGINT or SIGTERM; Take consumes the signal
    // before Exit runs.
    signalNotifier_ = std::make_unique<QSocketNotifier>(closeSignals_.fd(), QSocketNotifier::Read);
    QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] {
      closeSignals_.Take();
      Command(kExitCommand);
    });
  }
}

// Teardown order: timer and key filter first so nothing calls back in, then the notifiers, then
// the window with its About boxes, and the QApplication last, since widgets must be gone before
// it.
QtMixerWindow::~QtMixerWindow() {
  timer_.stop();
  // The filter has no Qt parent, so it is unhooked from the application before keys_ deletes it.
  if (keys_) qApp->removeEventFilter(keys_.get());
  keys_.reset();
  socket_.reset();
  signalNotifier_.reset();
  delete window_;  // its About boxes with it
  app_.reset();
}

bool QtMixerWindow::CreateMainWindow() {
  // A second call builds nothing and returns false.
  if (window_ != nullptr) return false;
  window_ = new MainWindow(*this);
  window_->setWindowTitle(kWindowTitle);
  window_->setObjectName(kClassName);
  // Title, system menu and minimise box; no maximise box, no sizing border.
  window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
  window_->setWindowIcon(MixerIcon(kLargeIcon));

  QMenu* file = window_->menuBar()->addMenu(kFileMenu);
  QObject::connect(file->addAction(kExitItem), &QAction::triggered,
                   [this] { Command(kExitCommand); });
  QMenu* help = window_->menuBar()->addMenu(kHelpMenu);
  QObject::connect(help->addAction(kAboutItem), &QAction::triggered,
                   [this] { Command(kAboutCommand); });

  text_ = new MixerTextView(window_);
  window_->setCentralWidget(text_);
  window_->setFixedSize(kWindowWidth, kWindowHeight);
  window_->move(0, 0);

  // Installed on qApp, not on the window, so the About boxes' key presses pass through it too.
  keys_ = std::make_unique<KeyFilter>(*this);
  qApp->installEventFilter(keys_.get());
  window_->show();
  // Started only once the window exists; Destroy stops it.
  timer_.start(kTimerMs);
  return true;
}

void QtMixerWindow::InvalidateMainWindow() {
  // update() only schedules a paint; it happens during a later processEvents in WaitMessage.
  if (text_ != nullptr && !destroyed_) text_->update();
}

bool QtMixerWindow::WaitMessage(int controlSocket) {
  if (destroyed_) return false;
  // A changed descriptor replaces the notifier; an unchanged one keeps it across calls.
  if (controlSocket != socketFd_) {
    socket_.reset();
    socketFd_ = controlSocket;
    if (controlSocket >= 0) {
      socket_ = std::make_unique<QSocketNotifier>(controlSocket, QSocketNotifier::Read);
      QSocketNotifier* raw = socket_.get();
      QObject::connect(raw, &QSocketNotifier::activated, [raw] { raw->setEnabled(false); });
    }
  }
  if (socket_) socket_->setEnabled(true);
  // Sleeps until some event is pending, handles what is there and returns: a readable socket, a
  // timer tick or a window event.
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // Destroy may have run inside processEvents, from a menu, the close box or a signal; that pass
  // then returns false.
  return !destroyed_;
}

void QtMixerWindow::Command(int command) {
  if (destroyed_) return;
  switch (MainWindowCommand(command)) {
    case CommandResult::kOpenAbout: {
      auto* box = new AboutBox(window_);
      // about_ only grows; a closed box stays as a null entry.
      about_.emplace_back(box);
      box->show();
      break;
    }
    case CommandResult::kDestroyWindow:
      Destroy();
      break;
    case CommandResult::kNotOurs:
      break;
  }
}

void QtMixerWindow::Destroy() {
  // Runs from inside Qt handlers, so nothing is deleted here; the destructor deletes the window
  // later.
  destroyed_ = true;
  timer_.stop();
  // Each still-open box is closed, which deletes it.
  for (const auto& box : about_)
    if (box) box->close();
  window_->hide();
}

std::string QtMixerWindow::drawnText() const {
  return text_ == nullptr ? "" : text_->painted;
}

std::vector<QDialog*> QtMixerWindow::aboutBoxes() const {
  std::vector<QDialog*> open;
  for (const auto& box : about_)
    if (box && box->isVisible()) open.push_back(box.data());
  return open;
}

std::unique_ptr<WindowHost> MakeQtMixerWindow(int& argc, char** argv) {
  // With no application yet, this window starts and owns one; a null from StartQtApplication makes
  // this return null too.
  if (QCoreApplication::instance() == nullptr) {
    auto app = platform::ui::StartQtApplication(argc, argv);
    if (!app) return nullptr;
    return std::make_unique<QtMixerWindow>(std::move(app));
  }
  // An existing application that is only a QCoreApplication cannot show widgets; otherwise the
  // window uses it without owning it.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  return std::make_unique<QtMixerWindow>(nullptr);
}

}  // namespace mixer
