// What a page call costs in the desktop shell: invoke() in a real WebKit page,
// through the script message handler to the dispatcher and back (the pages poll
// get_game_state every 100 ms from two windows), the same for a command whose
// reply comes from the network worker, and a window query made from a
// worker thread, which has to wait for the GTK main loop.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "common/log.h"
#include "platform/gtk/gtk_shell.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "shell/shell_commands.h"
#include "shell/windows.h"
#include "support/xvfb.h"

namespace {

using namespace quillon;

struct Desktop {
  quillon::testing::Xvfb xvfb;
  std::unique_ptr<GtkWebShell> shell;
  AppState state;
  Dispatcher dispatcher;
  bool ready = false;
  std::atomic<int> calls{0};

  Desktop() {
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!xvfb.ok() || !gtk_shell_init()) return;
    *state.hero.lock() = "Tariq";
    *state.hero_settings->write() = default_hero_settings("Tariq");
    register_all_commands(dispatcher);
    // A network command with no network: the cost of the hop to the worker and back.
    dispatcher.add_on_worker("bench_on_worker", {}, [](AppState&, const Args&) { return Json(nullptr); });
    shell = std::make_unique<GtkWebShell>(GtkWebShell::Options{"/tmp", std::nullopt});
    state.shell = shell.get();
    shell->set_command_handler([this](const std::string& command, const Json& args, Reply reply) {
      ++calls;
      dispatcher.invoke_async(command, args, state, std::move(reply));
    });
    if (!shell->create_window(main_window_spec())) return;
    (void)shell->show("main");
    ready = wait([&] { return js("typeof invoke === 'function' && document.readyState === 'complete'") == "true"; });
  }

  template <class F>
  bool wait(F done, int timeout_ms = 20000) {
    // Block in the main loop as gtk_main does, so calls are served as soon as they
    // arrive; a ticking timer wakes it to check `done`.
    guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool ok = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if ((ok = done())) break;
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
  }
  std::string js(const std::string& script) { return shell->eval_for_result("main", script).value_or(""); }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

// Each iteration: 50 awaited invoke(command) calls inside the page, timed by the page.
void page_round_trip(benchmark::State& s, const std::string& command) {
  Desktop& d = desktop();
  if (!d.ready) {
    s.SkipWithError("no X server or web view");
    return;
  }
  constexpr int kCalls = 50;
  for (auto _ : s) {
    const int target = d.calls + kCalls;
    d.js("window.__ms = undefined; (async () => { const t = performance.now(); for (let i = 0; i < " +
         std::to_string(kCalls) + "; ++i) await invoke('" + command +
         "'); window.__ms = performance.now() - t; })(); 0");
    // Nothing else runs in the page while it calls; its own clock gives the time.
    d.wait([&] { return d.calls >= target; });
    std::string ms;
    d.wait([&] {
      ms = d.js("window.__ms === undefined ? '' : String(window.__ms)");
      return ms != "\"\"" && !ms.empty();
    });
    double total_ms = std::atof(ms.c_str() + 1);
    s.SetIterationTime(total_ms / 1000.0 / kCalls);
  }
  s.SetLabel("per call");
}

void BM_PageInvokeRoundTrip(benchmark::State& s) { page_round_trip(s, "get_game_state"); }
BENCHMARK(BM_PageInvokeRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// The reply comes from the network worker and is handed to the main loop.
void BM_PageInvokeWorkerRoundTrip(benchmark::State& s) { page_round_trip(s, "bench_on_worker"); }
BENCHMARK(BM_PageInvokeWorkerRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// A worker thread asking whether the main window is visible while the main loop runs.
void BM_WorkerWindowQuery(benchmark::State& s) {
  Desktop& d = desktop();
  if (!d.ready) {
    s.SkipWithError("no X server or web view");
    return;
  }
  constexpr int kCalls = 200;
  for (auto _ : s) {
    std::atomic<bool> done{false};
    std::chrono::nanoseconds elapsed{};
    std::thread worker([&] {
      auto t = std::chrono::steady_clock::now();
      for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(d.shell->is_visible("main"));
      elapsed = std::chrono::steady_clock::now() - t;
      done = true;
    });
    d.wait([&] { return done.load(); });
    worker.join();
    s.SetIterationTime(std::chrono::duration<double>(elapsed).count() / kCalls);
  }
  s.SetLabel("per call");
}
BENCHMARK(BM_WorkerWindowQuery)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
