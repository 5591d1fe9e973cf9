/*
 * Drives the tests from Qt's event loop. WaitFor and PumpUntil spin a loop until a condition holds
 * or a deadline passes, OnNextModal and OnNextPopup poll by timer for a dialog or menu to appear,
 * and the two finders look widgets up by class name or by shown text. Script keeps an ordered list
 * of steps and a cursor. Start arms a 10 ms timer whose Poll checks only the step at the cursor,
 * advances past it when it is ready and restarts the deadline for the next one, so steps run
 * strictly in order.
 */
#include "tests/support/gui/gui_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <memory>

namespace gui_test {

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    // Spends at most 20 ms per pass on events before checking done() and the deadline again.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

bool PumpUntil(platform::ui::WindowLayer& layer, const std::function<bool()>& done, int timeoutMs,
               int* quitCode, bool* quit) {
  // Something must wake the loop now and then to look at the clock.
  QTimer tick;
  tick.start(20);
  QDeadlineTimer deadline(timeoutMs);
  if (quit != nullptr) *quit = false;
  while (!done()) {
    if (deadline.hasExpired()) return false;
    int code = 0;
    // A false return means the loop took its quit message; the result is then whatever done() says
    // at that moment, so a quit that comes just after the condition was met still counts as
    // success.
    if (!layer.WaitMessage(code)) {
      if (quitCode != nullptr) *quitCode = code;
      if (quit != nullptr) *quit = true;
      return done();
    }
  }
  return true;
}

namespace {

void PollFor(std::function<QWidget*()> find, std::function<void(QWidget*)> action, int timeoutMs,
             const char* what) {
  // The timer is on the heap and freed by deleteLater from its own slot, because PollFor returns
  // long before the window opens. The deadline is shared so every copy of the lambda reads the one
  // clock.
  auto* timer = new QTimer;
  auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
  QObject::connect(timer, &QTimer::timeout, [timer, deadline, find, action, what] {
    if (QWidget* w = find(); w != nullptr && w->isVisible()) {
      timer->stop();
      timer->deleteLater();
      action(w);
    } else if (deadline->hasExpired()) {
      timer->stop();
      timer->deleteLater();
      // ADD_FAILURE records the failure against whatever test is running when the deadline passes,
      // and that test goes on.
      ADD_FAILURE() << "no " << what << " opened";
    }
  });
  timer->start(10);
}

}  // namespace

void OnNextModal(std::function<void(QWidget*)> action, int timeoutMs) {
  PollFor([] { return QApplication::activeModalWidget(); }, std::move(action), timeoutMs,
          "modal window");
}

void OnNextPopup(std::function<void(QWidget*)> action, int timeoutMs) {
  PollFor([] { return QApplication::activePopupWidget(); }, std::move(action), timeoutMs,
          "pop-up menu");
}

// Matches Qt's class name for the widget the tray icon is drawn in. One that is not visible has
// not been taken by the tray host yet.
QWidget* TrayIconWidget() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible())
      return w;
  }
  return nullptr;
}

// findChildren searches all descendants and the first match in its order wins. The comparison is
// exact, so a mnemonic & in the text must be included.
QWidget* FindByText(QWidget* parent, const QString& text) {
  for (QWidget* w : parent->findChildren<QWidget*>()) {
    if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && label->text() == text) return w;
    if (auto* button = qobject_cast<QAbstractButton*>(w);
        button != nullptr && button->text() == text)
      return w;
    if (auto* box = qobject_cast<QGroupBox*>(w); box != nullptr && box->title() == text) return w;
  }
  return nullptr;
}

Script& Script::Then(std::string name, std::function<bool()> ready, std::function<void()> act) {
  steps_.push_back({std::move(name), std::move(ready), std::move(act)});
  return *this;
}

Script& Script::Do(std::string name, std::function<void()> act) {
  return Then(
      std::move(name), [] { return true; }, std::move(act));
}

void Script::Start(std::function<void()> onTimeout, int stepTimeoutMs) {
  onTimeout_ = std::move(onTimeout);
  stepTimeoutMs_ = stepTimeoutMs;
  deadline_ = QDeadlineTimer(stepTimeoutMs_);
  timer_ = std::make_unique<QTimer>();
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { Poll(); });
  timer_->start(10);
}

void Script::Poll() {
  if (finished()) {
    timer_->stop();
    return;
  }
  // Only the step at next_ is tested; the ready conditions of later steps are never polled early.
  Step& step = steps_[next_];
  if (step.ready()) {
    ++next_;
    deadline_ = QDeadlineTimer(stepTimeoutMs_);
    // Run from a timer of its own: an action that opens a modal loop (a dialog, a menu) then
    // returns only later, and this poll must go on meanwhile to drive what it opened.
    if (step.act) QTimer::singleShot(0, step.act);
  } else if (deadline_.hasExpired()) {
    ADD_FAILURE() << "step timed out: " << step.name;
    // Jumping to the end makes finished() true, so later polls only stop the timer and no
    // remaining step runs.
    next_ = steps_.size();
    timer_->stop();
    if (onTimeout_) onTimeout_();
  }
}

}  // namespace gui_test
