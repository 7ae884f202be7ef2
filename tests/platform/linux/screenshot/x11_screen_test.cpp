// Capture, the window under the pointer and the hotkey against a real X
// server of the test's own: pixels drawn by a client of the test come back,
// the stacking list decides which window is on top, and a press sent with
// xdotool reaches the hotkey unless it is recording.

#include "platform/linux/screenshot/x11_screen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

// Last: Xlib's macros (None, Bool, …) would break gtest's names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// One Xvfb per case, $DISPLAY pointing at it, and a client connection of the
// test that draws and plays the other programs.
class X11Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_ = std::make_unique<test_support::Xvfb>(tmp_.path / "xvfb.txt", "320x200x24");
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }

  void fill(Window w, int x, int y, int width, int height, unsigned long rgb) {
    GC gc = XCreateGC(d_, w, 0, nullptr);
    XSetForeground(d_, gc, rgb);
    XFillRectangle(d_, w, gc, x, y, unsigned(width), unsigned(height));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }

  Window map_window(int x, int y, int w, int h) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x000000;
    Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d_, win);
    XSync(d_, False);
    return win;
  }

  void point_at(int x, int y) {
    XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, x, y);
    XSync(d_, False);
  }

  static bool xdotool(const std::string& keys) {
    return std::system(("xdotool key " + keys + " >/dev/null 2>&1").c_str()) == 0;
  }

  test_support::TempDir tmp_;
  std::unique_ptr<test_support::Xvfb> xvfb_;
  Display* d_ = nullptr;
};

