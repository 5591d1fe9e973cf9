/*
 * Implements the mixer's Windows window: its class, window procedure, About box procedure and the
 * message pump the mixer's loop calls. The constructor loads the title and class name into
 * file-level buffers, and CreateMainWindow registers the class and creates the window from them.
 * MainWindowProc paints the text and sends menu and accelerator commands through
 * MainWindowCommand; WM_DESTROY posts the quit message, after which WaitMessage returns false for
 * good. The resource handle and string buffers are file-level, so every instance overwrites the
 * same ones.
 */
#include "mixer/win32/mixer_window_win32.h"

#include "mixer/control.h"

namespace mixer {
namespace {

// Kept for the resource loads of the window procedure (the About box).
HINSTANCE resources = nullptr;
// Strings 103 and 109, loaded once before the class is registered.
char windowTitle[100];
char className[100];

}  // namespace

void RegisterMainClass(HINSTANCE instance) {
  WNDCLASSEXA c{};
  c.cbSize = sizeof c;
  c.style = CS_HREDRAW | CS_VREDRAW;
  c.lpfnWndProc = MainWindowProc;
  c.hInstance = instance;
  c.hIcon = ::LoadIconA(instance, MAKEINTRESOURCEA(kLargeIcon));
  c.hIconSm = ::LoadIconA(instance, MAKEINTRESOURCEA(kSmallIcon));
  c.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  // The system's convention for naming a system colour as a class brush: the text is painted on
  // the window colour.
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  c.lpszMenuName = MAKEINTRESOURCEA(kMainMenu);
  c.lpszClassName = className;
  ::RegisterClassExA(&c);
}

std::string LoadWindowText(HINSTANCE instance) {
  char heading[100] = {};
  char version[100] = {};
  ::LoadStringA(instance, kHeadingString, heading, sizeof heading);
  ::LoadStringA(instance, kVersionString, version, sizeof version);
  // Composed in a 100-character buffer; a dotted address always fits.
  std::string text = std::string(heading) + version + "\n" + gameServerAddress + ModeLine();
  // 99 characters leave room for the terminator of a 100-character buffer.
  if (text.size() > 99) text.resize(99);
  return text;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      // Composed anew on every paint, so InvalidateMainWindow is enough to show a changed address.
      const std::string text = LoadWindowText(resources);
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      RECT client;
      ::GetClientRect(window, &client);
      ::DrawTextA(dc, text.c_str(), -1, &client, 0);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_TIMER:
      return 0;  // only wakes the message loop
    case WM_COMMAND:
      // LOWORD is the id of the menu item or accelerator.
      switch (MainWindowCommand(LOWORD(wParam))) {
        case CommandResult::kOpenAbout: {
          // Modeless: no loop of its own and several may be open; their messages reach
          // MixerAboutProc through WaitMessage's DispatchMessageA.
          HWND about = ::CreateDialogParamA(resources, MAKEINTRESOURCEA(kAboutDialog), window,
                                            MixerAboutProc, 0);
          ::ShowWindow(about, SW_SHOW);
          return 0;
        }
        // DestroyWindow brings WM_DESTROY, which posts the quit message.
        case CommandResult::kDestroyWindow:
          ::DestroyWindow(window);
          return 0;
        case CommandResult::kNotOurs:
          // Commands that are not ours fall through to DefWindowProcA.
          break;
      }
      break;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

INT_PTR CALLBACK MixerAboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG:
      // TRUE lets the system give focus to the default control.
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

Win32MixerWindow::Win32MixerWindow(HINSTANCE instance, int show)
    : instance_(instance), show_(show) {
  ::LoadStringA(instance, kTitleString, windowTitle, sizeof windowTitle);
  ::LoadStringA(instance, kClassString, className, sizeof className);
}

Win32MixerWindow::~Win32MixerWindow() {
  // Skipped once Exit or a close has already destroyed the window.
  if (window_ != nullptr && ::IsWindow(window_)) ::DestroyWindow(window_);
  if (accelerators_ != nullptr) ::DestroyAcceleratorTable(accelerators_);
}

bool Win32MixerWindow::CreateMainWindow() {
  // Set before any paint or About command can reach MainWindowProc, which reads it.
  resources = instance_;
  RegisterMainClass(instance_);
  HWND window = ::CreateWindowExA(
      0, className, windowTitle, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance_, nullptr);
  if (window == nullptr) return false;
  ::MoveWindow(window, 0, 0, kWindowWidth, kWindowHeight, TRUE);
  ::ShowWindow(window, show_);
  ::UpdateWindow(window);
  window_ = window;
  accelerators_ = ::LoadAcceleratorsA(instance_, MAKEINTRESOURCEA(kAccelerators));
  ::SetTimer(window_, 0, kTimerMs, nullptr);
  return true;
}

void Win32MixerWindow::InvalidateMainWindow() {
  if (window_ != nullptr) ::InvalidateRect(window_, nullptr, TRUE);
}

bool Win32MixerWindow::WaitMessage(net::SocketHandle /*controlSocket*/) {
  if (quit_) return false;
  // The console's requests arrive on a thread of their own; the timer brings the loop here
  // within 50 ms of one.
  if (closeSignals_.Take() && ::IsWindow(window_)) ::DestroyWindow(window_);
  MSG message;
  const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
  // GetMessageA returns 0 only for WM_QUIT; quit_ keeps later calls from blocking again.
  if (got == 0) {
    quit_ = true;
    return false;
  }
  // got is -1 on an error, and that message is skipped.
  if (got > 0 && !::TranslateAcceleratorA(message.hwnd, accelerators_, &message)) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  return true;
}

}  // namespace mixer
