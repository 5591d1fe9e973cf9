/*
 * Helpers for Qt GUI tests. WaitFor and PumpUntil turn a test's condition into a bounded wait: the
 * first runs Qt's own event processing, and the second runs the application's WindowLayer message
 * loop and reports a quit. OnNextModal and OnNextPopup schedule an action for a modal window or
 * pop-up that opens later, because the call that opens one may block the test. TrayIconWidget and
 * FindByText find widgets to act on.
 */
#include "tests/gui/gui_support.h"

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
  // The condition is checked before the clock, so a condition that is already true returns true
  // even with a timeout of 0.
  while (!done()) {
    if (deadline.hasExpired()) return false;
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
  // The quit outputs are only written when WaitMessage reports the loop's end. In that case the
  // result is done() at that moment, so a quit that comes after the condition holds still counts
  // as success.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    int code = 0;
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
  // The timer has no parent, so it outlives PollFor. It deletes itself with deleteLater once it
  // has acted or given up. The deadline is shared because each timeout runs a copy of the lambda.
  auto* timer = new QTimer;
  auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
  QObject::connect(timer, &QTimer::timeout, [timer, deadline, find, action, what] {
    // The widget must also be visible, since it can exist before it is shown.
    if (QWidget* w = find(); w != nullptr && w->isVisible()) {
      // The timer stops before the action runs, so an action that runs an event loop of its own
      // cannot fire it a second time.
      timer->stop();
      timer->deleteLater();
      action(w);
    } else if (deadline->hasExpired()) {
      timer->stop();
      timer->deleteLater();
      // A non-fatal failure, because this runs in a timer callback and not in the test body.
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

QWidget* TrayIconWidget() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // The match is on the exact meta-object class name. The first visible widget of that class, in
    // topLevelWidgets order, wins.
    if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible())
      return w;
  }
  return nullptr;
}

QWidget* FindByText(QWidget* parent, const QString& text) {
  // findChildren searches the whole subtree. The first exact match in its order is returned, and a
  // button's text must include any ampersand it carries.
  for (QWidget* w : parent->findChildren<QWidget*>()) {
    if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && label->text() == text) return w;
    if (auto* button = qobject_cast<QAbstractButton*>(w);
        button != nullptr && button->text() == text)
      return w;
    if (auto* box = qobject_cast<QGroupBox*>(w); box != nullptr && box->title() == text) return w;
  }
  return nullptr;
}

}  // namespace gui_test
