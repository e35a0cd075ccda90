// The calibration overlay on a real X server: each test starts its own Xvfb,
// puts a window titled "Fellowship" on it and draws on the overlay with XTest.
#include "platform/x11/overlay_x11.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stb/stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "capture/overlay_commands.h"
#include "common/dispatcher.h"
#include "platform/x11/x11_screen.h"
#include "platform/virtual_shell.h"
#include "state/app_state.h"
#include "capture/overlay_runs.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// Last: Xlib defines macros (None, Status, Bool) that clash with C++ headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quillon {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class OverlayX11 : public ::testing::Test {
 protected:
  // The game window: 1100 x 1000 at (100, 50), mid grey.
  static constexpr int kLeft = 100, kTop = 50;

  void SetUp() override {
    ASSERT_TRUE(xvfb.ok());
    d = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(d, nullptr);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x808080;
    game = XCreateWindow(d, DefaultRootWindow(d), kLeft, kTop, 1100, 1000, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XStoreName(d, game, "Fellowship");
    XMapWindow(d, game);
    XSync(d, False);

    (void)shell.create_window(WindowSpec{"main", "index.html", "Quillon"});
    state.shell = &shell;
    state.overlay = &overlay;
    state.screen = &screen;
    state.data_dir = tmp.str();
    register_overlay_commands(dispatcher);
    ::testing::internal::CaptureStderr();
    capturing = true;
  }
  void TearDown() override {
    take_log();
    if (d != nullptr) XCloseDisplay(d);
  }
  // What the runs logged so far, once they have ended.
  const std::string& take_log() {
    state.overlay_runs->wait_idle();
    if (capturing) log = ::testing::internal::GetCapturedStderr();
    capturing = false;
    return log;
  }

  void start(const std::string& element) {
    ASSERT_TRUE(dispatcher.invoke("start_click_calibration", Json{{"element", element}}, state).ok);
  }
  // Whether someone else holds the pointer; a grab of ours that succeeds is let go at once.
  bool pointer_taken() {
    const int r = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0,
                               CurrentTime);
    if (r == GrabSuccess) XUngrabPointer(d, CurrentTime);
    XSync(d, False);
    return r == AlreadyGrabbed;
  }
  // The overlay is up once it holds the pointer.
  void wait_shown() { ASSERT_TRUE(wait_until([&] { return pointer_taken(); })); }

  void move(int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(20ms);  // a few passes of the overlay's loop
  }
  void button(bool down) {
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(20ms);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
    XSync(d, False);
  }
  // Shows the overlay for `element`, drags across it and waits for the run's end.
  void calibrate(const std::string& element, int x0, int y0, int x1, int y1) {
    start(element);
    wait_shown();
    move(x0, y0);
    button(true);
    move((x0 + x1) / 2, (y0 + y1) / 2);
    move(x1, y1);
    button(false);
    state.overlay_runs->wait_idle();
  }
  Json poll() { return dispatcher.invoke("check_cal_done", Json::object(), state).value; }
  std::vector<std::pair<std::string, Json>> events() { return shell.events(); }
  std::vector<std::string> scripts() { return shell.window("main")->scripts; }
  int calibration_windows() {
    X11ScreenAccess probe;
    auto conn = probe.connect().value();
    return conn->find_window("Calibration").has_value() ? 1 : 0;
  }

  testing::Xvfb xvfb{"1920x1080x24"};
  Display* d = nullptr;
  Window game = 0;
  X11Overlay overlay;
  X11ScreenAccess screen;
  VirtualWebShell shell;
  testing::TempDir tmp;
  AppState state;
  Dispatcher dispatcher;
  std::string log;
  bool capturing = false;
};

