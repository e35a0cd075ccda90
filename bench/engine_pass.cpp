// One evaluation pass of the decision loop: 40 rules over 16 slots, most of
// them passed over on a check or a condition, the last one chosen.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "engine/decision_loop.h"

namespace {

using namespace quillon;

// Time stands still unless t is changed, so cooldowns and cast ages are the same in each pass. Ten
// hours leaves room to subtract from it.
class StillClock : public Clock {
 public:
  TimePoint now() const override { return t; }
  TimePoint t = TimePoint(std::chrono::hours(10));
};

void BM_EvaluationPass(benchmark::State& state) {
  // The pass writes its [ROT] lines to standard error; keep them off the terminal.
  if (std::freopen("/dev/null", "w", stderr) == nullptr) state.SkipWithError("cannot silence stderr");

  AppState st;
  StillClock clock;
  NumericAbilityTable table{{1225, "leap_smash"}};
  {
    // This write lock must end with its block, because the next block reads the same settings.
    auto hs = st.hero_settings->write();
    hs->mode = "Chill";
    for (int i = 0; i < 40; ++i) {
      PriorityRule r;
      r.ability_id = "ability_" + std::to_string(i);
      // Rules 0 to 9 get the digits; from 10 on the letters start at K and wrap, so rules 36 to 39
      // repeat the hotkeys of rules 10 to 13.
      r.hotkey = i < 10 ? std::string(1, static_cast<char>('0' + i)) : "s-" + std::string(1, static_cast<char>('A' + i % 26));
      // 5000 ms outlasts the 1000 ms since each slot's cooldown started. Rule 39 is divisible by 3
      // too, so it is exempted by name.
      r.cooldown_ms = i % 3 == 0 && i != 39 ? 5000 : 0;
      // Focus is 50 of 100: above 10 holds for rule 39, while above 90 fails for the others.
      r.active_conditions = {{ConditionType::MyHP, ConditionOp::Above, 20, 0},
                             {ConditionType::Resource, ConditionOp::Above, i == 39 ? 10u : 90u, 0},
                             {ConditionType::After, ConditionOp::NA, 10, 1225},
                             {ConditionType::Buff, ConditionOp::NotActive, 0, 3000u + static_cast<unsigned>(i % 16)}};
      hs->rules_chill.push_back(r);
    }
  }
  {
    auto cal = st.calibration->lock();
    for (std::uint32_t s = 0; s < 16; ++s) cal->slot_ability_ids[s] = 3000 + s;
    for (const auto& r : st.hero_settings->read()->rules_chill) {
      // The size is taken before the key is inserted, so slots run 0 to 15 and start again. A
      // repeated hotkey is overwritten: "s-K" gets 10 first, then 36 % 16 = 4.
      cal->hotkey_map[r.hotkey] = static_cast<std::uint32_t>(cal->hotkey_map.size() % 16);
    }
  }
  {
    auto g = st.game_state->write();
    for (std::size_t s = 0; s < 16; ++s) {
      g->slots[s].ready = true;
      g->cooldown_started[s] = clock.t - std::chrono::milliseconds(1000);
    }
    g->focus = 50;
    g->focus_max = 100;
    g->player_health_pct = 80;
    g->party = {{"p1", 90}, {"p2", 70}, {"p3", 50}};
    g->last_cast["leap_smash"] = clock.t - std::chrono::seconds(2);
  }
  st.input_enabled->store(true);

  DecisionLoop loop(DecisionShared::from(st), clock, std::chrono::milliseconds(700), &table);
  for (auto _ : state) {
    DecisionPass pass = loop.step();
    benchmark::DoNotOptimize(pass);
  }
  // One more pass, outside the timing, to make sure the setup still leads to a choice.
  if (!loop.step().choice) state.SkipWithError("no rule chosen");
}
BENCHMARK(BM_EvaluationPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
