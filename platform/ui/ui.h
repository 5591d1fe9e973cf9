// The window layer: a program's windows and dialogs, message boxes, tray icon, timer and message
// loop, as the program's logic sees them. What the windows hold comes from the program's own
// templates (templates.h), given to the layer when it is made.
//
// The logic talks to dialogs the way a dialog procedure does: the layer calls the procedure with
// the dialog's events (initialisation, commands from buttons and menus, timer ticks, ...) and the
// procedure reads and sets the dialog's controls by their numeric ids. The layer owns the
// widgets; the logic owns what they mean. Two implementations sit behind this interface:
// - headless (always built): no widgets at all. The fields of a window whose template asks for it
//   are printed to standard output as "Label: text" lines, all of them when the window is first
//   shown and then each as it changes; message boxes go to standard error as "Kestrune: text",
//   a modal dialog takes its default button, SIGINT and SIGTERM arrive as the first window's
//   close, and a top-level window is never found.
// - Qt (when a display is reachable): real widgets built from the dialog tables. A desktop
//   without a notification area keeps the tray icon waiting until one appears, and the tray tip
//   may carry the program's state (DesktopTraits).
//
// Every call is made on the main thread, the one that runs the message loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/templates.h"

namespace platform::ui {

// Command ids of the OK and Cancel buttons, whichever dialog they are on.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// The quit code WaitMessage gives when the loop itself failed.
inline constexpr int kLoopFailed = -1;

// Mouse messages a tray callback carries.
inline constexpr int kTrayLeftDoubleClick = 0x203;
inline constexpr int kTrayRightButtonUp = 0x205;

enum class Event {
  kInit,          // the dialog was created; its controls hold their template texts
  kCommand,       // id: a button or menu command (only the low 16 bits count)
  kTimer,         // the window's timer fired
  kMinimized,     // the window was minimised
  kClose,         // close box, Alt+F4, or SIGINT/SIGTERM in the headless layer
  kTrayCallback,  // id: the mouse message over the tray icon
  kDestroy,       // the window is being destroyed (delivered before Destroy returns)
};

struct Message {
  Event event;
  int id = 0;
};

// How the status window is shown.
enum class Show { kNormal, kMinimized, kHidden, kRestore };

// Where a layer's desktop goes beyond the one the programs' faces were first made for. The logic
// asks for these instead of branching on the platform; a layer that keeps the original
// behaviour leaves them all false.
struct DesktopTraits {
  // The tray icon's tip may carry the program's state as well as its name, so a glance at the
  // tray tells it without opening a window.
  bool stateInTrayTip = false;
  // Choices made at start-up may be made again while the program runs, from its menus (the
  // sound devices, for one), rather than only at the next start.
  bool choicesWhileRunning = false;
};

class Dialog;

// A dialog procedure: returns true for what it handled, false to leave the message to the
// layer's default handling.
using DialogProc = std::function<bool(Dialog&, const Message&)>;

// One open dialog, modal or modeless. Control operations on an id the dialog does not have do
// nothing and read as empty, unchecked or -1.
class Dialog {
 public:
  virtual ~Dialog() = default;
  virtual int Resource() const = 0;

  virtual void SetText(int control, const std::string& text) = 0;
  virtual std::string Text(int control) const = 0;

  // Drop-down lists: items are appended in order and each carries a data value.
  virtual void AddComboItem(int control, const std::string& text, std::intptr_t data) = 0;
  virtual int ComboCount(int control) const = 0;
  virtual void SelectComboItem(int control, int index) = 0;
  virtual int ComboSelection(int control) const = 0;  // -1 when nothing is selected
  virtual std::intptr_t ComboItemData(int control, int index) const = 0;

  virtual void SetChecked(int control, bool checked) = 0;
  virtual bool IsChecked(int control) const = 0;

  // Ends a modal dialog: RunModal returns result once the procedure has returned.
  virtual void End(int result) = 0;
};

class WindowLayer {
 public:
  virtual ~WindowLayer() = default;

