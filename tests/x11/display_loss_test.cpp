// The X server going away under running workers: the capture worker and the
// headless program stay up and find the game again on a new server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture/capture_thread.h"
#include "platform/x11/x11_screen.h"
#include "support/eventually.h"
#include "support/xvfb.h"

// Last: Xlib defines macros (None, Status, Bool) that clash with C++ headers.
#include <X11/Xlib.h>

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A "Fellowship" window whose health bar (row 50, 100 pixels) is blue up to
// `filled`. Its connection is closed before the server is stopped, so the
// test itself never meets a broken connection.
class Game {
 public:
  Game(const std::string& display, int x, int filled) : d_(XOpenDisplay(display.c_str())) {
    if (d_ == nullptr) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x202020;
    Window w = XCreateWindow(d_, DefaultRootWindow(d_), x, 100, 300, 200, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XStoreName(d_, w, "Fellowship");
    XMapWindow(d_, w);
    XSync(d_, False);
    GC gc = XCreateGC(d_, w, 0, nullptr);
    XSetForeground(d_, gc, 0x0000FF);
    XFillRectangle(d_, w, gc, 0, 50, static_cast<unsigned>(filled), 4);
    XFreeGC(d_, gc);
    XSync(d_, False);
  }
  ~Game() { close(); }
  bool ok() const { return d_ != nullptr; }
  void close() {
    if (d_ != nullptr) XCloseDisplay(d_);
    d_ = nullptr;
  }

 private:
  Display* d_;
};

// The capture thread's loop, on a thread the test can stop.
class RunningWorker {
 public:
  RunningWorker(ScreenAccess& access, std::shared_ptr<Locked<PixelConfig>> calibration,
                std::shared_ptr<RwLocked<GameState>> game_state)
      : worker_(access, std::move(calibration), std::move(game_state), clock_, CaptureOptions{}),
        thread_([this] {
          while (!stop_) {
            const auto pause = worker_.step();
            phase_ = worker_.phase();
            std::this_thread::sleep_for(pause);
          }
        }) {}
  ~RunningWorker() {
    stop_ = true;
    thread_.join();
  }
  CaptureWorker::Phase phase() const { return phase_; }

 private:
  RealClock clock_;
  CaptureWorker worker_;
  std::atomic<bool> stop_{false};
  std::atomic<CaptureWorker::Phase> phase_{CaptureWorker::Phase::Starting};
  std::thread thread_;
};

TEST(DisplayLoss, CaptureWorkerSurvivesAndFindsTheGameOnTheNextServer) {
  testing::Xvfb xvfb{"1024x768x24", true};
  ASSERT_TRUE(xvfb.ok());
  auto calibration = std::make_shared<Locked<PixelConfig>>();
  {
    auto c = calibration->lock();
    c->slot_centers = {};
    c->resource_bar = c->cast_bar = Region{};
    c->hp_bar = Region{0, 50, 100, 4};
  }
  auto game_state = std::make_shared<RwLocked<GameState>>();
  auto health = [&] { return game_state->read()->player_health_pct; };
  X11ScreenAccess access;

  ::testing::internal::CaptureStderr();
  std::string log;
  {
    auto game = std::make_unique<Game>(xvfb.display(), 100, 61);
    ASSERT_TRUE(game->ok());
    RunningWorker worker(access, calibration, game_state);
    EXPECT_TRUE(eventually([&] { return health() == 60; }, 10s));

    game->close();
    xvfb.stop();
    EXPECT_TRUE(eventually([&] { return worker.phase() == CaptureWorker::Phase::Starting; }, 10s));
    std::this_thread::sleep_for(2500ms);  // at least one attempt finds no server

    ASSERT_TRUE(xvfb.restart());
    game = std::make_unique<Game>(xvfb.display(), 400, 31);
    ASSERT_TRUE(game->ok());
    EXPECT_TRUE(eventually([&] { return health() == 30; }, 15s));
    EXPECT_EQ(worker.phase(), CaptureWorker::Phase::Running);
  }
  log = ::testing::internal::GetCapturedStderr();

  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[capture] Display lost, retrying in 2s\n"), 1u) << log;
  EXPECT_GE(count("[capture] Init failed: cannot open X display"), 1u) << log;
  EXPECT_EQ(count("[capture] Game window found\n"), 2u) << log;
}

}  // namespace
}  // namespace quillon
