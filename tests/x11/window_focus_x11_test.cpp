// Where a key typed now would go, and which of this program's windows lie over
// the game, asked of a real X server: windows made here stand for the game,
// another program's window, and one of Quillon's own.
// gtest goes first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "capture/screenshot.h"
#include "platform/x11/x11_screen.h"
#include "support/xvfb.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Focus = ScreenConnection::KeyFocus;

bool eventually(const std::function<bool()>& ok) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ok();
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    auto c = X11ScreenAccess().connect();
    ASSERT_TRUE(c);
    screen_ = std::move(c).value();
  }
  void TearDown() override {
    screen_.reset();
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Window make(int x, int y, int w, int h, const char* title, bool ours) {
    Window win = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, 0, 0);
    XStoreName(d_, win, title);
    if (ours) {
      const unsigned long pid = static_cast<unsigned long>(getpid());
      XChangeProperty(d_, win, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XMapWindow(d_, win);
    XSync(d_, False);
    return win;
  }
  void focus(Window w) {
    XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  Focus focus_of(Window game) { return screen_->key_focus(static_cast<WindowHandle>(game)); }
  std::vector<ScreenRect> over(Window game) { return screen_->own_windows_above(static_cast<WindowHandle>(game)); }

  testing::Xvfb xvfb_{"1280x800x24"};
  Display* d_ = nullptr;
  std::unique_ptr<ScreenConnection> screen_;
};

TEST_F(Windows, KeysGoToTheGameOnlyWhileItOrAWindowInsideItHasTheFocus) {
  const Window game = make(0, 0, 800, 600, "Fellowship", false);
  const Window chat = make(850, 0, 300, 300, "Chat", false);
  const Window inner = XCreateSimpleWindow(d_, game, 10, 10, 50, 50, 0, 0, 0);
  XMapWindow(d_, inner);
  XSync(d_, False);
  ASSERT_EQ(find_game_window(*screen_), static_cast<WindowHandle>(game));

  focus(game);
  EXPECT_EQ(focus_of(game), Focus::Inside);
  focus(chat);
  EXPECT_EQ(focus_of(game), Focus::Elsewhere);
  focus(inner);
  EXPECT_EQ(focus_of(game), Focus::Inside);
  XSetInputFocus(d_, None, RevertToNone, CurrentTime);
  XSync(d_, False);
  EXPECT_EQ(focus_of(game), Focus::Elsewhere);

  // With no window manager the focus may follow the pointer.
  XSetInputFocus(d_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, 400, 300);
  XSync(d_, False);
  EXPECT_TRUE(eventually([&] { return focus_of(game) == Focus::Inside; }));
  XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, 1000, 100);
  XSync(d_, False);
  EXPECT_TRUE(eventually([&] { return focus_of(game) == Focus::Elsewhere; }));

  // The game closed: its handle names nothing, and nobody is told it is focused.
  XDestroyWindow(d_, game);
  XSync(d_, False);
  EXPECT_NE(focus_of(game), Focus::Inside);
}

TEST_F(Windows, OnlyOurOwnShownWindowsAboveTheGameCount) {
  const Window game = make(0, 0, 800, 600, "Fellowship", false);
  const Window stranger = make(100, 100, 200, 200, "Another program", false);
  (void)stranger;
  EXPECT_TRUE(over(game).empty());

  const Window mini = make(500, 400, 240, 120, "Quillon Mini", true);
  std::vector<ScreenRect> rects = over(game);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0], (ScreenRect{500, 400, 740, 520}));

  // Below the game it hides nothing.
  XLowerWindow(d_, mini);
  XSync(d_, False);
  EXPECT_TRUE(over(game).empty());
  XRaiseWindow(d_, mini);
  XSync(d_, False);
  EXPECT_EQ(over(game).size(), 1u);
  // Nor while it is not shown.
  XUnmapWindow(d_, mini);
  XSync(d_, False);
  EXPECT_TRUE(over(game).empty());

  // A window manager's frame around our window: the frame's rectangle counts.
  const Window frame = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 50, 50, 300, 220, 0, 0, 0);
  const Window client = XCreateSimpleWindow(d_, frame, 0, 20, 300, 200, 0, 0, 0);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(d_, client, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(d_, client);
  XMapWindow(d_, frame);
  XSync(d_, False);
  rects = over(game);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0], (ScreenRect{50, 50, 350, 270}));
}

}  // namespace
}  // namespace quillon
