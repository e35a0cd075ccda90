#pragma once
// This program's own windows over the game hide parts of its picture: which
// read parts they hide, and readings of those parts kept as they were rather
// than taken from the program's own pixels.
#include <vector>

#include "capture/probes.h"
#include "platform/screen.h"
#include "state/game_state.h"
#include "state/game_window.h"

namespace quillon {

// The read parts that any of `own` (screen pixels) overlaps, with the game
// window's top-left corner at `window`'s.
ElementSet covered_elements(const ProbeConfig& cfg, const ScreenRect& window, const std::vector<ScreenRect>& own);

// Copies into `after` the readings of the `covered` parts as `before` held them.
void hold_covered_readings(const GameState& before, GameState& after, ElementSet covered);

}  // namespace quillon
