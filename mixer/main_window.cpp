#include "mixer/main_window.h"

namespace mixer {

WindowHost* mainWindow = nullptr;

std::string ComposeWindowText(const std::string& gameServerAddress) {
  // Composed in a 100-character buffer; a dotted address always fits.
  std::string text = std::string(kWindowHeading) + kestrune::kVersion + "\n" + gameServerAddress;
  if (text.size() > 99) text.resize(99);
  return text;
}

CommandResult MainWindowCommand(int command) {
  switch (command) {
    case kAboutCommand:
      return CommandResult::kOpenAbout;
    case kExitCommand:
      return CommandResult::kDestroyWindow;
    default:
      return CommandResult::kNotOurs;
  }
}

}  // namespace mixer
