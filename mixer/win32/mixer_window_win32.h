// The mixer's window on Windows, from the resources of mixer.rc: the class "WIN32MIXER" with the
// mixer's icons, arrow cursor, window colour and menu 109; the window "Win32 Kestrune Mixer",
// 320 x 200 pixels at the screen's top-left corner with a title bar, system menu and minimise box
// only; its text drawn with the System font on every WM_PAINT; accelerators 109 (Alt+"?",
// Alt+"/"); modeless About boxes (dialog 103), one per About command; and a 50 ms timer that wakes
// the message loop. Destroying it (Exit, the close box, or Ctrl+C, Ctrl+Break or the console's
// close) posts the quit message that ends the mixer's loop.
//
// The resources must be linked into the program that uses this window (mixer.rc).
#pragma once

#include <windows.h>

#include "mixer/main_window.h"
#include "platform/os/close_signals.h"

namespace mixer {

// The string resources: title, the first two lines of the window text, class name, version.
inline constexpr int kTitleString = 103;
inline constexpr int kHeadingString = 106;
inline constexpr int kClassString = 109;
inline constexpr int kVersionString = 110;
// The menu and the accelerator table share the class name's id.
inline constexpr int kMainMenu = 109;
inline constexpr int kAccelerators = 109;
inline constexpr UINT kTimerMs = 50;

// Registers the window class from instance's resources; its result is not looked at.
void RegisterMainClass(HINSTANCE instance);

// The window's procedure and the About box's, as the system calls them.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK MixerAboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The window text as WM_PAINT draws it: strings 106 and 110 of instance, a line feed, then
// gameServerAddress, within 99 characters.
std::string LoadWindowText(HINSTANCE instance);

class Win32MixerWindow : public WindowHost {
 public:
  // instance: the module holding the resources; show: the show command the program was given.
  Win32MixerWindow(HINSTANCE instance, int show);
  ~Win32MixerWindow() override;
  Win32MixerWindow(const Win32MixerWindow&) = delete;
  Win32MixerWindow& operator=(const Win32MixerWindow&) = delete;

  // Registers the class, creates, places, shows and updates the window, loads the accelerators
  // and starts the 50 ms timer. False when the window cannot be created.
  bool CreateMainWindow() override;
  // Invalidates the whole client area, with erasing.
  void InvalidateMainWindow() override;
  // Takes one message (GetMessageA: the timer supplies one at least every 50 ms), offers it to
  // the accelerators, else translates and dispatches it. A close request from the console
  // destroys the window first. False once the quit message came.
  bool WaitMessage(net::SocketHandle controlSocket) override;

  HWND window() const { return window_; }

 private:
  HINSTANCE instance_;
  int show_;
  HWND window_ = nullptr;
  HACCEL accelerators_ = nullptr;
  platform::CloseSignals closeSignals_;
  bool quit_ = false;
};

}  // namespace mixer
