// The mixer's Win32 window, in this process, on the resources of mixer.rc linked into it: the
// resources hold the texts, ids, places and fonts every window layer takes from
// mixer/main_window.h; the live window has its class, style, size and menu, paints its text with
// the System font and again after an announce, opens an About box per command or accelerator,
// and ends the message loop on Exit, its close box or Ctrl+C.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/version.h"
#include "mixer/control.h"
#include "mixer/main_window.h"
#include "mixer/mixer_app.h"
#include "mixer/win32/mixer_window_win32.h"
#include "net/endpoint.h"
#include "platform/os/close_signals_testing.h"

namespace {

using mixer::Win32MixerWindow;
using platform::ui::ControlKind;

HINSTANCE Resources() {
  return ::GetModuleHandleA(nullptr);
}

std::string LoadText(int id) {
  char text[256] = {};
  ::LoadStringA(Resources(), id, text, sizeof text);
  return text;
}

std::string MenuText(HMENU menu, int position) {
  char text[100] = {};
  ::GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
  return text;
}

// A dialog template resource as the system reads it (DLGTEMPLATE and its items).
struct DialogItem {
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  WORD id = 0;
  std::string className;  // in capitals, whether written out or as the system's atom
  std::string text;
  WORD textOrdinal = 0;  // a resource id in place of the text (an icon's)
};
struct DialogResource {
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  bool hasMenu = false, hasClass = false;
  std::string title;
  WORD pointSize = 0;
  std::string font;
  std::vector<DialogItem> items;
};

class TemplateReader {
 public:
  explicit TemplateReader(const uint8_t* data) : base_(data), at_(data) {}
  template <typename T>
  T Take() {
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  // A string or an ordinal (0xFFFF then its number); empty for none.
  std::string TakeText(WORD* ordinal = nullptr) {
    WORD first = Take<WORD>();
    if (first == 0xFFFF) {
      const WORD number = Take<WORD>();
      if (ordinal != nullptr) *ordinal = number;
      return "";
    }
    std::string text;
    for (; first != 0; first = Take<WORD>()) text.push_back(static_cast<char>(first));
    return text;
  }
  void AlignTo(size_t bytes) {
    const size_t offset = static_cast<size_t>(at_ - base_);
    at_ += (bytes - offset % bytes) % bytes;
  }

 private:
  const uint8_t* base_;
  const uint8_t* at_;
};

DialogResource LoadDialog(int id) {
  HRSRC found = ::FindResourceA(Resources(), MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5));
  EXPECT_NE(found, nullptr);
  DialogResource d;
  if (found == nullptr) return d;
  TemplateReader r(static_cast<const uint8_t*>(::LockResource(::LoadResource(Resources(), found))));
  d.style = r.Take<DWORD>();
  r.Take<DWORD>();  // extended style
  const WORD count = r.Take<WORD>();
  d.x = r.Take<short>();
  d.y = r.Take<short>();
  d.cx = r.Take<short>();
  d.cy = r.Take<short>();
  WORD ordinal = 0;
  d.hasMenu = !r.TakeText(&ordinal).empty() || ordinal != 0;
  ordinal = 0;
  d.hasClass = !r.TakeText(&ordinal).empty() || ordinal != 0;
  d.title = r.TakeText();
  if (d.style & DS_SETFONT) {
    d.pointSize = r.Take<WORD>();
    d.font = r.TakeText();
  }
  for (int i = 0; i < count; ++i) {
    r.AlignTo(4);
    DialogItem item;
    item.style = r.Take<DWORD>();
    r.Take<DWORD>();
    item.x = r.Take<short>();
    item.y = r.Take<short>();
    item.cx = r.Take<short>();
    item.cy = r.Take<short>();
    item.id = r.Take<WORD>();
    WORD atom = 0;
    item.className = r.TakeText(&atom);
    if (atom == 0x80) item.className = "BUTTON";
    if (atom == 0x82) item.className = "STATIC";
    for (char& c : item.className)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    item.text = r.TakeText(&item.textOrdinal);
    const WORD extra = r.Take<WORD>();
    for (WORD b = 0; b < extra; ++b) r.Take<uint8_t>();
    d.items.push_back(item);
  }
  return d;
}

// The image sizes and colour depths of an icon resource (its group directory).
struct IconImage {
  int size;
  int bits;
};
std::vector<IconImage> LoadIconImages(int id) {
  std::vector<IconImage> images;
  HRSRC found = ::FindResourceA(Resources(), MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(14));
  if (found == nullptr) return images;
  TemplateReader r(static_cast<const uint8_t*>(::LockResource(::LoadResource(Resources(), found))));
  r.Take<WORD>();
  r.Take<WORD>();
  const WORD count = r.Take<WORD>();
  for (WORD i = 0; i < count; ++i) {
    const BYTE width = r.Take<BYTE>();
    r.Take<BYTE>();  // height
    const BYTE colours = r.Take<BYTE>();
    r.Take<BYTE>();
    r.Take<WORD>();  // planes
    const WORD bits = r.Take<WORD>();
    r.Take<DWORD>();
    r.Take<WORD>();
    images.push_back({width, bits != 0 ? bits : (colours == 16 ? 4 : 0)});
  }
  return images;
}

// The strings, menu, accelerators, About box and icons of mixer.rc are the faces main_window.h
// gives every window layer.
TEST(MixerResources, MatchTheMixerFacesOfEveryWindowLayer) {
  EXPECT_EQ(LoadText(mixer::kTitleString), mixer::kWindowTitle);
  EXPECT_EQ(LoadText(mixer::kHeadingString), mixer::kWindowHeading);
  EXPECT_EQ(LoadText(mixer::kClassString), mixer::kClassName);
  EXPECT_EQ(LoadText(mixer::kVersionString), kestrune::kVersion);

  HMENU menu = ::LoadMenuA(Resources(), MAKEINTRESOURCEA(mixer::kMainMenu));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(::GetMenuItemCount(menu), 2);
  struct Row {
    const char* title;
    const char* item;
    int command;
  };
  const Row rows[] = {{mixer::kFileMenu, mixer::kExitItem, mixer::kExitCommand},
                      {mixer::kHelpMenu, mixer::kAboutItem, mixer::kAboutCommand}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(MenuText(menu, i), rows[i].title);
    HMENU popup = ::GetSubMenu(menu, i);
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(::GetMenuItemCount(popup), 1);
    EXPECT_EQ(MenuText(popup, 0), rows[i].item);
    EXPECT_EQ(static_cast<int>(::GetMenuItemID(popup, 0)), rows[i].command);
  }
  ::DestroyMenu(menu);

  // Alt with a character (no virtual-key flag), each giving the About command.
  HACCEL table = ::LoadAcceleratorsA(Resources(), MAKEINTRESOURCEA(mixer::kAccelerators));
  ASSERT_NE(table, nullptr);
  ACCEL accels[8];
  const int count = ::CopyAcceleratorTableA(table, accels, 8);
  ASSERT_EQ(count, static_cast<int>(std::size(mixer::kAboutAccelerators)));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(accels[i].key, mixer::kAboutAccelerators[i]);
    EXPECT_EQ(accels[i].fVirt & ~FNOINVERT, FALT) << "entry " << i;
    EXPECT_EQ(accels[i].cmd, mixer::kAboutCommand);
  }
  ::DestroyAcceleratorTable(table);

