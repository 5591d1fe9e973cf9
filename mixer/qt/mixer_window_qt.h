// The mixer's window on Qt 6 Widgets: "Win32 Kestrune Mixer", 320 x 200 pixels at the screen's
// top-left corner, fixed in size with a minimise box only, the File and Help menus, the
// accelerators Alt+"?" and Alt+"/" (by the character typed, whatever keys produce it), the
// three-line text with the game server's address, and modeless About boxes, one per About
// command. Closing it (Exit, the close box, SIGINT or SIGTERM) ends the mixer's message loop.
//
// The 320 x 200 pixels are the window's own area, menu bar included; the title bar and border
// a window manager may add come on top, since their size is the window manager's.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "mixer/main_window.h"
#include "platform/os/close_signals.h"

class QApplication;

namespace mixer {

class MixerTextView;

class QtMixerWindow : public WindowHost {
 public:
  // app: the application object to own, or null when the process already has one.
  explicit QtMixerWindow(std::unique_ptr<QApplication> app);
  ~QtMixerWindow() override;

  bool CreateMainWindow() override;
  void InvalidateMainWindow() override;
  // Runs one pass of Qt's event loop, sleeping until a window event, the control socket or the
  // 50 ms timer wakes it. The socket's notifier pauses once it has fired, until the next call,
  // so an unread datagram never makes the loop spin.
  bool WaitMessage(int controlSocket) override;

  // Sends a command as the menu or an accelerator would: 104 opens an About box, 105 destroys
  // the window, anything else does nothing.
  void Command(int command);

  // For tests.
  QMainWindow* window() const { return window_; }
  // The text last drawn in the window, lines joined by "\n".
  std::string drawnText() const;
  // The About boxes open now, oldest first.
  std::vector<QDialog*> aboutBoxes() const;
  bool destroyed() const { return destroyed_; }

 private:
  class MainWindow;
  class KeyFilter;
  void Destroy();

  std::unique_ptr<QApplication> app_;
  QMainWindow* window_ = nullptr;  // owned; deleted outside Qt's handlers
  MixerTextView* text_ = nullptr;
  std::vector<QPointer<QDialog>> about_;
  std::unique_ptr<KeyFilter> keys_;
  QTimer timer_;
  std::unique_ptr<QSocketNotifier> socket_;
  int socketFd_ = -1;
  platform::CloseSignals closeSignals_;
  std::unique_ptr<QSocketNotifier> signalNotifier_;
  bool destroyed_ = false;
};

// The Qt window, or null, without touching Qt's GUI, when no display can be reached (see
// QtDisplayReachable). Creates the QApplication when the process has none; argc and argv must
// outlive the window. Main thread only.
std::unique_ptr<WindowHost> MakeQtMixerWindow(int& argc, char** argv);

}  // namespace mixer
