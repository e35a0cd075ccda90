// Capture against a real X server: a private Xvfb and a test window drawn with Xlib.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "capture/capture_thread.h"
#include "capture/screenshot.h"
#include "platform/x11/x11_screen.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// Last: Xlib defines macros (None, Status, Bool) that clash with C++ headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillon {
namespace {

// A top-level window with a title, drawn in solid rectangles.
class TestWindow {
 public:
  // The title goes into both WM_NAME and _NET_WM_NAME, the latter with its exact byte length, so
  // trailing blanks survive. There is no border, so the window's rectangle is exactly x, y, w, h.
  // XSync makes the window exist on the server before another connection looks for it.
  TestWindow(Display* d, const std::string& title, int x, int y, int w, int h) : d_(d) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x202020;
    w_ = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                       CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XStoreName(d, w_, title.c_str());
    XChangeProperty(d, w_, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XMapWindow(d, w_);
    XSync(d, False);
    gc_ = XCreateGC(d, w_, 0, nullptr);
  }
  ~TestWindow() {
    XFreeGC(d_, gc_);
    XDestroyWindow(d_, w_);
    XSync(d_, False);
  }
  // rgb is the pixel value 0xRRGGBB; a captured frame holds it as blue, green, red, so 0x1030F0
  // reads back as F0, 30, 10.
  void fill(int x, int y, int w, int h, unsigned long rgb) {
    XSetForeground(d_, gc_, rgb);
    XFillRectangle(d_, w_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(d_, False);
  }
  void move(int x, int y) {
    XMoveWindow(d_, w_, x, y);
    XSync(d_, False);
  }
  Window id() const { return w_; }

 private:
  Display* d_;
  Window w_;
  GC gc_;
};

// Tests draw over their own connection d while capture connects separately through access. That is
// why TestWindow's calls end in XSync: a request could otherwise still sit in the client's buffer
// when capture looks.
class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.ok());
    d = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(d, nullptr);
  }
  // Runs even when SetUp failed, hence the null check. The window goes first because its
  // destructor still uses d.
  void TearDown() override {
    window.reset();
    if (d != nullptr) XCloseDisplay(d);
  }

  // Polls until a frame comes or `tries` acquisitions of 16 ms found nothing.
  // Nothing when the acquisition failed.
  std::optional<FrameStatus> next(CaptureSession& s, CapturedFrame& f, int tries = 20) {
    // With the default 20 tries a still screen takes about 320 ms. An empty result, meaning
    // failure, stays distinct from Nothing, so a test that expects stillness cannot pass on a
    // failed capture.
    for (int i = 0; i < tries; ++i) {
      auto st = acquire_frame(s, f);
      if (!st) return std::nullopt;
      if (*st == FrameStatus::Frame) return *st;
    }
    return FrameStatus::Nothing;
  }

  testing::Xvfb xvfb{"1024x768x24"};
  Display* d = nullptr;
  std::unique_ptr<TestWindow> window;
  X11ScreenAccess access;
};

// Four bytes a pixel, the fourth left out. In a frame with a stride of 1600, pixel (10, 20) starts
// at 20 * 1600 + 40 = 32040. The caller keeps x and y inside the frame.
std::array<std::uint8_t, 3> bgr_at(const CapturedFrame& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = f.pixels.data() + std::size_t{y} * f.stride + std::size_t{x} * 4;
  return {p[0], p[1], p[2]};
}

class X11CaptureModes : public X11Capture, public ::testing::WithParamInterface<bool> {};

TEST_P(X11CaptureModes, FindsCropsAndFollowsTheGameWindow) {
  X11ScreenAccess grabs(GetParam());  // with MIT-SHM, and plain XGetImage
  // Its title starts with the game's, so a search by prefix could pick the wrong window.
  TestWindow other(d, "Fellowship launcher", 0, 0, 50, 50);
  window = std::make_unique<TestWindow>(d, "Fellowship", 200, 100, 400, 300);
  window->fill(10, 20, 151, 6, 0x1030F0);  // blue bar over columns 0..150 of a 200-wide region

  auto conn = grabs.connect().value();
  auto found = find_game_window(*conn);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, window->id());
  EXPECT_EQ(conn->window_rect(*found).value(), (ScreenRect{200, 100, 600, 400}));
  ASSERT_FALSE(conn->monitors().empty());
  EXPECT_EQ(conn->monitors()[0], (ScreenRect{0, 0, 1024, 768}));

  CaptureSession s;
  s.window = *found;
  auto dup = open_duplication(*conn, s.window);
  ASSERT_TRUE(dup.ok());
  s.duplication = std::move(dup).value();
  s.screen = std::move(conn);

  CapturedFrame f;
  ASSERT_EQ(next(s, f), FrameStatus::Frame);
  EXPECT_EQ(f.width, 400u);
  EXPECT_EQ(f.height, 300u);
  EXPECT_EQ(bgr_at(f, 10, 20), (std::array<std::uint8_t, 3>{0xF0, 0x30, 0x10}));
  EXPECT_EQ(bgr_at(f, 9, 20), (std::array<std::uint8_t, 3>{0x20, 0x20, 0x20}));
  // The last blue column has offset 150 in a region 200 wide: 150 * 100 / 200 = 75. The worker
  // test below agrees, where 61 filled columns of 100 give 60, not 61.
  EXPECT_EQ(bar_fill_percent(f, 10, 20, 200, 6), 75);

  // A static screen yields no frames.
  EXPECT_EQ(next(s, f, 5), FrameStatus::Nothing);

  // Drawing or moving the window brings a frame; the crop follows the window.
  window->move(700, 500);
  // The screen is 1024x768, so 1024 - 700 = 324 columns and 768 - 500 = 268 rows remain. Pixel
  // (10, 20) is counted from the window's corner and still shows the bar.
  ASSERT_EQ(next(s, f), FrameStatus::Frame);
  EXPECT_EQ(f.width, 324u);  // cut at the screen's right edge
  EXPECT_EQ(f.height, 268u);
  EXPECT_EQ(bgr_at(f, 10, 20), (std::array<std::uint8_t, 3>{0xF0, 0x30, 0x10}));

  window->fill(0, 0, 5, 5, 0xFF0000);
  ASSERT_EQ(next(s, f), FrameStatus::Frame);
  EXPECT_EQ(bgr_at(f, 0, 0), (std::array<std::uint8_t, 3>{0, 0, 0xFF}));
}