TEST_F(OverlayX11, ADragIsStoredAndSavedEitherWay) {
  // Forward, then from bottom-right to top-left: the same region.
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    std::filesystem::remove(tmp.file("calibration.json"));
    state.calibration->lock()->hp_bar = {};
    if (reverse) {
      calibrate("hp_bar", 600, 262, 300, 250);
    } else {
      calibrate("hp_bar", 300, 250, 600, 262);
    }
    EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", true}}));
    EXPECT_EQ(state.calibration->lock()->hp_bar, (Region{200, 200, 300, 12}));
    auto saved = parse_calibration(tmp.read("calibration.json"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->hp_bar, (Region{200, 200, 300, 12}));
    // The overlay is gone and has let go of the pointer.
    EXPECT_EQ(calibration_windows(), 0);
    EXPECT_FALSE(pointer_taken());
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(scripts(), (std::vector<std::string>(2, "onCalibrationDone({ok:true,element:'hp_bar'})")));
}

TEST_F(OverlayX11, BoxesAtTheEdgeOfTheLimits) {
  struct Case {
    const char* name;
    int x0, y0, x1, y1;
    std::optional<Region> stored;
  };
  const std::vector<Case> cases = {
      {"starts left of the game window", 40, 300, 340, 320, Region{0, 250, 300, 20}},
      {"10 x 9", 400, 400, 410, 409, std::nullopt},
      {"10 x 10", 400, 400, 410, 410, Region{300, 350, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.calibration->lock()->enemy_hp_bar = {};
    std::filesystem::remove(tmp.file("calibration.json"));
    calibrate("enemy_hp_bar", c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", c.stored.has_value()}}));
    EXPECT_EQ(state.calibration->lock()->enemy_hp_bar, c.stored.value_or(Region{}));
    EXPECT_EQ(tmp.exists("calibration.json"), c.stored.has_value());
  }
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].first, "calibration-done");
  EXPECT_EQ(events()[0].second, (Json{{"element", "enemy_hp_bar"}, {"ok", false}, {"error", "Too small"}}));
}

TEST_F(OverlayX11, ActionBarGridThenGoldRingNextToSlot3) {
  // 800 x 100 at (100, 900) in the game window.
  calibrate("action_bar", kLeft + 100, kTop + 900, kLeft + 900, kTop + 1000);
  {
    auto c = state.calibration->lock();
    for (std::uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(c->slot_centers[i], (SlotCenter{150 + 100 * i, 925}));
      EXPECT_EQ(c->slot_centers[8 + i], (SlotCenter{150 + 100 * i, 975}));
    }
  }
  // A 60 x 60 ring centred 40 pixels right of slot 3 at (450, 925).
  calibrate("gold_ring", kLeft + 460, kTop + 895, kLeft + 520, kTop + 955);
  EXPECT_EQ(state.calibration->lock()->gold_ring, (GoldRing{40, 0, 60, 60}));
  EXPECT_EQ(parse_calibration(tmp.read("calibration.json"))->gold_ring, (GoldRing{40, 0, 60, 60}));
  EXPECT_NE(take_log().find("[calibrate] gold_ring offset=(40,0) size=(60,60) from slot=3\n"), std::string::npos) << log;
}

TEST_F(OverlayX11, EscapeBeforeADragLeavesEverythingAsItWas) {
  start("hp_bar");
  wait_shown();
  key(XK_Escape, true);
  key(XK_Escape, false);
  state.overlay_runs->wait_idle();
  EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", false}}));
  EXPECT_EQ(state.calibration->lock()->hp_bar, kDefaultHpBar);
  EXPECT_FALSE(tmp.exists("calibration.json"));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(scripts().empty());
  EXPECT_FALSE(pointer_taken());
}

TEST_F(OverlayX11, NoReleaseBeforeTheDeadlineIsATimeout) {
  state.overlay_runs->set_time_limit(1s);
  const auto began = std::chrono::steady_clock::now();
  start("cast_bar");
  wait_shown();
  move(300, 300);
  button(true);
  move(400, 400);  // dragging, never released
  ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_EQ(events()[0].second, (Json{{"element", "cast_bar"}, {"ok", false}, {"error", "Timeout"}}));
  state.overlay_runs->wait_idle();
  button(false);
  EXPECT_EQ(poll()["ok"], false);
  EXPECT_EQ(state.calibration->lock()->cast_bar, kDefaultCastBar);
  EXPECT_EQ(calibration_windows(), 0);
}

TEST_F(OverlayX11, APollRacingTheReleaseNeverSeesDoneWithoutOk) {
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> stop{false}, torn{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
      while (!stop) {
        const OverlayRuns::Outcome o = state.overlay_runs->outcome();
        if (o.done && !o.ok) torn = true;
        ++polls;
      }
    });
    calibrate("resource_bar", 300, 300, 700, 310);
    stop = true;
    poller.join();
    EXPECT_FALSE(torn);
    EXPECT_GT(polls.load(), 0);
    EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", true}}));
  }
}