  const platform::ui::DialogTemplate& about = mixer::AboutTemplate();
  const DialogResource box = LoadDialog(mixer::kAboutDialog);
  EXPECT_EQ(box.title, about.title);
  EXPECT_EQ(box.x, mixer::kAboutX);
  EXPECT_EQ(box.y, mixer::kAboutY);
  EXPECT_EQ(box.cx, about.width);
  EXPECT_EQ(box.cy, about.height);
  const DWORD style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  EXPECT_EQ(box.style & style, style);
  EXPECT_EQ(box.style & WS_VISIBLE, 0u) << "the box must not show before it is asked to";
  EXPECT_FALSE(box.hasMenu);
  EXPECT_FALSE(box.hasClass);
  EXPECT_EQ(box.pointSize, 8);
  EXPECT_EQ(box.font, "System");
  ASSERT_EQ(box.items.size(), about.controls.size());
  for (size_t i = 0; i < box.items.size(); ++i) {
    const DialogItem& item = box.items[i];
    const platform::ui::ControlTemplate& control = about.controls[i];
    SCOPED_TRACE("control " + std::to_string(i));
    EXPECT_EQ(item.id, control.id);
    EXPECT_EQ(item.x, control.x);
    EXPECT_EQ(item.y, control.y);
    EXPECT_EQ(item.cx, control.width);
    EXPECT_EQ(item.cy, control.height);
    EXPECT_NE(item.style & WS_VISIBLE, 0u);
    switch (control.kind) {
      case ControlKind::kIcon:
        EXPECT_EQ(item.className, "STATIC");
        EXPECT_EQ(item.style & SS_TYPEMASK, static_cast<DWORD>(SS_ICON));
        EXPECT_EQ(item.textOrdinal, control.icon);
        break;
      case ControlKind::kStatic:
        EXPECT_EQ(item.className, "STATIC");
        EXPECT_EQ(item.style & SS_TYPEMASK, static_cast<DWORD>(SS_LEFT));
        EXPECT_EQ(item.text, control.text);
        break;
      case ControlKind::kDefaultButton:
        EXPECT_EQ(item.className, "BUTTON");
        EXPECT_EQ(item.style & 0xF, static_cast<DWORD>(BS_DEFPUSHBUTTON));
        EXPECT_EQ(item.text, control.text);
        break;
      default:
        ADD_FAILURE() << "a kind of control the About box does not have";
    }
  }
  // The program's name is shown as written, without taking "&" as a mnemonic.
  ASSERT_GE(box.items.size(), 2u);
  EXPECT_NE(box.items[1].style & SS_NOPREFIX, 0u);

