/*
 * Holds the window's shared pieces: the About box template, built once on first use, and the
 * window text. That text joins the heading, the version, the game server's address and the mode
 * line. Menu commands are mapped to the action the host takes, and mainWindow starts null until
 * RunMixer sets it.
 */
#include "mixer/main_window.h"

#include "mixer/frame_mix.h"

namespace mixer {

WindowHost* mainWindow = nullptr;

const platform::ui::DialogTemplate& AboutTemplate() {
  using K = platform::ui::ControlKind;
  // A function-local static, built on the first call and returned by reference after that.
  static const platform::ui::DialogTemplate about{
      kAboutDialog,
      kAboutCaption,
      150,
      57,
      false,
      {
          {K::kIcon, 0, "", 5, 4, 20, 20, false, kLargeIcon},
          {K::kStatic, 0, kAboutLines[0], 31, 6, 119, 8},
          {K::kStatic, 0, kAboutLines[1], 31, 15, 119, 8},
          {K::kStatic, 0, kAboutLines[2], 31, 24, 119, 8},
          {K::kDefaultButton, kAboutOk, "OK", 60, 40, 30, 11},
      }};
  return about;
}

std::string ComposeWindowText(const std::string& gameServerAddress) {
  // Composed in a 100-character buffer; a dotted address always fits.
  std::string text =
      std::string(kWindowHeading) + kestrune::kVersion + "\n" + gameServerAddress + ModeLine();
  // Holds the text to 99 characters to fit the 100-character buffer. Anything past that, the mode
  // line first, is cut off.
  if (text.size() > 99) text.resize(99);
  return text;
}

std::string ModeLine() {
  // Read from the atomic each call, so the text follows the mode current at drawing time.
  return mixMode.load() == MixMode::kAdd ? std::string("\n") + kAddModeLine : std::string();
}

CommandResult MainWindowCommand(int command) {
  switch (command) {
    case kAboutCommand:
      return CommandResult::kOpenAbout;
    case kExitCommand:
      return CommandResult::kDestroyWindow;
    // Any other command id is left to the caller.
    default:
      return CommandResult::kNotOurs;
  }
}

}  // namespace mixer