TEST_F(X11Screen, CaptureHasTheScreensSizeAndTheDrawnPixels) {
  const Window root = DefaultRootWindow(d_);
  fill(root, 0, 0, 320, 200, 0x102030);
  fill(root, 10, 20, 50, 40, 0xff0000);
  const Window win = map_window(200, 100, 80, 60);
  fill(win, 0, 0, 40, 60, 0x00ff00);
  fill(win, 40, 0, 40, 60, 0x0000ff);

  auto shot = make_x11_screen_grabber()->capture_screen();
  ASSERT_TRUE(shot) << shot.error();
  ASSERT_EQ(shot->width, 320u);
  ASSERT_EQ(shot->height, 200u);
  ASSERT_EQ(shot->rgb.size(), 320u * 200u * 3u);
  auto at = [&](int x, int y) {
    const auto* p = &shot->rgb[(std::size_t(y) * 320 + x) * 3];
    return (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
  };
  struct Probe {
    int x, y;
    unsigned rgb;
  } probes[] = {
      {0, 0, 0x102030},     {319, 199, 0x102030}, {10, 20, 0xff0000},   {59, 59, 0xff0000},   {60, 60, 0x102030},
      {200, 100, 0x00ff00}, {239, 159, 0x00ff00}, {240, 100, 0x0000ff}, {279, 159, 0x0000ff},
  };
  for (const auto& p : probes) EXPECT_EQ(at(p.x, p.y), p.rgb) << p.x << "," << p.y;
}

TEST_F(X11Screen, WindowUnderThePointerFollowsTheStackingList) {
  const Window lower = map_window(20, 20, 100, 80);
  const Window upper = map_window(60, 40, 100, 80);  // on top in the server's own order
  auto grabber = make_x11_screen_grabber();
  struct Case {
    const char* what;
    std::vector<Window> stacking;  // empty: no window manager list
    int px, py;
    std::optional<HoverRect> want;
  } cases[] = {
      {"no list: the server's order", {}, 80, 50, HoverRect{60, 40, 100, 80}},
      {"the list puts the first window on top", {upper, lower}, 80, 50, HoverRect{20, 20, 100, 80}},
      {"only one window there", {upper, lower}, 140, 110, HoverRect{60, 40, 100, 80}},
      {"nothing under the pointer", {upper, lower}, 300, 190, std::nullopt},
  };
  const Atom list = XInternAtom(d_, "_NET_CLIENT_LIST_STACKING", False);
  for (const auto& c : cases) {
    if (c.stacking.empty()) {
      XDeleteProperty(d_, DefaultRootWindow(d_), list);
    } else {
      std::vector<unsigned long> ids(c.stacking.begin(), c.stacking.end());
      XChangeProperty(d_, DefaultRootWindow(d_), list, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(ids.data()), int(ids.size()));
    }
    point_at(c.px, c.py);
    EXPECT_EQ(grabber->window_under_pointer(), c.want) << c.what;
  }
}

TEST_F(X11Screen, HotkeyPressedWithXdotoolStartsUnlessRecording) {
  if (!test_support::find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  std::atomic<int> presses{0};
  auto hotkey = start_x11_hotkey("Ctrl+Shift+S", true, [&] { ++presses; });
  ASSERT_TRUE(xdotool("ctrl+shift+s"));
  ASSERT_TRUE(test_support::wait_for([&] { return presses.load() == 1; }, 10s));

  // Other keys, and the key without its modifiers, are not the hotkey.
  // While recording the hotkey is ignored; events arrive in order, so the
  // press after recording ends is the only one counted.
  hotkey->set_recording(true);
  ASSERT_TRUE(xdotool("ctrl+shift+s"));
  ASSERT_TRUE(xdotool("s"));
  hotkey->set_recording(false);
  ASSERT_TRUE(xdotool("ctrl+shift+s"));
  ASSERT_TRUE(test_support::wait_for([&] { return presses.load() >= 2; }, 10s));

  // A new combination replaces the old one; off releases it.
  ASSERT_TRUE(hotkey->set_hotkey("F7"));
  ASSERT_TRUE(xdotool("ctrl+shift+s"));
  ASSERT_TRUE(xdotool("F7"));
  ASSERT_TRUE(test_support::wait_for([&] { return presses.load() >= 3; }, 10s));
  hotkey->set_enabled(false);
  ASSERT_TRUE(xdotool("F7"));
  hotkey->set_enabled(true);
  ASSERT_TRUE(xdotool("F7"));
  ASSERT_TRUE(test_support::wait_for([&] { return presses.load() >= 4; }, 10s));
  hotkey.reset();
  EXPECT_EQ(presses.load(), 4);
}

TEST_F(X11Screen, CombinationHeldByAnotherClientIsRefusedAndTheOldOneStays) {
  const KeyCode f8 = XKeysymToKeycode(d_, XStringToKeysym("F8"));
  XGrabKey(d_, f8, ControlMask, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync);
  XSync(d_, False);

  std::atomic<int> presses{0};
  auto hotkey = start_x11_hotkey("F3", true, [&] { ++presses; });
  struct Case {
    const char* text;
    std::string_view error;
  } cases[] = {
      {"Ctrl+F8", kHotkeyRegisterFailed},
      {"Ctrl+Alt+Shift+F8", kHotkeyTooManyKeys},
      {"Ctrl+NoSuchKey", kHotkeyInvalid},
  };
  for (const auto& c : cases) {
    auto r = hotkey->set_hotkey(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  if (!test_support::find_program("xdotool")) return;
  ASSERT_TRUE(xdotool("F3"));
  EXPECT_TRUE(test_support::wait_for([&] { return presses.load() == 1; }, 10s));
}

TEST(X11NoDisplay, CaptureSaysWhyAndTheHotkeyIsUnavailable) {
  ::unsetenv("DISPLAY");
  auto shot = make_x11_screen_grabber()->capture_screen();
  ASSERT_FALSE(shot);
  EXPECT_NE(shot.error().find("no X display"), std::string::npos) << shot.error();
  EXPECT_EQ(make_x11_screen_grabber()->window_under_pointer(), std::nullopt);
  auto hotkey = start_x11_hotkey("F3", true, [] {});
  EXPECT_FALSE(hotkey->ready());
  EXPECT_EQ(hotkey->unavailable_error(), kHotkeyRegisterFailed);
  auto r = hotkey->set_hotkey("F4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kHotkeyRegisterFailed);
}

}  // namespace
}  // namespace corvane::platform
