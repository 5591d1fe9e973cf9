/*
 * Parses argv into options and arguments, and lays out the help text. AddOption and AddArgument
 * register entries; Parse then fills each Option's values, marking set when the command line gave
 * one, and appends non-options to arguments_. Value reads the last of values and IsSet the flag.
 * HelpText sizes one names column from every entry and has WrapEntry lay each entry out in it.
 */
#include "platform/os/command_line.h"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

// The help's lines end before this column.
constexpr int kLineBreakAt = 79;
// The names column is never wider than this.
constexpr size_t kMaxNamesWidth = 50;

// One letter gets one dash and longer names two: {"b", "bind"} with valueName ADDRESS gives "-b,
// --bind <ADDRESS>".
std::string NamesOf(const std::vector<std::string>& names, const std::string& valueName) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += (name.size() == 1 ? "-" : "--") + name;
  }
  if (!valueName.empty()) text += " <" + valueName + ">";
  return text;
}

// One entry of the help: names in a column namesWidth wide, then the description wrapped to the
// line's end, its continuation lines under its first.
std::string WrapEntry(const std::string& names, size_t namesWidth, const std::string& text) {
  const std::string indent = "  ";
  std::string out;
  std::string namesLeft = names;
  // Names too long for their column run on over the following lines.
  auto nextNames = [&] {
    // Each call takes the next namesWidth characters of the names and pads them with spaces, so
    // every line's description starts in the same column, even after the names run out.
    std::string piece = namesLeft.substr(0, namesWidth);
    namesLeft.erase(0, piece.size());
    piece.resize(std::max(piece.size(), namesWidth), ' ');
    return piece;
  };
  // Room left for the description: 79 minus the two-space indent, the names column and the space
  // after it; namesWidth 21 leaves 55.
  const int max = kLineBreakAt - static_cast<int>(indent.size() + namesWidth + 1);
  const int length = static_cast<int>(text.size());
  int lineStart = 0;
  int lastBreakable = -1;
  int x = 0;
  for (int i = 0; i < length; ++i) {
    ++x;
    const char c = text[static_cast<size_t>(i)];
    if (c == ' ' || c == '\n' || c == '\t') lastBreakable = i;
    int breakAt = -1;
    int nextLineStart = -1;
    // Past the room, a line breaks at the last space, tab or newline seen, which is left out of
    // both lines.
    if (x > max && lastBreakable != -1) {
      breakAt = lastBreakable;
      nextLineStart = lastBreakable + 1;
    } else if ((x > max - 1 && lastBreakable == -1) || i == length - 1) {
      breakAt = i + 1;
      nextLineStart = breakAt;
    } else if (c == '\n') {
      breakAt = i;
      nextLineStart = i + 1;
    }
    if (breakAt != -1) {
      out += indent + nextNames() + ' ' +
             text.substr(static_cast<size_t>(lineStart), static_cast<size_t>(breakAt - lineStart)) +
             '\n';
      x = 0;
      lastBreakable = -1;
      lineStart = nextLineStart;
      // One leading space of the next line is skipped, so continuation lines line up under the
      // first.
      if (lineStart < length && text[static_cast<size_t>(lineStart)] == ' ') ++lineStart;
      i = lineStart;
    }
  }
  while (!namesLeft.empty()) out += indent + nextNames() + '\n';
  return out;
}

}  // namespace

CommandLine::CommandLine(std::string program, std::string description)
    : program_(std::move(program)), description_(std::move(description)) {}

void CommandLine::AddOption(std::vector<std::string> names, std::string description,
                            std::string valueName, std::string defaultValue) {
  // A default sits as the only value while set is false.
  Option option{std::move(names), std::move(description), std::move(valueName), {}, false};
  if (!defaultValue.empty()) option.values.push_back(std::move(defaultValue));
  options_.push_back(std::move(option));
}

void CommandLine::AddArgument(std::string name, std::string description, std::string syntax) {
  // An empty syntax falls back to the name, so the usage line shows every argument.
  if (syntax.empty()) syntax = name;
  argumentHelp_.push_back({std::move(name), std::move(description), std::move(syntax)});
}

CommandLine::Option* CommandLine::Find(const std::string& name) {
  // The first option listing the name wins, so a name given to two options always finds the
  // earlier one.
  for (auto& option : options_) {
    if (std::find(option.names.begin(), option.names.end(), name) != option.names.end())
      return &option;
  }
  return nullptr;
}

