// What watching the game's window costs on a private Xvfb with a desktop of
// other windows: one look of the game watch (window, focus, this program's
// windows over it), and the look the key sender takes before each key.
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <time.h>

#include <memory>

#include "../tests/support/xvfb.h"
#include "capture/game_watch.h"
#include "platform/x11/x11_screen.h"

namespace {

using namespace quillon;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Desktop {
  quillon::testing::Xvfb xvfb{"1920x1080x24"};
  Display* d = nullptr;
  std::shared_ptr<X11ScreenAccess> access = std::make_shared<X11ScreenAccess>();
  std::shared_ptr<Locked<PixelConfig>> calibration = std::make_shared<Locked<PixelConfig>>();
  std::shared_ptr<Locked<GameWindowView>> view = std::make_shared<Locked<GameWindowView>>();
  std::shared_ptr<InputSwitch> input = std::make_shared<InputSwitch>();

  bool open() {
    if (!xvfb.ok()) return false;
    d = XOpenDisplay(xvfb.display().c_str());
    if (d == nullptr) return false;
    // Other programs' windows below and above the game, and one of ours over it.
    for (int i = 0; i < 20; ++i) make(i * 40, i * 20, 300, 200, "Other", false);
    const Window game = make(0, 0, 1600, 900, "Fellowship", false);
    for (int i = 0; i < 5; ++i) make(1000 + i * 10, 100, 200, 200, "Other above", false);
    make(1650, 100, 240, 160, "Quillon Mini", true);
    XSetInputFocus(d, game, RevertToParent, CurrentTime);
    XSync(d, False);
    input->store(true);
    return true;
  }
  Window make(int x, int y, int w, int h, const char* title, bool ours) {
    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                     0, 0, 0);
    XStoreName(d, win, title);
    if (ours) {
      const unsigned long pid = static_cast<unsigned long>(getpid());
      XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XMapWindow(d, win);
    return win;
  }
  ~Desktop() {
    if (d != nullptr) XCloseDisplay(d);
  }
};

void BM_GameWatchLook(benchmark::State& state) {
  Desktop desk;
  if (!desk.open()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  desk.input->store(state.range(0) != 0);
  GameWatch watch(*desk.access, desk.calibration, desk.view, desk.input);
  watch.step();
  const double cpu0 = cpu_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(watch.step());
  const double cpu = (cpu_seconds() - cpu0) / static_cast<double>(state.iterations());
  if (desk.view->lock()->presence != GameWindowView::Presence::Focused) state.SkipWithError("the game was not seen");
  // This process's share of one core at the watch's pace (the display server's work comes on top).
  const double looks_per_s = state.range(0) != 0 ? 10.0 : 2.0;
  state.counters["cpu_pct_of_a_core"] = cpu * looks_per_s * 100.0;
}
// 1: the rotation runs (a look every 100 ms, windows over the game every fourth); 0: it does not (every 500 ms).
BENCHMARK(BM_GameWatchLook)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FocusBeforeAKey(benchmark::State& state) {
  Desktop desk;
  if (!desk.open()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  GameWatch watch(*desk.access, desk.calibration, desk.view, desk.input);
  watch.step();
  LiveFocusProbe probe(desk.access, desk.view);
  for (auto _ : state) benchmark::DoNotOptimize(probe.presence_now());
}
BENCHMARK(BM_FocusBeforeAKey)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
