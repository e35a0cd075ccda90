#pragma once
// What the detection pages show to help tune the probes: the live slot
// readings with the thresholds, and the annotations of a zone preview picture.
#include <string>

#include "capture/screenshot.h"
#include "common/json.h"
#include "state/calibration.h"
#include "state/game_state.h"

namespace quillon {

// One decimal place, halves away from zero; null for a value that is not finite.
Json one_decimal(double value);

// {"slots": [{"ready", "full_sat", "center_sat"} x 16], "sat_threshold", "center_ratio", "focus", "hp"}
Json pixel_diagnostics(const GameState& game, const PixelConfig& calibration);

// The annotations that show where the probes read `element`.
PictureRequest zone_preview_request(const std::string& element, const PixelConfig& c);

}  // namespace quillon
