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

namespace platform::ui {
namespace {

constexpr int kTimerMs = 50;
constexpr int kLargeIcon = 107;
constexpr int kSmallIcon = 108;

// The About box, dialog 103 of the mixer: 150 x 57 units at (22, 17) from the main window's
// client area, in the default font standing in for "System" 8.
DialogTemplate AboutTemplate() {
  using K = ControlKind;
  return DialogTemplate{103,
                        mixer::kAboutCaption,
                        150,
                        57,
                        false,
                        {
                            {K::kIcon, 0, "", 5, 4, 20, 20, false, kLargeIcon},
                            {K::kStatic, 0, mixer::kAboutLines[0], 31, 6, 119, 8},
                            {K::kStatic, 0, mixer::kAboutLines[1], 31, 15, 119, 8},
                            {K::kStatic, 0, mixer::kAboutLines[2], 31, 24, 119, 8},
                            {K::kDefaultButton, 1, "OK", 60, 40, 30, 11},
                        }};
}

// OK, Escape and the close box all end the box; it is deleted once closed.
class AboutBox : public QDialog {
 public:
  explicit AboutBox(QWidget* owner) : QDialog(owner) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const DialogTemplate about = AboutTemplate();
    setWindowTitle(QString::fromStdString(about.title));
    auto* client = new QWidget(this);
    const auto controls = BuildControls(about, client);
    setFixedSize(client->size());
    if (auto* ok = qobject_cast<QPushButton*>(controls.at(1)))
      connect(ok, &QPushButton::clicked, this, [this] { close(); });
    const DialogUnits units = DialogUnitsFor(font());
    move(owner->mapToGlobal(QPoint(0, 0)) + QPoint(units.ToPixelsX(22), units.ToPixelsY(17)));
  }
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
  std::string painted;

 protected:
  void paintEvent(QPaintEvent*) override {
    const std::string text = mixer::ComposeWindowText(mixer::gameServerAddress);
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
    event->ignore();
    host_.Command(mixer::kExitCommand);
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
    if (event->type() != QEvent::KeyPress || host_.destroyed_) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!(key->modifiers() & Qt::AltModifier)) return false;
    for (char c : mixer::kAboutAccelerators) {
      if (key->key() == c || key->text() == QChar(c)) {
        host_.Command(mixer::kAboutCommand);
        return true;
      }
    }
    return false;
  }

 private:
  QtMixerWindow& host_;
};

QtMixerWindow::QtMixerWindow(std::unique_ptr<QApplication> app) : app_(std::move(app)) {
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&timer_, &QTimer::timeout, [] {});  // only wakes the loop
  // SIGINT and SIGTERM close the window as Exit does.
  if (closeSignals_.fd() >= 0) {
    signalNotifier_ = std::make_unique<QSocketNotifier>(closeSignals_.fd(), QSocketNotifier::Read);
    QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] {
      closeSignals_.Take();
      Command(mixer::kExitCommand);
    });
  }
}

QtMixerWindow::~QtMixerWindow() {
  timer_.stop();
  if (keys_) qApp->removeEventFilter(keys_.get());
  keys_.reset();
  socket_.reset();
  signalNotifier_.reset();
  delete window_;  // its About boxes with it
  app_.reset();
}

bool QtMixerWindow::CreateMainWindow() {
  if (window_ != nullptr) return false;
  window_ = new MainWindow(*this);
  window_->setWindowTitle(mixer::kWindowTitle);
  window_->setObjectName(mixer::kClassName);
  // Title, system menu and minimise box; no maximise box, no sizing border.
  window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
  QIcon icon;
  icon.addPixmap(ResourcePixmap(kLargeIcon, 32));
  icon.addPixmap(ResourcePixmap(kSmallIcon, 16));
  window_->setWindowIcon(icon);

  QMenu* file = window_->menuBar()->addMenu(mixer::kFileMenu);
  QObject::connect(file->addAction(mixer::kExitItem), &QAction::triggered,
                   [this] { Command(mixer::kExitCommand); });
  QMenu* help = window_->menuBar()->addMenu(mixer::kHelpMenu);
  QObject::connect(help->addAction(mixer::kAboutItem), &QAction::triggered,
                   [this] { Command(mixer::kAboutCommand); });

  text_ = new MixerTextView(window_);
  window_->setCentralWidget(text_);
  window_->setFixedSize(mixer::kWindowWidth, mixer::kWindowHeight);
  window_->move(0, 0);

  keys_ = std::make_unique<KeyFilter>(*this);
  qApp->installEventFilter(keys_.get());
  window_->show();
  timer_.start(kTimerMs);
  return true;
}

void QtMixerWindow::InvalidateMainWindow() {
  if (text_ != nullptr && !destroyed_) text_->update();
}

bool QtMixerWindow::WaitMessage(int controlSocket) {
  if (destroyed_) return false;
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
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return !destroyed_;
}

void QtMixerWindow::Command(int command) {
  if (destroyed_) return;
  switch (mixer::MainWindowCommand(command)) {
    case mixer::CommandResult::kOpenAbout: {
      auto* box = new AboutBox(window_);
      about_.emplace_back(box);
      box->show();
      break;
    }
    case mixer::CommandResult::kDestroyWindow:
      Destroy();
      break;
    case mixer::CommandResult::kNotOurs:
      break;
  }
}

void QtMixerWindow::Destroy() {
  destroyed_ = true;
  timer_.stop();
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

std::unique_ptr<mixer::WindowHost> MakeQtMixerWindow(int& argc, char** argv) {
  if (QCoreApplication::instance() == nullptr) {
    auto app = StartQtApplication(argc, argv);
    if (!app) return nullptr;
    return std::make_unique<QtMixerWindow>(std::move(app));
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  return std::make_unique<QtMixerWindow>(nullptr);
}

}  // namespace platform::ui
