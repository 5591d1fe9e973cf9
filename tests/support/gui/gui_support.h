// Helpers for the GUI tests: waiting on Qt's event loop, acting on the dialog or menu that opens
// next, reaching the tray icon's widget. The test binaries run under tests/with-xvfb.
#pragma once

#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace gui_test {

// Processes Qt events until done() holds or timeoutMs passes; returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000);

// Runs the layer's message loop until done() holds, the quit message is taken or timeoutMs
// passes; returns done(). quitCode, when given, receives the quit code if the loop ended.
bool PumpUntil(platform::ui::WindowLayer& layer, const std::function<bool()>& done,
               int timeoutMs = 5000, int* quitCode = nullptr, bool* quit = nullptr);

// Once a modal window (dialog or message box) is open and shown, runs action on it, once. Call
// before whatever opens the window. A window that never opens fails the test at the end of it.
void OnNextModal(std::function<void(QWidget*)> action, int timeoutMs = 10000);

// Once a pop-up menu is open, runs action on it, once.
void OnNextPopup(std::function<void(QWidget*)> action, int timeoutMs = 10000);

// The widget a tray icon is embedded as, once the tray host has taken it; null otherwise.
QWidget* TrayIconWidget();

// A child widget of parent showing exactly that text (label, button, check box), or null.
QWidget* FindByText(QWidget* parent, const QString& text);

// Steps run one after another from Qt's event loop while the program under test runs its own
// loop: each waits until its condition holds, then acts. A step that waits longer than its
// time fails the test and calls onTimeout, which should end the program under test.
class Script {
 public:
  Script& Then(std::string name, std::function<bool()> ready, std::function<void()> act = {});
  Script& Do(std::string name, std::function<void()> act);
  // Begins polling every 10 ms. The script must outlive the run.
  void Start(std::function<void()> onTimeout, int stepTimeoutMs = 10000);
  bool finished() const { return next_ == steps_.size(); }

 private:
  struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  void Poll();
  std::vector<Step> steps_;
  size_t next_ = 0;
  std::unique_ptr<QTimer> timer_;
  QDeadlineTimer deadline_;
  int stepTimeoutMs_ = 10000;
  std::function<void()> onTimeout_;
};

}  // namespace gui_test
