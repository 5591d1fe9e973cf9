// The headless window layer: what it prints, how its modal dialogs end, and what wakes its
// message loop (posted messages, the timer, a readable socket, SIGTERM as the window's close).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/headless/ui_headless.h"

namespace {

using platform::ui::Dialog;
using platform::ui::Event;
using platform::ui::Message;
using K = platform::ui::ControlKind;

constexpr int kStatus = 1;   // prints its fields
constexpr int kOptions = 2;  // prints nothing
constexpr int kName = 10, kState = 11, kUnlabelled = 12, kEdit = 13;

const platform::ui::Resources kFaces{
    {
        {kStatus,
         "Status",
         100,
         40,
         true,
         {{K::kGroupBox, 0, "Frame", 0, 0, 100, 40},
          {K::kStatic, 0, "Name:", 2, 2, 20, 8},
          {K::kStatic, kName, "nobody", 24, 2, 60, 8},
          {K::kStatic, 0, "State:", 2, 12, 20, 8},
          {K::kStatic, kState, "Ready.", 24, 12, 60, 8},
          {K::kStatic, kUnlabelled, "x", 24, 22, 60, 8},
          {K::kEdit, kEdit, "typed", 24, 30, 60, 8}},
         0,
         0,
         true},
        {kOptions,
         "Options",
         100,
         40,
         false,
         {{K::kStatic, 0, "Name:", 2, 2, 20, 8}, {K::kStatic, kName, "nobody", 24, 2, 60, 8}}},
    },
    {}};

std::string Contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

class Headless : public ::testing::Test {
 protected:
  void TearDown() override {
    std::fclose(out_);
    std::fclose(err_);
  }
  std::FILE* out_ = std::tmpfile();
  std::FILE* err_ = std::tmpfile();
};

TEST_F(Headless, LabelledFieldsPrintWhenTheyChangeAndMessagesGoToStandardError) {
  platform::ui::HeadlessLayer layer(kFaces, out_, err_);
  auto ignore = [](Dialog&, const Message&) { return false; };
  Dialog* window = layer.CreateModeless(kStatus, ignore);
  EXPECT_EQ(window->Text(kEdit), "typed");  // controls start with their template texts
  window->SetText(kState, "Ready.");        // the template's own text: no change, no line
  window->SetText(kName, "10.1.1.5");
  window->SetText(kState, "Recording.");
  window->SetText(kState, "Recording.");
  window->SetText(kUnlabelled, "y");  // no label of its own before it: not printed
  window->SetText(kEdit, "other");    // not a static text: not printed
  Dialog* options = layer.CreateModeless(kOptions, ignore);
  options->SetText(kName, "quiet");  // its template does not ask for printing
  layer.MessageBox(window, "Sound devices unavailable.");
  EXPECT_EQ(Contents(out_), "Name: 10.1.1.5\nState: Recording.\n");
  EXPECT_EQ(Contents(err_), "Kestrune: Sound devices unavailable.\n");
}

// A reader that starts with the program learns the whole state once, when the window first
// shows (minimised counts), without waiting for a change; later shows print nothing again.
TEST_F(Headless, AllFieldsPrintOnceInTheirOrderWhenTheWindowFirstShows) {
  platform::ui::HeadlessLayer layer(kFaces, out_, err_);
  bool minimised = false;
  Dialog* window = layer.CreateModeless(kStatus, [&](Dialog&, const Message& m) {
    minimised |= m.event == Event::kMinimized;
    return true;
  });
  Dialog* options = layer.CreateModeless(kOptions, [](Dialog&, const Message&) { return true; });
  EXPECT_EQ(Contents(out_), "");
  layer.ShowWindow(window, platform::ui::Show::kHidden);
  layer.ShowWindow(options, platform::ui::Show::kNormal);  // prints no fields at all
  window->SetText(kState, "Recording.");                   // a change prints as before
  EXPECT_EQ(Contents(out_), "State: Recording.\n");
  layer.ShowWindow(window, platform::ui::Show::kMinimized);
  EXPECT_TRUE(minimised);
  layer.ShowWindow(window, platform::ui::Show::kRestore);
  layer.ShowWindow(window, platform::ui::Show::kNormal);
  EXPECT_EQ(Contents(out_), "State: Recording.\nName: nobody\nState: Recording.\n");
}

// No desktop, so no tray host to wait for: the icon counts as shown while it exists, and its tip
// keeps the program's name only (nothing asks for the state in it).
TEST_F(Headless, TrayIconTipAndNotes) {
  platform::ui::HeadlessLayer layer(kFaces, out_, err_);
  Dialog* window = layer.CreateModeless(kStatus, [](Dialog&, const Message&) { return true; });
  EXPECT_FALSE(layer.Traits().stateInTrayTip);
  EXPECT_FALSE(layer.TrayIconShown(window));
  EXPECT_FALSE(layer.SetTrayTip(window, "Kestrune: Ready."));
  EXPECT_TRUE(layer.AddTrayIcon(window, 105, "Kestrune"));
  EXPECT_TRUE(layer.TrayIconShown(window));
  EXPECT_TRUE(layer.SetTrayTip(window, "Kestrune: Recording."));
  EXPECT_EQ(layer.trayTip, "Kestrune: Recording.");
  EXPECT_TRUE(layer.DeleteTrayIcon(window));
  EXPECT_FALSE(layer.TrayIconShown(window));
  layer.Note("a line for whoever started it");
  EXPECT_EQ(Contents(err_), "Kestrune: a line for whoever started it\n");
  EXPECT_EQ(Contents(out_), "");
}

TEST_F(Headless, AModalDialogTakesItsDefaultButtonUnlessItEndsItself) {
  platform::ui::HeadlessLayer layer(kFaces, out_, err_);
  std::vector<int> seen;
  auto proc = [&](Dialog& d, const Message& m) {
    seen.push_back(m.event == Event::kCommand ? m.id : -1);
    if (m.event == Event::kCommand) d.End(m.id == platform::ui::kIdOk ? 7 : 0);
    return true;
  };
  EXPECT_EQ(layer.RunModal(kOptions, nullptr, proc), 7);
  EXPECT_EQ(seen, (std::vector<int>{-1, platform::ui::kIdOk}));
  EXPECT_EQ(layer.RunModal(kStatus, nullptr,
                           [](Dialog& d, const Message& m) {
                             if (m.event == Event::kInit) d.End(3);
                             return true;
                           }),
            3);
}

TEST_F(Headless, TheLoopWakesForPostsTimerSocketsAndSignals) {
  platform::ui::HeadlessLayer layer(kFaces, out_, err_);
  std::vector<Event> delivered;
  Dialog* window = layer.CreateModeless(kStatus, [&](Dialog&, const Message& m) {
    delivered.push_back(m.event);
    return true;
  });
  int code = -1;

  layer.Post(window, {Event::kCommand, 40002});
  EXPECT_TRUE(layer.WaitMessage(code));
  layer.StartTimer(window, 20);
  EXPECT_TRUE(layer.WaitMessage(code));  // nothing else is there: the timer wakes it
  EXPECT_EQ(delivered.back(), Event::kTimer);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
  layer.WatchSocket(pair[0]);
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  const size_t before = delivered.size();
  layer.StartTimer(window, 60000);       // far off, so only the socket can wake it
  EXPECT_TRUE(layer.WaitMessage(code));  // the readable socket returns with nothing delivered
  EXPECT_EQ(delivered.size(), before);
  char c;
  ASSERT_EQ(::read(pair[0], &c, 1), 1);

  ::kill(::getpid(), SIGTERM);
  EXPECT_TRUE(layer.WaitMessage(code));
  EXPECT_EQ(delivered.back(), Event::kClose);

  layer.PostQuit(4);
  EXPECT_FALSE(layer.WaitMessage(code));
  EXPECT_EQ(code, 4);
  layer.UnwatchSocket(pair[0]);
  ::close(pair[0]);
  ::close(pair[1]);
}

// A socket closed while still watched is reported by every poll at once: the loop must fail
// rather than spin. One that is no longer watched may be closed freely.
TEST_F(Headless, ASocketClosedWhileWatchedFailsTheLoop) {
  platform::ui::HeadlessLayer layer(kFaces, out_, err_);
  Dialog* window = layer.CreateModeless(kStatus, [](Dialog&, const Message&) { return true; });
  int first[2], second[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, first), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, second), 0);
  layer.WatchSocket(first[0]);
  layer.WatchSocket(second[0]);

  layer.UnwatchSocket(first[0]);
  ::close(first[0]);
  layer.StartTimer(window, 30);
  int code = 0;
  EXPECT_TRUE(layer.WaitMessage(code));  // the timer, not a failure
  EXPECT_EQ(Contents(err_), "");

  const int closed = second[0];
  ::close(closed);
  EXPECT_FALSE(layer.WaitMessage(code));
  EXPECT_EQ(code, platform::ui::kLoopFailed);
  EXPECT_EQ(Contents(err_), "Kestrune: the message loop failed: socket " + std::to_string(closed) +
                                " was closed while watched\n");
  ::close(first[1]);
  ::close(second[1]);
}

}  // namespace
