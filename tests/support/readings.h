/*
 * Flattens slots, buffs, party entries and the scalar readings into lines of text, so one string
 * comparison covers them and a mismatch shows which reading differs.
 */
#pragma once
// Every reading of a GameState as text, for comparing two analyses exactly.
#include <cstdio>
#include <string>

#include "state/game_state.h"

namespace quillon::testing {

inline std::string readings_text(const GameState& gs) {
  std::string out;
  char buf[160];
  for (std::size_t i = 0; i < gs.slots.size(); ++i) {
    const SlotReading& s = gs.slots[i];
    // Seventeen significant digits tell any two different doubles apart, so no small drift is
    // rounded away; -1 stands for a cooldown with no start.
    std::snprintf(buf, sizeof buf, "slot %zu outer %.17g centre %.17g gold %.17g ready %d cd %d started %lld\n", i,
                  s.outer_saturation, s.center_saturation, s.gold_ratio, s.ready, s.on_cooldown,
                  gs.cooldown_started[i] ? static_cast<long long>(gs.cooldown_started[i]->time_since_epoch().count())
                                         : -1LL);
    out += buf;
  }
  // Lines follow the container's iteration order, so equal texts need the same order too.
  for (const auto& [id, b] : gs.buffs) {
    out += "buff " + std::to_string(id) + " " + b.id_text + " stacks " + std::to_string(b.stacks) + " active " +
           std::to_string(b.active) + "\n";
  }
  for (const auto& [k, v] : gs.party) out += k + " " + std::to_string(v) + "\n";
  std::snprintf(buf, sizeof buf, "casting %d focus %d/%d target %d player %d\n", gs.casting, gs.focus, gs.focus_max,
                gs.target_health_pct, gs.player_health_pct);
  out += buf;
  return out;
}

}  // namespace quillon::testing