  const std::vector<IconImage> large = LoadIconImages(mixer::kLargeIcon);
  const std::vector<IconImage> small = LoadIconImages(mixer::kSmallIcon);
  ASSERT_EQ(large.size(), 2u);
  EXPECT_EQ(large[0].size, 32);
  EXPECT_EQ(large[1].size, 16);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].size, 16);
  for (const IconImage& image : {large[0], large[1], small[0]}) EXPECT_EQ(image.bits, 4);
}

// What a window shows in its client area, as 32-bit pixels.
std::vector<uint32_t> Grab(HDC source, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = ::CreateCompatibleDC(source);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
  ::GdiFlush();
  std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits),
                               static_cast<const uint32_t*>(bits) + width * height);
  for (uint32_t& p : pixels) p &= 0xFFFFFF;
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
  ::DeleteObject(bitmap);
  return pixels;
}

RECT ClientRect(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  return client;
}

std::vector<uint32_t> Shown(HWND window) {
  const RECT client = ClientRect(window);
  HDC dc = ::GetDC(window);
  std::vector<uint32_t> pixels = Grab(dc, client.right, client.bottom);
  ::ReleaseDC(window, dc);
  return pixels;
}

// The client area as it must look with text: the window colour, the text from the top-left
// corner in a fresh device context's font (the System font), broken at line feeds.
std::vector<uint32_t> Expected(HWND window, const std::string& text) {
  RECT client = ClientRect(window);
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, client.right, client.bottom);
  HGDIOBJ old = ::SelectObject(dc, bitmap);
  ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_WINDOW));
  ::DrawTextA(dc, text.c_str(), -1, &client, 0);
  std::vector<uint32_t> pixels = Grab(dc, client.right, client.bottom);
  ::SelectObject(dc, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  return pixels;
}

// Serves window messages until done() holds or 100 messages have passed (the 50 ms timer
// supplies one at least that often); false when the loop ended first.
template <typename Done>
bool ServeUntil(Win32MixerWindow& window, Done done) {
  for (int i = 0; i < 100 && !done(); ++i) {
    if (!window.WaitMessage(net::kNoSocket)) return done();
  }
  return done();
}

bool Painted(HWND window) {
  return !::GetUpdateRect(window, nullptr, FALSE);
}

// The About boxes of this thread owned by owner that show now, oldest first.
std::vector<HWND> AboutBoxes(HWND owner) {
  struct Search {
    HWND owner;
    std::vector<HWND> found;
  } search{owner, {}};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        char name[32] = {};
        ::GetClassNameA(w, name, sizeof name);
        if (std::string(name) == "#32770" && ::GetWindow(w, GW_OWNER) == s->owner &&
            ::IsWindowVisible(w))
          s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  std::reverse(search.found.begin(), search.found.end());  // newest come first
  return search.found;
}

