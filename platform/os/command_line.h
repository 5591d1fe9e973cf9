// A program's command line: its options, its arguments and its help text, the same on every
// system (the programs used to take them from Qt, which the Windows build does not have). Reads
// and writes the forms the programs have always taken and shown: "-h", "-hv", "--bind ADDRESS",
// "--bind=ADDRESS", "--" ending the options, "-" as an argument, and a help text laid out in two
// columns wrapped at 79 characters.
#pragma once

#include <string>
#include <vector>

namespace platform {

class CommandLine {
 public:
  // program names the program in the help's usage line; description follows that line.
  CommandLine(std::string program, std::string description);

  // An option known by names ("h" is -h, "help" is --help). With a valueName it takes a value
  // (shown as --name <valueName>), which is defaultValue until given. Add before Parse.
  void AddOption(std::vector<std::string> names, std::string description,
                 std::string valueName = {}, std::string defaultValue = {});
  // An argument as the help lists it; syntax is how the usage line shows it (name by default).
  void AddArgument(std::string name, std::string description, std::string syntax = {});

  // Reads argv[1 .. argc-1]. False on an unknown option, a missing value or a value given to an
  // option that takes none; ErrorText then says which.
  bool Parse(int argc, const char* const* argv);
  const std::string& ErrorText() const { return error_; }

  // Whether an option was given, by any of its names.
  bool IsSet(const std::string& name) const;
  // The option's last value given, or its default.
  std::string Value(const std::string& name) const;
  // The arguments that are not options, in their order.
  const std::vector<std::string>& Arguments() const { return arguments_; }

  std::string HelpText() const;

 private:
  struct Option {
    std::vector<std::string> names;
    std::string description;
    std::string valueName;
    std::vector<std::string> values;
    bool set = false;
  };
  struct Argument {
    std::string name;
    std::string description;
    std::string syntax;
  };
  Option* Find(const std::string& name);
  const Option* Find(const std::string& name) const;

  std::string program_;
  std::string description_;
  std::vector<Option> options_;
  std::vector<Argument> argumentHelp_;
  std::vector<std::string> arguments_;
  std::string error_;
};

}  // namespace platform
