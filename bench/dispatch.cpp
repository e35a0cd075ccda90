// Cost of the calls the pages make most: get_game_state through the dispatcher,
// as the bridge runs it (and with the reply turned into text).
#include <benchmark/benchmark.h>

#include <future>

#include "state/app_state.h"
#include "common/dispatcher.h"
#include "shell/shell_commands.h"

namespace {

using namespace quillon;

struct Backend {
  AppState state;
  Dispatcher dispatcher;
  Json args = Json::object();
  Backend() {
    *state.hero.lock() = "Tariq";
    *state.hero_settings->write() = default_hero_settings("Tariq");
    register_all_commands(dispatcher);
  }
};

void BM_GetGameStateDispatch(benchmark::State& s) {
  Backend b;
  for (auto _ : s) {
    auto r = b.dispatcher.invoke("get_game_state", b.args, b.state);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetGameStateDispatch)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_GetGameStateDispatchAndSerialise(benchmark::State& s) {
  Backend b;
  for (auto _ : s) {
    auto r = b.dispatcher.invoke("get_game_state", b.args, b.state);
    std::string text = dump_json(r.value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_GetGameStateDispatchAndSerialise)->Repetitions(7)->ReportAggregatesOnly(true);

// A worker-run command that does nothing: the hop to the network worker and the
// reply coming back to a waiting caller.
void BM_WorkerCommandRoundTrip(benchmark::State& s) {
  Backend b;
  b.dispatcher.add_on_worker("noop", {}, [](AppState&, const Args&) { return Json(nullptr); });
  for (auto _ : s) {
    std::promise<CommandResult> done;
    b.dispatcher.invoke_async("noop", b.args, b.state, [&](CommandResult r) { done.set_value(std::move(r)); });
    auto r = done.get_future().get();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_WorkerCommandRoundTrip)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
