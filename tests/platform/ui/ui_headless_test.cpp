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

TEST_F(Headless, StatusFieldsPrintWhenTheyChangeAndMessagesGoToStandardError) {
  platform::ui::HeadlessLayer layer(out_, err_);
  Dialog* window = layer.CreateModeless(platform::ui::kMainDialog,
                                        [](Dialog&, const Message&) { return false; });
  window->SetText(1020, "Ready.");  // the template's own text: no change, no line
  window->SetText(1022, "10.1.1.5");
  window->SetText(1021, "40051");
  window->SetText(1020, "Recording.");
  window->SetText(1020, "Recording.");
  layer.MessageBox(window, "Sound devices unavailable.");
  EXPECT_EQ(Contents(out_), "Server IP: 10.1.1.5\nServer Port: 40051\nStatus: Recording.\n");
  EXPECT_EQ(Contents(err_), "Kestrune: Sound devices unavailable.\n");
}

TEST_F(Headless, AModalDialogTakesItsDefaultButtonUnlessItEndsItself) {
  platform::ui::HeadlessLayer layer(out_, err_);
  std::vector<int> seen;
  auto proc = [&](Dialog& d, const Message& m) {
    seen.push_back(m.event == Event::kCommand ? m.id : -1);
    if (m.event == Event::kCommand) d.End(m.id == platform::ui::kIdOk ? 7 : 0);
    return true;
  };
  EXPECT_EQ(layer.RunModal(platform::ui::kSettingsDialog, nullptr, proc), 7);
  EXPECT_EQ(seen, (std::vector<int>{-1, platform::ui::kIdOk}));
  EXPECT_EQ(layer.RunModal(platform::ui::kSelectDevicesDialog, nullptr,
                           [](Dialog& d, const Message& m) {
                             if (m.event == Event::kInit) d.End(3);
                             return true;
                           }),
            3);
}

TEST_F(Headless, TheLoopWakesForPostsTimerSocketsAndSignals) {
  platform::ui::HeadlessLayer layer(out_, err_);
  std::vector<Event> delivered;
  Dialog* window = layer.CreateModeless(platform::ui::kMainDialog, [&](Dialog&, const Message& m) {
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
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
