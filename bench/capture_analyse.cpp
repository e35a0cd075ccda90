// analyse_frame on a 2560 x 1440 frame with every region calibrated (buff step excluded).
#include <benchmark/benchmark.h>

#include <random>

#include "capture/probes.h"

namespace {

using namespace quillon;

// Noise from a fixed seed, so each run analyses the same pixels.
CapturedFrame game_frame() {
  CapturedFrame f;
  f.resize(2560, 1440);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : f.pixels) b = static_cast<std::uint8_t>(byte(rng));
  return f;
}

// The rectangles all lie inside 2560 x 1440; the lowest, the buff bar, ends at y = 1180 + 48 =
// 1228.
PixelConfig full_config() {
  PixelConfig c;
  c.slot_centers = action_bar_grid(900, 1250, 760, 120);
  c.resource_bar = Region{1109, 1027, 339, 5};
  c.hp_bar = Region{578, 801, 305, 7};
  c.cast_bar = Region{1200, 140, 160, 6};
  c.party_frames = Region{40, 400, 220, 200};
  c.enemy_hp_bar = Region{1100, 60, 360, 12};
  c.buff_bar = Region{900, 1180, 480, 48};
  c.buff_tracked = {"1"};
  return c;
}

void BM_AnalyseFrame(benchmark::State& s) {
  const CapturedFrame f = game_frame();
  Locked<PixelConfig> config(full_config());
  RwLocked<GameState> game_state;
  CaptureState state;
  // Read once, so all iterations analyse the frame at the same moment.
  const TimePoint now = SteadyClock::now();
  for (auto _ : s) {
    state.frame_count = 1;  // never a 30th frame: no buff matching
    benchmark::DoNotOptimize(analyse_frame(state, f, game_state, config, now));
  }
  // kIsRate divides the count by the elapsed seconds: 1000 iterations in 0.5 s show as 2000.
  s.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(s.iterations()), benchmark::Counter::kIsRate);
}
// Nine repetitions, of which just the summary figures such as median and deviation are printed.
BENCHMARK(BM_AnalyseFrame)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
