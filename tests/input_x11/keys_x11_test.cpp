#include "platform/x11/keys_x11.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/key_input.h"
#include "support/xvfb.h"

// Last: Xlib defines macros (None, Above, Below) that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quillon {
namespace {

struct KeysX11 : ::testing::Test {
  testing::Xvfb xvfb;
  void SetUp() override {
    if (!xvfb.ok()) GTEST_SKIP() << "Xvfb not available";
  }
};

// A mapped window with the keyboard focus that collects its key events.
struct FocusWindow {
  Display* d = XOpenDisplay(nullptr);
  Window w = 0;
  FocusWindow() {
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, w);
    for (XEvent e;;) {
      XNextEvent(d, &e);
      if (e.type == MapNotify) break;
    }
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~FocusWindow() { XCloseDisplay(d); }

  // Text of each key press until `n` presses arrived, with whether Shift was held.
  std::vector<std::pair<std::string, bool>> presses(std::size_t n) {
    std::vector<std::pair<std::string, bool>> out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      if (XPending(d) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != KeyPress) continue;
      char buf[8] = {};
      KeySym sym = 0;
      int len = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
      out.emplace_back(std::string(buf, static_cast<std::size_t>(len)), (e.xkey.state & ShiftMask) != 0);
    }
    return out;
  }
};

TEST(KeysymTable, CoversTheSettingsKeys) {
  EXPECT_EQ(keysyms_for_vk('4'), std::vector<unsigned long>{XK_4});
  EXPECT_EQ(keysyms_for_vk('Q'), std::vector<unsigned long>{XK_Q});
  EXPECT_EQ(keysyms_for_vk(0x7B), std::vector<unsigned long>{XK_F12});
  EXPECT_EQ(keysyms_for_vk(0x6B), std::vector<unsigned long>{XK_KP_Add});
  EXPECT_EQ(keysyms_for_vk(0x6D), std::vector<unsigned long>{XK_KP_Subtract});
  EXPECT_EQ(keysyms_for_vk(192), std::vector<unsigned long>{XK_grave});
  EXPECT_EQ(keysyms_for_vk(0x12), (std::vector<unsigned long>{XK_Alt_L, XK_Alt_R}));
  EXPECT_EQ(keysyms_for_vk(0xA0), std::vector<unsigned long>{XK_Shift_L});
  for (std::uint32_t vk : {0x09u, 0x0Du, 0x10u, 0x11u, 0x1Bu, 0x20u, 0xA1u, 0xA2u, 0xA3u, 0xA4u, 0xA5u}) {
    EXPECT_FALSE(keysyms_for_vk(vk).empty()) << vk;
  }
  EXPECT_TRUE(keysyms_for_vk(0xFF).empty());
}

TEST_F(KeysX11, FocusedWindowReceivesKeysInOrder) {
  FocusWindow win;
  auto sender = X11KeySender::open();
  ASSERT_TRUE(sender);
  RealSleeper sleeper;
  press_hotkey(*sender, sleeper, "4");
  press_hotkey(*sender, sleeper, "s-Q");
  auto got = win.presses(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::make_pair(std::string("4"), false));
  EXPECT_EQ(got[1].second, false);  // Shift itself, no text
  EXPECT_EQ(got[2], std::make_pair(std::string("Q"), true));
}

TEST_F(KeysX11, KeyboardStateSeesHeldKeysAndButtons) {
  auto sender = X11KeySender::open();
  auto state = X11KeyboardState::open();
  ASSERT_TRUE(sender && state);
  // The sender's events travel on another connection; the server may answer
  // this connection's keymap query before it has handled them.
  auto settles = [&](std::uint32_t vk, bool down) {
    for (int i = 0; i < 200 && state->is_down(vk) != down; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return state->is_down(vk) == down;
  };
  EXPECT_FALSE(state->is_down('A'));
  sender->send({'A', 0, false});
  sender->send({kVkLeftShift, kScanLeftShift, false});
  EXPECT_TRUE(settles(kVkLeftShift, true));
  EXPECT_TRUE(state->is_down('A'));
  EXPECT_TRUE(state->is_down(0x10));  // either Shift
  EXPECT_TRUE(state->is_down(0xA0));
  EXPECT_FALSE(state->is_down(0xA1));
  sender->send({'A', 0, true});
  sender->send({kVkLeftShift, kScanLeftShift, true});
  EXPECT_TRUE(settles(kVkLeftShift, false));
  EXPECT_FALSE(state->is_down('A'));
  EXPECT_FALSE(state->is_down(0x10));

  Display* d = XOpenDisplay(nullptr);
  EXPECT_FALSE(state->is_down(0x05));
  XTestFakeButtonEvent(d, 8, True, CurrentTime);
  XSync(d, False);
  EXPECT_TRUE(state->is_down(0x05));
  EXPECT_FALSE(state->is_down(0x06));
  XTestFakeButtonEvent(d, 8, False, CurrentTime);
  XSync(d, False);
  EXPECT_FALSE(state->is_down(0x05));
  XCloseDisplay(d);
}

}  // namespace
}  // namespace quillon