// The counting connection asks about windows that may be gone by the time it
// asks; those errors are expected, any other connection's go on as before.
Display* g_counting_display = nullptr;
XErrorHandler g_handler_before_counting = nullptr;

int ignore_counting_errors(Display* d, XErrorEvent* e) {
  if (d == g_counting_display) return 0;
  return g_handler_before_counting != nullptr ? g_handler_before_counting(d, e) : 0;
}

TEST_F(OverlayX11, ASecondStartClosesTheFirstOverlay) {
  Display* p = XOpenDisplay(nullptr);
  ASSERT_NE(p, nullptr);
  g_counting_display = p;
  g_handler_before_counting = XSetErrorHandler(ignore_counting_errors);
  start("hp_bar");
  wait_shown();
  start("cast_bar");
  // Never two overlays: the first goes down before the second comes up.
  std::atomic<bool> stop{false};
  int most = 0;
  std::thread counter([&] {
    while (!stop) {
      Window root_return, parent;
      Window* children = nullptr;
      unsigned n = 0;
      int count = 0;
      XQueryTree(p, DefaultRootWindow(p), &root_return, &parent, &children, &n);
      for (unsigned i = 0; i < n; ++i) {
        char* name = nullptr;
        XWindowAttributes wa;
        if (XGetWindowAttributes(p, children[i], &wa) && wa.map_state == IsViewable && XFetchName(p, children[i], &name) &&
            name != nullptr) {
          if (std::string(name) == "Calibration") ++count;
          XFree(name);
        }
      }
      if (children != nullptr) XFree(children);
      most = std::max(most, count);
      std::this_thread::sleep_for(2ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  wait_shown();
  move(300, 250);
  button(true);
  move(500, 270);
  button(false);
  state.overlay_runs->wait_idle();
  stop = true;
  counter.join();
  XSync(p, False);
  g_counting_display = nullptr;
  XCloseDisplay(p);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", true}}));
  EXPECT_EQ(state.calibration->lock()->cast_bar, (Region{200, 200, 200, 20}));
  EXPECT_EQ(state.calibration->lock()->hp_bar, kDefaultHpBar);
  EXPECT_TRUE(events().empty());
}

// Red, green and blue of a root pixel.
struct Rgb {
  int r, g, b;
};
Rgb pixel(XImage* img, int x, int y) {
  const unsigned long p = XGetPixel(img, x, y);
  return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

// A compositing manager on the test's display for as long as it lives.
class Compositor {
 public:
  Compositor() {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("xcompmgr", "xcompmgr", nullptr);
      _exit(127);
    }
  }
  ~Compositor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

 private:
  pid_t pid_ = -1;
};

class OverlayX11Looks : public OverlayX11, public ::testing::WithParamInterface<bool> {};

// The same picture either way: translucent through the compositor, or the
// darkened snapshot without one.
TEST_P(OverlayX11Looks, MidDragScreenshotShowsTheGuide) {
  std::unique_ptr<Compositor> compositor;
  if (GetParam()) {
    compositor = std::make_unique<Compositor>();
    const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
    if (!wait_until([&] { return XGetSelectionOwner(d, selection) != 0; })) GTEST_SKIP() << "xcompmgr not available";
  }
  start("action_bar");
  wait_shown();
  // The action-bar example: 800 x 100 from (200, 950) on the screen.
  move(200, 950);
  button(true);
  move(600, 1000);
  move(1000, 1050);
  // The game draws a white square under the overlay: seen through a
  // translucent window, hidden behind a snapshot.
  GC gc = XCreateGC(d, game, 0, nullptr);
  XSetForeground(d, gc, 0xFFFFFF);
  XFillRectangle(d, game, gc, 50, 450, 100, 100);
  XFreeGC(d, gc);
  XSync(d, False);
  std::this_thread::sleep_for(300ms);
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);

  std::vector<std::uint8_t> rgb(1920u * 1080u * 3u);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      const Rgb p = pixel(img, x, y);
      std::uint8_t* q = &rgb[(static_cast<std::size_t>(y) * 1920 + static_cast<std::size_t>(x)) * 3];
      q[0] = static_cast<std::uint8_t>(p.r);
      q[1] = static_cast<std::uint8_t>(p.g);
      q[2] = static_cast<std::uint8_t>(p.b);
    }
  }
  std::filesystem::create_directories(QUILLON_ARTIFACT_DIR);
  const std::string shot =
      std::string(QUILLON_ARTIFACT_DIR) + (GetParam() ? "/overlay-mid-drag-composited.png" : "/overlay-mid-drag.png");
  EXPECT_NE(stbi_write_png(shot.c_str(), 1920, 1080, 3, rgb.data(), 1920 * 3), 0);

  // The game's grey 128 under the veil reads 67; white at alpha 120 over it, 187
  // (and 120 over the black screen below the game window).
  const auto lit = [&](int x, int y) { return pixel(img, x, y).g > 110; };
  const auto dim = [&](int x, int y) {
    const Rgb p = pixel(img, x, y);
    return p.r > 55 && p.r < 80 && p.g > 55 && p.g < 80;
  };
  EXPECT_TRUE(dim(150, 300));  // game window, away from the guide
  if (GetParam()) {
    EXPECT_NEAR(pixel(img, 200, 550).g, 135, 3);  // white under the veil
  } else {
    EXPECT_TRUE(dim(200, 550));
  }
  EXPECT_TRUE(dim(250, 1020));  // inside a cell
  for (int k = 0; k <= 8; ++k) EXPECT_TRUE(lit(200 + 100 * k, 970)) << "column line " << k;
  for (int r = 0; r <= 2; ++r) EXPECT_TRUE(lit(230, 950 + 50 * r)) << "row line " << r;
  // The corner-marker circle of slot 0 (centre (250, 975)): ring lit, middle dim.
  EXPECT_TRUE(lit(260, 959) || lit(261, 959));
  EXPECT_TRUE(lit(266, 953) || lit(266, 954));
  EXPECT_TRUE(dim(266, 959));
  // ... and of slot 15 (centre (950, 1025)).
  EXPECT_TRUE(lit(966, 1003) || lit(966, 1004));
  EXPECT_TRUE(dim(966, 1009));
  XDestroyImage(img);

  key(XK_Escape, true);
  key(XK_Escape, false);
  button(false);
  state.overlay_runs->wait_idle();
  EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", false}}));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutCompositor, OverlayX11Looks, ::testing::Values(false, true));

TEST(OverlayX11Open, WithoutADisplay) {
  const char* saved = std::getenv("DISPLAY");
  const std::string before = saved != nullptr ? saved : "";
  X11Overlay overlay;
  unsetenv("DISPLAY");
  auto none = overlay.open();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.message(), "Window failed");
  setenv("DISPLAY", ":998", 1);  // nothing listens there
  auto unreachable = overlay.open();
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.message(), "GetModuleHandle failed");
  if (saved != nullptr) {
    setenv("DISPLAY", before.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace quillon