const CommandLine::Option* CommandLine::Find(const std::string& name) const {
  return const_cast<CommandLine*>(this)->Find(name);
}

bool CommandLine::Parse(int argc, const char* const* argv) {
  std::vector<std::string> unknown;
  error_.clear();
  // A value given to an option replaces its default; a later one is taken over an earlier one.
  auto take = [](Option& option, std::string value) {
    // set is false only until the option's first given value, so this clears just the default;
    // later values append, and Value reads the last.
    if (!option.set) option.values.clear();
    option.values.push_back(std::move(value));
  };
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // After "--", a lone "-", an empty string or anything without a leading dash is an argument,
    // kept in order.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      arguments_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg.compare(0, 2, "--") == 0) {
      const size_t equals = arg.find('=');
      // For "--bind=x", equals is 6, so substr(2, 4) gives "bind"; without '=' the whole rest is
      // the name.
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      Option* option = Find(name);
      // Unknown names are collected rather than failing at once, so all of them can be reported
      // together.
      if (option == nullptr) {
        unknown.push_back(name);
        continue;
      }
      // A flag given "=value" fails at once; a valued option takes the text after '=', or else the
      // next argv entry, which is consumed even when it starts with a dash.
      if (option->valueName.empty()) {
        if (equals != std::string::npos) {
          error_ = "Unexpected value after '--" + name + "'.";
          return false;
        }
      } else if (equals != std::string::npos) {
        take(*option, arg.substr(equals + 1));
      } else if (i + 1 < argc) {
        take(*option, argv[++i]);
      } else {
        error_ = "Missing value after '--" + name + "'.";
        return false;
      }
      option->set = true;
      continue;
    }
    // Single letters, several to one dash; a letter that takes a value takes the rest.
    for (size_t j = 1; j < arg.size(); ++j) {
      // For "-hv" each letter is looked up in turn; in "-bADDR", where b takes a value, "ADDR" is
      // its value and the word ends there.
      const std::string name(1, arg[j]);
      Option* option = Find(name);
      if (option == nullptr) {
        unknown.push_back(name);
        continue;
      }
      option->set = true;
      if (option->valueName.empty()) continue;
      if (j + 1 < arg.size()) {
        take(*option, arg.substr(j + 1));
      } else if (i + 1 < argc) {
        take(*option, argv[++i]);
      } else {
        error_ = "Missing value after '-" + name + "'.";
        return false;
      }
      break;
    }
  }
  // One unknown name gives "Unknown option 'x'."; several give "Unknown options: x, y.".
  if (unknown.size() == 1) error_ = "Unknown option '" + unknown.front() + "'.";
  if (unknown.size() > 1) {
    error_ = "Unknown options: ";
    for (size_t k = 0; k < unknown.size(); ++k) error_ += (k == 0 ? "" : ", ") + unknown[k];
    error_ += ".";
  }
  // Failures on values have already returned false, so only unknown names decide here.
  return unknown.empty();
}

bool CommandLine::IsSet(const std::string& name) const {
  const Option* option = Find(name);
  return option != nullptr && option->set;
}

std::string CommandLine::Value(const std::string& name) const {
  const Option* option = Find(name);
  // An unknown name, or an option with neither a given value nor a default, gives an empty string.
  return option == nullptr || option->values.empty() ? std::string() : option->values.back();
}

std::string CommandLine::HelpText() const {
  std::string text = "Usage: " + program_;
  if (!options_.empty()) text += " [options]";
  for (const auto& argument : argumentHelp_) text += " " + argument.syntax;
  text += "\n";
  if (!description_.empty()) text += description_ + "\n";
  text += "\n";

  size_t namesWidth = 0;
  for (const auto& option : options_)
    namesWidth = std::max(namesWidth, NamesOf(option.names, option.valueName).size());
  for (const auto& argument : argumentHelp_)
    namesWidth = std::max(namesWidth, argument.name.size());
  // The column is the widest names text or argument name plus one space, capped at 50: a widest of
  // 18 gives 19.
  namesWidth = std::min(namesWidth + 1, kMaxNamesWidth);

  if (!options_.empty()) text += "Options:\n";
  for (const auto& option : options_)
    text += WrapEntry(NamesOf(option.names, option.valueName), namesWidth, option.description);
  if (!argumentHelp_.empty()) {
    if (!options_.empty()) text += "\n";
    text += "Arguments:\n";
    for (const auto& argument : argumentHelp_)
      text += WrapEntry(argument.name, namesWidth, argument.description);
  }
  return text;
}

}  // namespace platform