INSTANTIATE_TEST_SUITE_P(ShmAndPlainGrabs, X11CaptureModes, ::testing::Values(true, false));

// A frame presented whole over every read region is taken as soon as its
// damage arrives, without a step to see whether more of its burst follows.
TEST_F(X11Capture, WholeFramePresentIsTakenWithoutFollowingTheBurst) {
  auto conn = access.connect();
  ASSERT_TRUE(conn.ok());
  auto dup = (*conn)->duplicate_monitor(0);
  ASSERT_TRUE(dup.ok());
  DesktopDuplication& dupl = **dup;
  // Both regions lie inside the 200x200 square filled below, so a single fill damages them
  // completely.
  dupl.set_regions({{10, 10, 50, 50}, {100, 100, 140, 120}});
  const Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  auto best = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 10; ++i) {
    // Takes what is already pending, so that the wait below answers to this round's fill.
    ASSERT_TRUE(dupl.take().ok());
    dupl.release_frame();
    XFillRectangle(d, root, gc, 0, 0, 200, 200);
    XSync(d, False);
    const auto start = std::chrono::steady_clock::now();
    auto change = dupl.wait_for_change(std::chrono::milliseconds(500));
    EXPECT_TRUE(change && change->changed);
    // A busy machine can only make a round slower, so the fastest of ten counts: one round under 2
    // ms shows that no 2 ms sleep is built in.
    best = std::min(best, std::chrono::steady_clock::now() - start);
  }
  // A step of the burst alone sleeps 2 ms.
  EXPECT_LT(best, std::chrono::milliseconds(2));
  XFreeGC(d, gc);
}

TEST_F(X11Capture, TitleWithTwoTrailingBlanksIsPreferred) {
  TestWindow plain(d, "Fellowship", 0, 0, 50, 50);
  TestWindow blanks(d, "Fellowship  ", 100, 0, 50, 50);
  // Created last, so it lies on top of the other two: simply taking the topmost or newest window
  // would not give the title with two blanks.
  TestWindow near_miss(d, "fellowship ", 200, 0, 50, 50);
  auto conn = access.connect().value();
  EXPECT_EQ(find_game_window(*conn), blanks.id());
  EXPECT_FALSE(conn->find_window("Fellowship   ").has_value());
}

TEST_F(X11Capture, GoneWindowGivesAnErrorNotACrash) {
  auto conn = access.connect().value();
  // An id that no window here has. Xlib's default error handler ends the process on BadWindow, so
  // merely reaching the next line shows that the error was caught and turned into a result.
  auto r = conn->window_rect(0x7ffffff);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("BadWindow"), std::string::npos);
}

TEST_F(X11Capture, WorkerAnalysesTheRealScreen) {
  window = std::make_unique<TestWindow>(d, "Fellowship", 100, 100, 300, 200);
  window->fill(0, 50, 61, 4, 0x0000FF);
  auto calibration = std::make_shared<Locked<PixelConfig>>();
  {
    // The lock is released at the end of this block, before the worker is built with the same
    // calibration. Emptying the other regions leaves the health bar as the one reading set up
    // here.
    auto c = calibration->lock();
    c->slot_centers = {};
    c->resource_bar = c->cast_bar = Region{};
    c->hp_bar = Region{0, 50, 100, 4};
  }
  auto game_state = std::make_shared<RwLocked<GameState>>();
  RealClock clock;
  CaptureWorker worker(access, calibration, game_state, clock, CaptureOptions{});
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 20 && worker.analysis().frame_count == 0; ++i) worker.step();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(worker.phase(), CaptureWorker::Phase::Running);
  EXPECT_EQ(game_state->read()->player_health_pct, 60);
}

