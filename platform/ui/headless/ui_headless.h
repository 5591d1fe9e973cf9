// The headless window layer, visible to tests so they can look at what it holds and stand in
// for what a desktop would do (a game window appearing, say) by overriding a method.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/close_signals.h"
#include "platform/ui/ui.h"

namespace platform::ui {

class HeadlessDialog : public Dialog {
 public:
  // The controls start with the template's texts (no template: with none).
  HeadlessDialog(int resource, DialogProc proc, std::FILE* out,
                 const DialogTemplate* dialogTemplate = nullptr);

  int Resource() const override { return resource_; }
  void SetText(int control, const std::string& text) override;
  std::string Text(int control) const override;
  void AddComboItem(int control, const std::string& text, std::intptr_t data) override;
  int ComboCount(int control) const override;
  void SelectComboItem(int control, int index) override;
  int ComboSelection(int control) const override;
  std::intptr_t ComboItemData(int control, int index) const override;
  void SetChecked(int control, bool checked) override;
  bool IsChecked(int control) const override;
  void End(int result) override;

  bool Deliver(const Message& message) { return proc_(*this, message); }
  // Prints every printed field as it stands, in the template's order.
  void PrintFields() const;
  bool ended() const { return ended_; }
  int result() const { return result_; }
  bool visible = false;
  bool everShown = false;

 private:
  struct Combo {
    std::vector<std::pair<std::string, std::intptr_t>> items;
    int selection = -1;
  };
  int resource_;
  DialogProc proc_;
  std::FILE* out_;
  std::map<int, std::string> texts_;
  std::map<int, std::string> labels_;  // the printed fields' labels
  std::vector<int> printed_;           // their ids, in the template's order
  std::map<int, Combo> combos_;
  std::map<int, bool> checks_;
  bool ended_ = false;
  int result_ = 0;
};

class HeadlessLayer : public WindowLayer {
 public:
  HeadlessLayer(const Resources& resources, std::FILE* out, std::FILE* err);
  ~HeadlessLayer() override;

  Dialog* CreateModeless(int resource, DialogProc proc) override;
  void ShowWindow(Dialog* window, Show how) override;
  void DestroyWindow(Dialog* window) override;
  void DisableResizing(Dialog*) override {}
  int RunModal(int resource, Dialog* owner, DialogProc proc) override;
  // Nothing to show beyond the original desktop: no tray, so no tip to carry anything.
  DesktopTraits Traits() const override { return {}; }
  void MessageBox(Dialog* owner, const std::string& text) override;
  void Note(const std::string& text) override { MessageBox(nullptr, text); }
  bool AddTrayIcon(Dialog* window, int icon, const std::string& tip) override;
  bool SetTrayIcon(Dialog* window, int icon) override;
  bool SetTrayTip(Dialog* window, const std::string& tip) override;
  bool DeleteTrayIcon(Dialog* window) override;
  bool TrayIconShown(Dialog*) const override { return trayIcon != 0; }
  void ShowTrayMenu(Dialog*, int) override {}
  void SetWaitCursor(bool waiting) override { waitCursor = waiting; }
  std::uintptr_t FindTopLevelWindow(const std::string&) override { return 0; }
  void StartTimer(Dialog* window, int periodMs) override;
  void WatchSocket(int socket) override;
  void UnwatchSocket(int socket) override;
  bool WaitMessage(int& quitCode) override;
  void PostQuit(int code) override;
  void Post(Dialog* window, const Message& message) override;

  // What a desktop would show, for tests.
  int trayIcon = 0;  // 0: no tray icon
  std::string trayTip;
  bool waitCursor = false;
  std::vector<int> modalsRun;

 private:
  bool Fail(int& quitCode, const std::string& why);

  const Resources& resources_;
  std::FILE* out_;
  std::FILE* err_;
  std::vector<std::unique_ptr<HeadlessDialog>> windows_;
  std::deque<std::pair<HeadlessDialog*, Message>> queue_;
  std::vector<int> sockets_;
  HeadlessDialog* timerWindow_ = nullptr;
  int timerPeriodMs_ = 0;
  long long nextTimerMs_ = 0;
  bool quitPosted_ = false;
  int quitCode_ = 0;
  CloseSignals closeSignals_;  // SIGINT and SIGTERM close the status window
};

}  // namespace platform::ui
