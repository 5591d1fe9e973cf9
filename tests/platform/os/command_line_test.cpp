// The programs' command line: what it takes, what it refuses, and the help it lays out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/command_line.h"

namespace platform {
namespace {

CommandLine MakeLine() {
  CommandLine line("kestrune-test", "Tests the command line.");
  line.AddOption({"h", "help"}, "Show this help and exit.");
  line.AddOption({"v", "version"}, "Show the version and exit.");
  line.AddOption({"headless"}, "Run without a window.");
  line.AddOption({"bind"}, "Listen on ADDRESS only.", "ADDRESS");
  // "bind" takes a value with no default, while "linger" takes one that falls back to "300" when
  // not given.
  line.AddOption({"linger"}, "Keep printing for MS.", "MS", "300");
  line.AddArgument("commands", "Commands, or - for standard input.", "[COMMAND...]");
  return line;
}

bool Parse(CommandLine& line, std::vector<const char*> args) {
  // Parse takes argc and argv as main gets them, so the program name is put in front as argv[0].
  // The vector keeps the pointers alive for the call.
  args.insert(args.begin(), "kestrune-test");
  return line.Parse(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, TakesOptionsValuesAndArgumentsInEveryForm) {
  struct Row {
    std::vector<const char*> args;
    bool headless;
    std::string bind;
    std::string linger;
    std::vector<std::string> arguments;
  };
  // Row by row, this covers: nothing given; a value after a space; a value after '='; options
  // mixed among arguments; '-' as a plain argument with '--' ending the options and not itself
  // kept; and a repeated option, where the last value wins.
  const Row rows[] = {
      {{}, false, "", "300", {}},
      {{"--headless", "--bind", "127.0.0.2"}, true, "127.0.0.2", "300", {}},
      {{"--bind=127.0.0.3", "--linger=0"}, false, "127.0.0.3", "0", {}},
      {{"announce", "--linger", "5", "join", "0", "x"},
       false,
       "",
       "5",
       {"announce", "join", "0", "x"}},
      {{"-", "--", "--headless", "-v"}, false, "", "300", {"-", "--headless", "-v"}},
      {{"--bind", "a", "--bind", "b"}, false, "b", "300", {}},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh line, so nothing set by one row carries into the next.
    CommandLine line = MakeLine();
    ASSERT_TRUE(Parse(line, row.args)) << line.ErrorText();
    EXPECT_EQ(line.IsSet("headless"), row.headless);
    EXPECT_EQ(line.IsSet("bind"), !row.bind.empty());
    EXPECT_EQ(line.Value("bind"), row.bind);
    EXPECT_EQ(line.Value("linger"), row.linger);
    EXPECT_EQ(line.Arguments(), row.arguments);
  }
  CommandLine line = MakeLine();
  // Short names can be bundled after one dash, with each letter set.
  ASSERT_TRUE(Parse(line, {"-hv"}));
  EXPECT_TRUE(line.IsSet("help"));
  EXPECT_TRUE(line.IsSet("version"));
}

TEST(CommandLine, RefusalsSayWhatIsWrong) {
  struct Row {
    std::vector<const char*> args;
    std::string error;
  };
  // One unknown name gets its own message, while several, short or long, are gathered into one
  // list in the order given.
  const Row rows[] = {
      {{"--bogus"}, "Unknown option 'bogus'."},
      {{"-x"}, "Unknown option 'x'."},
      {{"-xy", "--zz"}, "Unknown options: x, y, zz."},
      {{"--bind"}, "Missing value after '--bind'."},
      {{"--headless=yes"}, "Unexpected value after '--headless'."},
  };
  for (const Row& row : rows) {
    CommandLine line = MakeLine();
    EXPECT_FALSE(Parse(line, row.args));
    EXPECT_EQ(line.ErrorText(), row.error);
  }
}

// Two columns as wide as the longest name and a space, descriptions wrapped before column 79
// with their continuation under their first line.
TEST(CommandLine, HelpLaysOutUsageOptionsAndArguments) {
  // The description's blank line is reproduced between the usage line and the options.
  CommandLine line("kestrune-gameserver", "A stand-in.\n\nSecond paragraph.");
  line.AddOption({"h", "help"}, "Show this help and exit.");
  line.AddOption({"linger"},
                 "After the last command, keep printing what arrives for MS (default 300).", "MS");
  line.AddArgument("commands", "Commands, or - for standard input.", "[COMMAND...]");
  // Every name cell is padded to column 17: "  --linger <MS>  " is 2 + 13 + 2 characters. Adding "
  // (default" to the first line would take it past column 79, so it wraps to a line indented to
  // the same column.
  EXPECT_EQ(line.HelpText(),
            "Usage: kestrune-gameserver [options] [COMMAND...]\n"
            "A stand-in.\n"
            "\n"
            "Second paragraph.\n"
            "\n"
            "Options:\n"
            "  -h, --help     Show this help and exit.\n"
            "  --linger <MS>  After the last command, keep printing what arrives for MS\n"
            "                 (default 300).\n"
            "\n"
            "Arguments:\n"
            "  commands       Commands, or - for standard input.\n");
}

}  // namespace
}  // namespace platform
