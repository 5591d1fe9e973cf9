// The mixer's one window: its texts, menu commands and About box, and the host interface through
// which the main thread drives whatever shows it (a desktop window, or nothing when headless).
#pragma once

#include <string>

#include "kestrune/version.h"
#include "net/socket_handle.h"
#include "platform/ui/templates.h"

namespace mixer {

inline constexpr const char* kWindowTitle = "Win32 Kestrune Mixer";
inline constexpr const char* kClassName = "WIN32MIXER";
inline constexpr const char* kWindowHeading = "Kestrune Server Mixing Application\nVersion w32-";
inline constexpr int kWindowWidth = 320;
inline constexpr int kWindowHeight = 200;

// Menu: "&File" with "E&xit", "&Help" with "&About ...". Alt+"?" and Alt+"/" (character codes,
// not keys) also give the About command.
inline constexpr int kAboutCommand = 104;
inline constexpr int kExitCommand = 105;
inline constexpr const char* kFileMenu = "&File";
inline constexpr const char* kExitItem = "E&xit";
inline constexpr const char* kHelpMenu = "&Help";
inline constexpr const char* kAboutItem = "&About ...";
inline constexpr char kAboutAccelerators[] = {'?', '/'};

// The class icons: 107 large (also in the About box), 108 small.
inline constexpr int kLargeIcon = 107;
inline constexpr int kSmallIcon = 108;

inline constexpr int kAboutDialog = 103;
inline constexpr int kAboutOk = 1;

// The About box (dialog 103): caption, then three lines beside the icon, and an OK button.
inline constexpr const char* kAboutCaption = "About";
inline constexpr const char* kAboutLines[] = {
    "Win32 Kestrune Mixer",
    // In parentheses: one element made of two literals, not a missing comma.
    ("Version " KESTRUNE_VERSION),
    "Voice mixing for game servers.",
};

// The About box as a template, 150 x 57 units, placed at (22, 17) from the window's client area.
inline constexpr int kAboutX = 22;
inline constexpr int kAboutY = 17;
const platform::ui::DialogTemplate& AboutTemplate();

// The window text on three lines: heading, "Version w32-" and the version, and the game server's
// address (an empty third line before the first announce). Under the adding mix a fourth line,
// kAddModeLine, names it; the default mode's text is the three lines alone.
std::string ComposeWindowText(const std::string& gameServerAddress);

inline constexpr const char* kAddModeLine = "Mix: add (voices summed)";
// "\n" and kAddModeLine under the adding mix (mixMode), empty otherwise.
std::string ModeLine();

// What a window command does.
enum class CommandResult { kOpenAbout, kDestroyWindow, kNotOurs };
CommandResult MainWindowCommand(int command);

// What the main thread needs of the thing that shows its window. All calls on the main thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Creates and shows the window (kWindowTitle, kWindowWidth x kWindowHeight at the screen's
  // top-left, fixed size, minimisable). False when it cannot be created.
  virtual bool CreateMainWindow() = 0;

  // The window text changed (the game server's address): draw ComposeWindowText again.
  virtual void InvalidateMainWindow() = 0;

  // Serves window events until the next one has been handled, controlSocket is readable, or
  // 50 ms have passed, whichever comes first; never busy-waits. Returns false once the window
  // has been destroyed (Exit, the close box, or SIGINT/SIGTERM), which ends the message loop.
  virtual bool WaitMessage(net::SocketHandle controlSocket) = 0;
};

// The host of the running mixer, null outside RunMixer. Main thread.
extern WindowHost* mainWindow;

}  // namespace mixer
