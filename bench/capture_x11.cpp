// X11 acquisition of a 1920 x 1080 window under a private Xvfb: time per changed
// frame, and CPU used while the screen stands still.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>

#include "../tests/support/xvfb.h"
#include "capture/capture_thread.h"
#include "capture/screenshot.h"
#include "platform/x11/x11_screen.h"

#include <X11/Xlib.h>

namespace {

using namespace quillon;

// Covers all threads of this process but not the X server, which is a process of its own.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// False for an error as well as for a call that brought no new frame.
bool got_frame(const Result<FrameStatus>& r) { return r && *r == FrameStatus::Frame; }

// Members are destroyed in reverse order, so the session goes before the access it came from, and
// the X server, declared first, goes last.
struct Scene {
  quillon::testing::Xvfb xvfb{"1920x1080x24"};
  Display* d = nullptr;
  Window w = 0;
  GC gc{};
  X11ScreenAccess access;
  CaptureSession session;

  // Sets up the window first and the capture session second, since the search needs a window to
  // find. It stops at the first failure; the destructor copes with a partly opened scene.
  bool open() {
    if (!xvfb.ok()) return false;
    d = XOpenDisplay(xvfb.display().c_str());
    if (d == nullptr) return false;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect, &a);
    XStoreName(d, w, "Fellowship");
    XMapWindow(d, w);
    gc = XCreateGC(d, w, 0, nullptr);
    // Xlib buffers requests. Without the sync, the capture's own connection could search before
    // the server has created the window.
    XSync(d, False);
    auto conn = access.connect();
    if (!conn.ok()) return false;
    session.screen = std::move(conn).value();
    auto found = find_game_window(*session.screen);
    if (!found) return false;
    session.window = *found;
    auto dup = open_duplication(*session.screen, session.window);
    if (!dup.ok()) return false;
    session.duplication = std::move(dup).value();
    return true;
  }
  ~Scene() {
    // Releases the capture while the display connection and the server still exist.
    session = CaptureSession{};
    if (d != nullptr) XCloseDisplay(d);
  }
};

void BM_X11AcquireChangedFrame(benchmark::State& st) {
  Scene s;
  if (!s.open()) {
    st.SkipWithError("no Xvfb");
    return;
  }
  CapturedFrame f;
  unsigned long colour = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : st) {
    // A new colour each time, so the fill really changes pixels.
    XSetForeground(s.d, s.gc, ++colour);
    XFillRectangle(s.d, s.w, s.gc, 0, 0, 8, 8);
    XSync(s.d, False);
    // Polls until the change arrives, so an iteration covers drawing, waiting and copying.
    while (!got_frame(acquire_frame(s.session, f))) {
    }
  }
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  st.counters["ms_per_frame"] = wall / static_cast<double>(st.iterations());
}
BENCHMARK(BM_X11AcquireChangedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// One second of the capture loop's idle rhythm (16 ms wait, 2 ms pause) on a still screen.
void BM_X11StaticScreenCpu(benchmark::State& st) {
  Scene s;
  if (!s.open()) {
    st.SkipWithError("no Xvfb");
    return;
  }
  CapturedFrame f;
  // Takes the frames left over from the window's appearance, so that the "frames" counter starts
  // from a still screen.
  while (got_frame(acquire_frame(s.session, f))) {
  }
  double cpu = 0, wall = 0;
  std::uint64_t frames = 0;
  for (auto _ : st) {
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    // The last turn can run past the second, so the real duration is added to wall and used as the
    // divisor: 0.006 s of CPU over 3 s gives 2 ms per second.
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1)) {
      if (got_frame(acquire_frame(s.session, f))) ++frames;
      timespec pause{0, 2'000'000};
      nanosleep(&pause, nullptr);
    }
    cpu += cpu_seconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  st.counters["cpu_ms_per_s"] = cpu / wall * 1000.0;
  st.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_X11StaticScreenCpu)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
