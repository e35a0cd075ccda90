// Buff matching: 8 icons of 36 x 36 over a 480 x 48 bar, fast scorer against the formula.
#include <benchmark/benchmark.h>

#include <random>

#include "../tests/support/naive_ncc.h"
#include "capture/buff_match.h"

namespace {

using namespace quillon;

struct Scene {
  CapturedFrame frame;
  Region bar{20, 10, 480, 48};
  std::vector<BuffTemplate> templates;
};

Scene scene() {
  Scene s;
  s.frame.resize(520, 80);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : s.frame.pixels) b = static_cast<std::uint8_t>(byte(rng));
  for (int i = 0; i < 8; ++i) {
    std::vector<std::uint8_t> rgb(36 * 36 * 3);
    for (auto& b : rgb) b = static_cast<std::uint8_t>(byte(rng));
    s.templates.push_back(make_buff_template(std::to_string(i), rgb.data(), 36, 36));
  }
  return s;
}

void BM_MatchFast(benchmark::State& st) {
  const Scene s = scene();
  BuffScratch scratch;
  for (auto _ : st) {
    prepare_buff_bar(s.frame, s.bar, scratch);
    double total = 0;
    for (const BuffTemplate& t : s.templates) total += buff_score(s.frame, s.bar, t, scratch);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_MatchFast)->Unit(benchmark::kMillisecond);

void BM_MatchFormula(benchmark::State& st) {
  const Scene s = scene();
  for (auto _ : st) {
    double total = 0;
    for (const BuffTemplate& t : s.templates) total += quillon::testing::naive_buff_score(s.frame, s.bar, t);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_MatchFormula)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