TEST_F(X11Capture, ScreenshotOfTheWindow) {
  // Columns 0 to 123 are on the 1024-wide screen, the other 76 are not. Unlike a captured frame,
  // which is cut at the edge, the picture keeps the full 200x100.
  window = std::make_unique<TestWindow>(d, "fellowship", 900, 10, 200, 100);  // past the right edge
  window->fill(0, 0, 10, 10, 0xFFFFFF);
  testing::TempDir tmp;
  PictureRequest r;
  r.name = "screenshot";
  ::testing::internal::CaptureStderr();
  PictureResult res = capture_window_picture(access, tmp.str(), r);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(res.ok) << res.text;
  auto img = decode_image_rgb(res.text);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 200u);
  EXPECT_EQ(img->height, 100u);
  EXPECT_GT(img->pixels[0], 200);                     // the white corner
  // Row 50, column 190 is past column 123. The window's own background is 0x20, or 32, so a value
  // under 20 does not come from it.
  EXPECT_LT(img->pixels[(50 * 200 + 190) * 3], 20);   // off the screen: black
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// The window's rectangle is kept between frames; moves of the window, of the
// frame a window manager put it in, and a new parent must all reach the crop.
TEST_F(X11Capture, CropFollowsMovesOfTheWindowAndOfItsFrame) {
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0x000000;
  const Window root = DefaultRootWindow(d);
  const Window frame = XCreateWindow(d, root, 100, 80, 420, 330, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &a);
  XMapWindow(d, frame);
  a.background_pixel = 0x202020;
  // At 10, 20 inside a frame at 100, 80, the game window starts at 110, 100 on the root. The title
  // is on it and not on the frame, so the search has to look below the top level.
  const Window game =
      XCreateWindow(d, frame, 10, 20, 400, 300, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
  XStoreName(d, game, "Fellowship");
  XMapWindow(d, game);
  GC gc = XCreateGC(d, game, 0, nullptr);
  XSetForeground(d, gc, 0xFF0000);
  XFillRectangle(d, game, gc, 0, 0, 4, 4);
  XSync(d, False);

  CaptureSession s;
  s.screen = access.connect().value();
  s.window = *find_game_window(*s.screen);
  ASSERT_EQ(s.window, game);
  s.set_duplication(open_duplication(*s.screen, s.window).value());
  const std::array<std::uint8_t, 3> red{0, 0, 0xFF};
  CapturedFrame f;
  ASSERT_EQ(next(s, f), FrameStatus::Frame);
  EXPECT_EQ(bgr_at(f, 0, 0), red);
  EXPECT_EQ(s.screen->window_rect(game).value(), (ScreenRect{110, 100, 510, 400}));

  struct Move {
    const char* what;
    std::function<void()> act;
    ScreenRect rect;
  };
  // The moves add up, each starting where the last one ended: the frame at 300, 200 puts the
  // window at 310, 220, and moving the window to 0, 0 inside it then gives 300, 200. After the new
  // parent, the old frame's position must no longer count.
  const std::vector<Move> moves = {
      {"the frame moves", [&] { XMoveWindow(d, frame, 300, 200); }, {310, 220, 710, 520}},
      {"the window moves in its frame", [&] { XMoveWindow(d, game, 0, 0); }, {300, 200, 700, 500}},
      {"the frame is resized and moved", [&] { XMoveResizeWindow(d, frame, 20, 30, 500, 400); }, {20, 30, 420, 330}},
      {"the window gets a new parent", [&] { XReparentWindow(d, game, root, 600, 400); }, {600, 400, 1000, 700}},
      {"the old frame moves, not the window", [&] { XMoveWindow(d, frame, 0, 0); }, {600, 400, 1000, 700}},
      {"the window moves on the root", [&] { XMoveWindow(d, game, 50, 60); }, {50, 60, 450, 360}},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    m.act();
    XFillRectangle(d, game, gc, 0, 0, 4, 4);  // a new parent maps it anew, without the old picture
    XSync(d, False);
    ASSERT_EQ(next(s, f), FrameStatus::Frame);
    EXPECT_EQ(s.screen->window_rect(game).value(), m.rect);
    // The red corner is just 4x4, so a crop left at the old place would show another colour.
    EXPECT_EQ(bgr_at(f, 0, 0), red);
    EXPECT_EQ(f.width, std::min<std::uint32_t>(400, static_cast<std::uint32_t>(1024 - m.rect.left)));
  }
  s = CaptureSession{};
  XFreeGC(d, gc);
  // The game window now belongs to the root, so destroying the frame would not take it along.
  XDestroyWindow(d, game);
  XDestroyWindow(d, frame);
  XSync(d, False);
}

TEST_F(X11Capture, SessionReplacedWhileHoldingADuplication) {
  window = std::make_unique<TestWindow>(d, "Fellowship", 0, 0, 64, 64);
  CaptureSession s;
  s.screen = access.connect().value();
  s.window = *find_game_window(*s.screen);
  s.duplication = open_duplication(*s.screen, s.window).value();
  s = CaptureSession{};  // the duplication must go before its connection
  // A fresh session holds no duplication, so the old one must be gone and not carried over.
  EXPECT_EQ(s.duplication, nullptr);
}

}  // namespace
}  // namespace quillon
