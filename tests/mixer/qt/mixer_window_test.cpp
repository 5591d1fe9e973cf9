// The mixer's Qt window with the real mixer running behind it: its place, size and text, the
// address repainted after each announce, the accelerators and the About boxes, and Exit and the
// close box ending the mixer with the shutdown notice to the game server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <csignal>

#include "kestrune/version.h"
#include "mixer/control.h"
#include "mixer/mixer_app.h"
#include "mixer/qt/mixer_window_qt.h"
#include "tests/support/gui/gui_support.h"

namespace {

using gui_test::FindByText;
using gui_test::Script;

constexpr const char* kHeading =
    "Kestrune Server Mixing Application\nVersion w32-" KESTRUNE_VERSION "\n";

// A UDP socket bound to address:port, closed with the object.
class Udp {
 public:
  Udp(const char* address, int port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Udp() { ::close(fd_); }
  bool bound() const { return bound_; }
  void SendTo(const char* address, int port, std::vector<uint8_t> bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Every datagram waiting now, and those arriving within waitMs.
  std::vector<std::vector<uint8_t>> Drain(int waitMs) {
    std::vector<std::vector<uint8_t>> got;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, waitMs) > 0) {
      uint8_t buffer[2048];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) break;
      got.emplace_back(buffer, buffer + n);
    }
    return got;
  }

 private:
  int fd_;
  bool bound_ = false;
};

constexpr uint8_t kAnnounce = 153;

class MixerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto host = mixer::MakeQtMixerWindow(argc_, nullptr);
    ASSERT_NE(host, nullptr);
    window_.reset(static_cast<mixer::QtMixerWindow*>(host.release()));
  }

  // Runs the mixer with the Qt window until the window is destroyed; a script step that times
  // out closes it with SIGTERM.
  int Run(Script& script) {
    script.Start([] { ::raise(SIGTERM); });
    return mixer::RunMixer(*window_);
  }

  bool Visible() const { return window_->window() != nullptr && window_->window()->isVisible(); }
  bool Drawn(const std::string& text) const { return window_->drawnText() == text; }
  size_t Boxes() const { return window_->aboutBoxes().size(); }

  int argc_ = 0;
  std::unique_ptr<mixer::QtMixerWindow> window_;
};

// Clicks a menu of the bar and then one of its items, as a user would.
void Choose(QMenuBar* bar, const char* menu, const char* item) {
  for (QAction* top : bar->actions()) {
    if (top->text() != menu) continue;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
    QMenu* popup = top->menu();
    gui_test::WaitFor([&] { return popup->isVisible(); });
    for (QAction* a : popup->actions())
      if (a->text() == item)
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(a).center());
  }
}

TEST_F(MixerWindowTest, TextFollowsAnnouncesAndAcceleratorsOpenAboutBoxesAndExitShutsDown) {
  Udp first("127.0.0.7", 0);
  Udp second("127.0.0.9", 0);
  Udp gameServer("127.0.0.9", 40030);
  ASSERT_TRUE(gameServer.bound());
  QMainWindow* w = nullptr;

  Script script;
  script
      .Then(
          "window shown", [&] { return Visible(); },
          [&] {
            w = window_->window();
            EXPECT_EQ(w->windowTitle(), "Win32 Kestrune Mixer");
            EXPECT_EQ(w->pos(), QPoint(0, 0));
            EXPECT_EQ(w->size(), QSize(320, 200));
            EXPECT_EQ(w->minimumSize(), w->maximumSize());
            EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
            EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
            EXPECT_FALSE(w->windowIcon().isNull());  // the mixing desk, drawn by the mixer
            QStringList menus;
            for (QAction* a : w->menuBar()->actions()) {
              menus << a->text();
              for (QAction* item : a->menu()->actions()) menus << item->text();
            }
            EXPECT_EQ(menus, (QStringList{"&File", "E&xit", "&Help", "&About ..."}));
          })
      // Before any announce the third line is empty.
      .Then(
          "heading drawn", [&] { return Drawn(kHeading); },
          [&] { first.SendTo("127.0.0.1", 40050, {kAnnounce}); })
      .Then(
          "first address drawn", [&] { return Drawn(std::string(kHeading) + "127.0.0.7"); },
          [&] { second.SendTo("127.0.0.1", 40050, {kAnnounce}); })
      .Then(
          "second address drawn", [&] { return Drawn(std::string(kHeading) + "127.0.0.9"); },
          [&] { QTest::keyClick(w, '?', Qt::AltModifier); })
      .Then(
          "Alt+? opened a box", [&] { return Boxes() == 1; },
          [&] { QTest::keyClick(w, '/', Qt::AltModifier); })
      .Then(
          "Alt+/ opened another", [&] { return Boxes() == 2; },
          [&] {
            // The character counts, whichever modifiers it took to type it.
            QTest::keyClick(w, Qt::Key_Question, Qt::AltModifier | Qt::ShiftModifier);
          })
      .Then(
          "Alt+Shift+? too", [&] { return Boxes() == 3; },
          [&] {
            QTest::keyClick(w, '/');  // without Alt: nothing
            Choose(w->menuBar(), "&Help", "&About ...");
          })
      .Then(
          "Help, About opened a fourth", [&] { return Boxes() == 4; },
          [&] {
            QDialog* box = window_->aboutBoxes().front();
            EXPECT_EQ(box->windowTitle(), "About");
            EXPECT_NE(FindByText(box, "Win32 Kestrune Mixer"), nullptr);
            EXPECT_NE(FindByText(box, "Version " KESTRUNE_VERSION), nullptr);
            // OK closes one box, Escape another.
            QTest::mouseClick(qobject_cast<QPushButton*>(FindByText(box, "OK")), Qt::LeftButton);
            QTest::keyClick(window_->aboutBoxes().back(), Qt::Key_Escape);
          })
      .Then(
          "two boxes left", [&] { return Boxes() == 2; },
          [&] { Choose(w->menuBar(), "&File", "E&xit"); });
  EXPECT_EQ(Run(script), 0);
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(window_->destroyed());
  EXPECT_FALSE(w != nullptr && w->isVisible());
  EXPECT_EQ(Boxes(), 0u);

  // Each announce was acknowledged, and the shutdown notice went to the latest game server.
  const auto received = gameServer.Drain(500);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), (std::vector<uint8_t>{1, 152}));
}

TEST_F(MixerWindowTest, CloseBoxEndsTheMixerAsExitDoes) {
  Udp gameServer("127.0.0.5", 40030);
  Udp announcer("127.0.0.5", 0);
  Script script;
  script
      .Then(
          "window shown", [&] { return Visible(); },
          [&] { announcer.SendTo("127.0.0.1", 40050, {kAnnounce}); })
      .Then(
          "address drawn", [&] { return Drawn(std::string(kHeading) + "127.0.0.5"); },
          [&] { window_->window()->close(); });
  EXPECT_EQ(Run(script), 0);
  EXPECT_TRUE(script.finished());
  const auto received = gameServer.Drain(500);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), (std::vector<uint8_t>{1, 152}));
}

TEST_F(MixerWindowTest, TerminationSignalEndsTheMixer) {
  Script script;
  script.Then(
      "window shown", [&] { return Visible(); }, [] { ::raise(SIGINT); });
  EXPECT_EQ(Run(script), 0);
  EXPECT_TRUE(window_->destroyed());
}

}  // namespace