// A window's destruction posts the quit message to its thread, as the program's one window
// must; the next window of a test would take it as its own end.
void ForgetQuit() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Types Alt with the "/" key, and Shift too when shifted, through the system's input.
void TypeWithAlt(bool shifted) {
  std::vector<INPUT> keys;
  auto key = [&](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(::MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    keys.push_back(in);
  };
  key(VK_MENU, false);
  if (shifted) key(VK_SHIFT, false);
  key(VK_OEM_2, false);
  key(VK_OEM_2, true);
  if (shifted) key(VK_SHIFT, true);
  key(VK_MENU, true);
  ::SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
}

class MixerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    mixer::gameServerAddress.clear();
    ASSERT_TRUE(window_->CreateMainWindow());
    hwnd_ = window_->window();
    ASSERT_TRUE(ServeUntil(*window_, [&] { return Painted(hwnd_); }));
  }
  void TearDown() override {
    window_.reset();
    ForgetQuit();
    mixer::gameServerAddress.clear();
  }

  std::unique_ptr<Win32MixerWindow> window_ =
      std::make_unique<Win32MixerWindow>(Resources(), SW_SHOWNORMAL);
  HWND hwnd_ = nullptr;
};

TEST_F(MixerWindow, HasItsClassStyleSizeAndMenu) {
  EXPECT_EQ(::FindWindowA(mixer::kClassName, mixer::kWindowTitle), hwnd_);
  WNDCLASSEXA c{};
  c.cbSize = sizeof c;
  ASSERT_TRUE(::GetClassInfoExA(Resources(), mixer::kClassName, &c));
  EXPECT_EQ(c.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(c.cbClsExtra, 0);
  EXPECT_EQ(c.cbWndExtra, 0);
  EXPECT_EQ(c.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  EXPECT_EQ(c.hCursor, ::LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_NE(c.hIcon, nullptr);
  EXPECT_NE(c.hIconSm, nullptr);
  EXPECT_EQ(c.lpszMenuName, MAKEINTRESOURCEA(mixer::kMainMenu));

  // Title bar, system menu and minimise box; it can be neither resized nor maximised.
  const auto style = static_cast<DWORD>(::GetWindowLongPtrA(hwnd_, GWL_STYLE));
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
            static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
  EXPECT_TRUE(::IsWindowVisible(hwnd_));
  RECT frame{};
  ::GetWindowRect(hwnd_, &frame);
  EXPECT_EQ(frame.right - frame.left, mixer::kWindowWidth);
  EXPECT_EQ(frame.bottom - frame.top, mixer::kWindowHeight);

  char title[100] = {};
  ::GetWindowTextA(hwnd_, title, sizeof title);
  EXPECT_STREQ(title, mixer::kWindowTitle);
  HMENU menu = ::GetMenu(hwnd_);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(MenuText(menu, 0), mixer::kFileMenu);
  EXPECT_EQ(MenuText(menu, 1), mixer::kHelpMenu);

  ::ShowWindow(hwnd_, SW_MINIMIZE);
  EXPECT_TRUE(::IsIconic(hwnd_));
}

// The text is drawn with the System font on the window colour: heading, version and the game
// server's address, which is empty until an announce and is drawn again after each.
TEST_F(MixerWindow, PaintsItsTextAndTheAddressOfEachAnnounce) {
  const std::vector<uint32_t> empty = Expected(hwnd_, mixer::ComposeWindowText(""));
  EXPECT_TRUE(Shown(hwnd_) == empty) << "the window before any announce";
  for (const char* address : {"10.0.0.7", "10.0.0.9"}) {
    mixer::gameServerAddress = address;
    window_->InvalidateMainWindow();
    EXPECT_FALSE(Painted(hwnd_));
    ASSERT_TRUE(ServeUntil(*window_, [&] { return Painted(hwnd_); }));
    const std::vector<uint32_t> expected = Expected(hwnd_, mixer::ComposeWindowText(address));
    ASSERT_FALSE(expected == empty) << "the address draws nothing";
    EXPECT_TRUE(Shown(hwnd_) == expected) << "the window after an announce from " << address;
  }
}

// Each About command, from the menu or from Alt+"?" or Alt+"/" through the accelerators, opens
// one more box; OK and the box's close button each end one.
TEST_F(MixerWindow, OpensAnAboutBoxPerCommandAndAccelerator) {
  EXPECT_TRUE(AboutBoxes(hwnd_).empty());
  ::SetForegroundWindow(hwnd_);
  ASSERT_TRUE(ServeUntil(*window_, [&] { return ::GetForegroundWindow() == hwnd_; }))
      << "the window never came to the front, so it cannot take keys";
  // Alt with "?" (Shift and the "/" key on this keyboard) and with "/", typed.
  TypeWithAlt(true);
  ASSERT_TRUE(ServeUntil(*window_, [&] { return AboutBoxes(hwnd_).size() == 1; }));
  ::SetForegroundWindow(hwnd_);
  ASSERT_TRUE(ServeUntil(*window_, [&] { return ::GetForegroundWindow() == hwnd_; }));
  TypeWithAlt(false);
  ASSERT_TRUE(ServeUntil(*window_, [&] { return AboutBoxes(hwnd_).size() == 2; }));
  ::PostMessageA(hwnd_, WM_COMMAND, mixer::kAboutCommand, 0);
  ASSERT_TRUE(ServeUntil(*window_, [&] { return AboutBoxes(hwnd_).size() == 3; }));
  // The characters without Alt are no accelerators. Wine's accelerators take them all the same,
  // so this is seen on Windows only.
  if (!UnderWine()) {
    ::PostMessageA(hwnd_, WM_CHAR, '?', 0);
    ::PostMessageA(hwnd_, WM_CHAR, '/', 0);
    for (int i = 0; i < 5; ++i) window_->WaitMessage(net::kNoSocket);
  }
  ASSERT_EQ(AboutBoxes(hwnd_).size(), 3u);

  HWND box = AboutBoxes(hwnd_).front();
  char caption[32] = {};
  ::GetWindowTextA(box, caption, sizeof caption);
  EXPECT_STREQ(caption, mixer::kAboutCaption);
  // The controls as made from the template: texts, ids, places in dialog units, the font.
  const platform::ui::DialogTemplate& about = mixer::AboutTemplate();
  std::vector<HWND> controls;
  for (HWND c = ::GetWindow(box, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT))
    controls.push_back(c);
  ASSERT_EQ(controls.size(), about.controls.size());
  for (size_t i = 0; i < controls.size(); ++i) {
    const platform::ui::ControlTemplate& control = about.controls[i];
    SCOPED_TRACE("control " + std::to_string(i));
    char text[100] = {};
    ::GetWindowTextA(controls[i], text, sizeof text);
    if (control.kind != ControlKind::kIcon) {
      EXPECT_EQ(std::string(text), control.text);
    }
    EXPECT_EQ(::GetDlgCtrlID(controls[i]), control.id);
    // Place and size are each turned into pixels by the dialog's font.
    RECT place{control.x, control.y, control.width, control.height};
    ::MapDialogRect(box, &place);
    RECT got{};
    ::GetWindowRect(controls[i], &got);
    ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_EQ(got.left, place.left);
    EXPECT_EQ(got.top, place.top);
    if (control.kind == ControlKind::kIcon) {
      // An icon control takes the size of its icon.
      EXPECT_EQ(got.right - got.left, ::GetSystemMetrics(SM_CXICON));
      EXPECT_EQ(got.bottom - got.top, ::GetSystemMetrics(SM_CYICON));
    } else {
      EXPECT_EQ(got.right - got.left, place.right);
      EXPECT_EQ(got.bottom - got.top, place.bottom);
    }
  }
  EXPECT_NE(::SendMessageA(controls[0], STM_GETICON, 0, 0), 0) << "the icon shows nothing";
  LOGFONTA font{};
  ASSERT_TRUE(::GetObjectA(reinterpret_cast<HFONT>(::SendMessageA(box, WM_GETFONT, 0, 0)),
                           sizeof font, &font));
  EXPECT_STREQ(font.lfFaceName, "System");
  RECT client{};
  ::GetClientRect(box, &client);
  RECT units{0, 0, about.width, about.height};
  ::MapDialogRect(box, &units);
  EXPECT_EQ(client.right, units.right);
  EXPECT_EQ(client.bottom, units.bottom);

  ::PostMessageA(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(ServeUntil(*window_, [&] { return AboutBoxes(hwnd_).size() == 2; }));
  EXPECT_FALSE(::IsWindowVisible(box));
  ::PostMessageA(AboutBoxes(hwnd_).front(), WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(ServeUntil(*window_, [&] { return AboutBoxes(hwnd_).size() == 1; }));
  // The main window's end takes the remaining box with it.
  HWND last = AboutBoxes(hwnd_).front();
  ::PostMessageA(hwnd_, WM_COMMAND, mixer::kExitCommand, 0);
  int served = 0;
  while (window_->WaitMessage(net::kNoSocket) && served < 100) ++served;
  EXPECT_LT(served, 100) << "Exit did not end the loop";
  EXPECT_FALSE(::IsWindow(last));
}

// Exit, the close box and a Ctrl+C each destroy the window, and the loop ends.
TEST(MixerWindowEnd, ExitCloseBoxAndCtrlCEndTheLoop) {
  struct Row {
    const char* how;
    void (*ask)(HWND);
  };
  const Row rows[] = {
      {"Exit", [](HWND w) { ::PostMessageA(w, WM_COMMAND, mixer::kExitCommand, 0); }},
      {"close box", [](HWND w) { ::PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"Ctrl+C", [](HWND) { platform::DeliverConsoleEvent(CTRL_C_EVENT); }},
  };
  for (const Row& row : rows) {
    Win32MixerWindow window(Resources(), SW_SHOWNORMAL);
    ASSERT_TRUE(window.CreateMainWindow()) << row.how;
    HWND hwnd = window.window();
    // Another command is not the window's: it stays.
    ::PostMessageA(hwnd, WM_COMMAND, 999, 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(window.WaitMessage(net::kNoSocket)) << row.how;
    row.ask(hwnd);
    int served = 0;
    while (window.WaitMessage(net::kNoSocket) && served < 100) ++served;
    EXPECT_LT(served, 100) << row.how << " did not end the loop";
    EXPECT_FALSE(::IsWindow(hwnd)) << row.how;
    EXPECT_FALSE(window.WaitMessage(net::kNoSocket)) << row.how;
    ForgetQuit();
  }
}

// The whole mixer on this window: an announce over the control port is acknowledged and the
// window draws the announcer's address; Exit then sends the shutdown notice and RunMixer returns
// 0. The game server's side runs on a thread of its own.
TEST(MixerWindowEnd, AnnounceRepaintsTheAddressAndExitShutsDown) {
  // A start of the socket layer of the test's own, so the mixer's stop at its shutdown leaves the
  // game server's socket open for the shutdown notice.
  WSADATA winsock;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &winsock), 0);
  Win32MixerWindow window(Resources(), SW_SHOWNORMAL);
  std::atomic<bool> sawAddress{false};
  std::atomic<int> shutdownNotice{0};
  std::thread gameServer([&] {
    net::Socket replies(net::BindUdpPort(net::kGameServerPort));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto receive = [&](uint8_t type) {
      while (std::chrono::steady_clock::now() < deadline) {
        if (!net::IsReadable(replies.Get())) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        auto record = std::make_unique<net::MixerDatagram>();
        net::ReceiveDatagram(replies.Get(), *record);
        if (record->count == 2 && record->data[0] == 1 && record->data[1] == type) return true;
      }
      return false;
    };
    HWND hwnd = nullptr;
    while (hwnd == nullptr && std::chrono::steady_clock::now() < deadline) {
      hwnd = ::FindWindowA(mixer::kClassName, mixer::kWindowTitle);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const uint8_t announce = 153;
    net::SendDatagram("127.0.0.1", net::kMixerControlPort, &announce, 1);
    if (hwnd != nullptr && receive(153)) {
      const std::vector<uint32_t> expected = Expected(hwnd, mixer::ComposeWindowText("127.0.0.1"));
      while (!sawAddress && std::chrono::steady_clock::now() < deadline) {
        sawAddress = Painted(hwnd) && Shown(hwnd) == expected;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (hwnd != nullptr) {
      ::PostMessageA(hwnd, WM_COMMAND, mixer::kExitCommand, 0);
    } else {
      platform::DeliverConsoleEvent(CTRL_C_EVENT);  // ends the loop all the same
    }
    shutdownNotice = receive(152) ? 1 : -1;
  });
  EXPECT_EQ(mixer::RunMixer(window), 0);
  gameServer.join();
  ::WSACleanup();
  ForgetQuit();
  EXPECT_TRUE(sawAddress) << "the window never drew the announcer's address";
  EXPECT_EQ(shutdownNotice, 1) << "no shutdown notice";
}

}  // namespace
