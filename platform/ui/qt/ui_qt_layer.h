// The Qt layer's classes, visible to the GUI tests so they can reach the real widgets (a field,
// a menu action, the tray icon) and drive them as a user would.
//
// How the layer maps the dialog-procedure model onto Qt:
// - Every dialog is a QtDialog built from its template. Button clicks, menu actions and check
//   box clicks reach the procedure as kCommand with the control's id. Escape sends kCommand 2
//   (Cancel); the close box sends kClose and, when the procedure does not handle that, kCommand
//   2, so dialogs without a Cancel handler stay open. Minimising sends kMinimized.
// - Messages from Post, the tray icon and the tray menu are queued as Qt events and delivered
//   by whatever event loop runs next, a modal dialog's included; timer ticks are delivered as
//   they fire, so the timer goes on while a modal dialog or message box is open.
// - WaitMessage runs one pass of Qt's event loop, sleeping until something arrives. A watched
//   socket that becomes readable wakes it once; its notifier is then paused until the next
//   WaitMessage, so an unread datagram never makes a nested loop spin.
// - A destroyed window is hidden at once and deleted at the next WaitMessage, outside any Qt
//   handler that may still be running on it.
// - The tray icon is kept, with its picture and tip, while the desktop has no notification
//   area; the layer looks for one now and then and shows the icon once a tray host is there.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "platform/os/close_signals.h"
#include "platform/ui/qt/icons_qt.h"
#include "platform/ui/qt/ui_qt_templates.h"
#include "platform/ui/qt/window_finder_x11.h"
#include "platform/ui/ui.h"

namespace platform::ui {

class QtLayer;

class QtDialog : public QDialog, public Dialog {
 public:
  // Builds the dialog of that template, hidden, with the template's menu bar and icon. modal
  // selects a dialog run by RunModal.
  QtDialog(QtLayer& layer, const DialogTemplate& dialogTemplate, DialogProc proc, QWidget* owner,
           bool modal);
  ~QtDialog() override;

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

  // Calls the procedure, unless the window was destroyed.
  bool Deliver(const Message& message);
  // Runs the modal loop until End; returns End's result.
  int RunLoop();
  // Hides the window for good; its procedure gets nothing more.
  void Kill();

  bool dead() const { return dead_; }
  bool ended() const { return ended_; }
  int endResult() const { return result_; }
  // The widget of a control, or null.
  QWidget* Control(int id) const;
  // The menu bar of the status window, or null.
  QMenuBar* menuBar() const { return menuBar_; }
  // The menu action with that command id, or null.
  QAction* MenuAction(int command) const;

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void accept() override;

 private:
  QtLayer& layer_;
  int resource_;
  DialogProc proc_;
  std::map<int, QWidget*> controls_;
  QMenuBar* menuBar_ = nullptr;
  std::map<int, QAction*> actions_;
  bool modal_;
  bool running_ = false;
  bool ended_ = false;
  bool dead_ = false;
  int result_ = 0;
};

class QtLayer : public WindowLayer {
 public:
  // app: the application object to own, or null when the process already has one. resources
  // must outlive the layer.
  QtLayer(std::unique_ptr<QApplication> app, const Resources& resources, IconSource icons);
  ~QtLayer() override;

  Dialog* CreateModeless(int resource, DialogProc proc) override;
  void ShowWindow(Dialog* window, Show how) override;
  void DestroyWindow(Dialog* window) override;
  void DisableResizing(Dialog* window) override;
  int RunModal(int resource, Dialog* owner, DialogProc proc) override;
  DesktopTraits Traits() const override;
  void MessageBox(Dialog* owner, const std::string& text) override;
  void Note(const std::string& text) override;
  bool AddTrayIcon(Dialog* window, int icon, const std::string& tip) override;
  bool SetTrayIcon(Dialog* window, int icon) override;
  bool SetTrayTip(Dialog* window, const std::string& tip) override;
  bool DeleteTrayIcon(Dialog* window) override;
  bool TrayIconShown(Dialog* window) const override;
  void ShowTrayMenu(Dialog* owner, int menu) override;
  void SetWaitCursor(bool waiting) override;
  std::uintptr_t FindTopLevelWindow(const std::string& title) override;
  void StartTimer(Dialog* window, int periodMs) override;
  void WatchSocket(int socket) override;
  void UnwatchSocket(int socket) override;
  bool WaitMessage(int& quitCode) override;
  void PostQuit(int code) override;
  void Post(Dialog* window, const Message& message) override;

  // For tests: what the desktop shows.
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }  // null while no tray host shows it
  int trayIconId() const { return trayIcon_; }               // 0: no tray icon, shown or kept
  const QString& trayTip() const { return trayTip_; }
  bool waitCursor() const { return waitCursor_; }
  QtDialog* window(Dialog* dialog) const { return static_cast<QtDialog*>(dialog); }

 private:
  friend class QtDialog;
  void PushModal(QDialog* dialog, QWidget* owner);
  void PopModal(QDialog* dialog);
  void BuryDeadWindows();
  // Makes the tray icon that was kept while no tray host was there.
  void ShowKeptTrayIcon();

  std::unique_ptr<QApplication> app_;
  const Resources& resources_;
  IconSource icons_;
  std::vector<std::unique_ptr<QtDialog>> windows_;
  std::vector<std::unique_ptr<QtDialog>> dead_;
  struct Modal {
    QDialog* dialog;
    QWidget* owner;
  };
  std::vector<Modal> modals_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QtDialog* trayWindow_ = nullptr;
  int trayIcon_ = 0;
  QString trayTip_;
  QTimer trayHostWatch_;  // runs while the icon waits for a tray host
  QtDialog* timerWindow_ = nullptr;
  QTimer timer_;
  std::vector<std::unique_ptr<QSocketNotifier>> sockets_;
  CloseSignals closeSignals_;
  bool closing_ = false;  // SIGINT or SIGTERM came: no dialog waits for a user any more
  std::unique_ptr<QSocketNotifier> signalNotifier_;
  bool waitCursor_ = false;
  bool quitPosted_ = false;
  int quitCode_ = 0;
  x11::WindowFinder finder_;
};

// The application object for a Qt face, when a display can be reached (QtDisplayReachable);
// null otherwise. argc and argv must outlive it.
std::unique_ptr<QApplication> StartQtApplication(int& argc, char** argv);

}  // namespace platform::ui