  // A modeless dialog (the status window), created hidden; proc gets kInit before this returns.
  // Returns null when the window cannot be created.
  virtual Dialog* CreateModeless(int resource, DialogProc proc) = 0;
  virtual void ShowWindow(Dialog* window, Show how) = 0;
  // Destroys a modeless dialog; its procedure gets kDestroy before this returns. The pointer is
  // invalid afterwards.
  virtual void DestroyWindow(Dialog* window) = 0;
  // Greys Maximise and Size in the window's system menu (the window cannot be resized).
  virtual void DisableResizing(Dialog* window) = 0;

  // Runs a modal dialog owned by owner (may be null) until its procedure ends it; returns the
  // result given to End. The timer keeps firing meanwhile.
  virtual int RunModal(int resource, Dialog* owner, DialogProc proc) = 0;

  virtual DesktopTraits Traits() const = 0;

  // A message box with the caption "Kestrune" and an OK button, owned by owner (may be null).
  // Returns when the user closes it.
  virtual void MessageBox(Dialog* owner, const std::string& text) = 0;
  // One line for whoever started the program, on standard error as "Kestrune: text"; nobody has
  // to answer it.
  virtual void Note(const std::string& text) = 0;

  // The tray icon of window, with a tip; its mouse messages reach window's procedure as
  // kTrayCallback. False when no tray icon can be added. A layer whose desktop may gain a
  // notification area later (a tray host started after the program) keeps the icon instead and
  // shows it once a host appears: true, and TrayIconShown tells whether a host shows it yet.
  virtual bool AddTrayIcon(Dialog* window, int icon, const std::string& tip) = 0;
  // Change the picture or the tip of the icon, shown or kept; false when there is none.
  virtual bool SetTrayIcon(Dialog* window, int icon) = 0;
  virtual bool SetTrayTip(Dialog* window, const std::string& tip) = 0;
  virtual bool DeleteTrayIcon(Dialog* window) = 0;
  // True while a tray host shows window's tray icon, where the user can reach it.
  virtual bool TrayIconShown(Dialog* window) const = 0;
  // Opens the first pop-up of menu (a resource of the program's templates) at the cursor; the
  // chosen item reaches owner's procedure as kCommand.
  virtual void ShowTrayMenu(Dialog* owner, int menu) = 0;

  // The wait cursor while long work runs on the main thread.
  virtual void SetWaitCursor(bool waiting) = 0;

  // A top-level window whose whole title is title, as an opaque non-zero handle, or 0.
  virtual std::uintptr_t FindTopLevelWindow(const std::string& title) = 0;

  // The message loop. StartTimer makes window's procedure get kTimer every periodMs.
  // WatchSocket makes WaitMessage also return when that socket becomes readable, so datagrams
  // are served without waiting for the timer. WaitMessage waits for the next message and
  // delivers it to its dialog's procedure (for a socket wake-up there is nothing to deliver);
  // it returns false once the quit message is taken, with the code PostQuit gave. A watched socket
  // that fails (closed while still watched, or in error) is a failure, not a message: WaitMessage
  // then returns false with quitCode kLoopFailed.
  virtual void StartTimer(Dialog* window, int periodMs) = 0;
  virtual void WatchSocket(int socket) = 0;
  // Stops watching socket (before it is closed); a socket that is not watched is ignored.
  virtual void UnwatchSocket(int socket) = 0;
  virtual bool WaitMessage(int& quitCode) = 0;
  virtual void PostQuit(int code) = 0;

  // Queues a message for window's procedure, delivered by WaitMessage like any other. Tests use
  // it to press buttons and pick menu items.
  virtual void Post(Dialog* window, const Message& message) = 0;
};

// The headless layer over the program's templates, which must outlive it. Prints to out and err
// (standard output and standard error by default), one flushed line per change.
std::unique_ptr<WindowLayer> MakeHeadlessLayer(const Resources& resources, std::FILE* out = stdout,
                                               std::FILE* err = stderr);

}  // namespace platform::ui
