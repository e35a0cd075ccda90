#pragma once
// quillon-probe: what the analysis reads from pictures on disk.
#include <ostream>
#include <string>
#include <vector>

#include "common/json.h"
#include "state/game_state.h"

namespace quillon {

// The published readings as one JSON object.
Json game_state_readings(const GameState& gs);

// Runs the tool on its arguments (without the program name). One JSON object
// a line on `out` per picture; 0 on success, 2 for unusable files or arguments.
int run_probe(const std::vector<std::string>& args, const std::string& default_icon_folder, std::ostream& out,
              std::ostream& err);

}  // namespace quillon
