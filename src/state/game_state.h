#pragma once
// Live readings of the game's screen, written by the capture thread.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/clock.h"

namespace quillon {

struct SlotReading {
  double outer_saturation = 0.0;
  double center_saturation = 0.0;
  double gold_ratio = 0.0;
  bool ready = false;
  bool on_cooldown = false;  // always !ready
};

struct BuffState {
  std::string id_text;
  std::optional<std::string> label;
  std::uint32_t id = 0;
  std::uint32_t stacks = 0;
  bool active = false;
};

struct GameState {
  std::array<SlotReading, 16> slots{};
  std::array<std::optional<TimePoint>, 16> cooldown_started{};
  std::map<std::uint32_t, BuffState> buffs;
  std::map<std::string, std::uint8_t> party;
  bool casting = false;
  std::uint8_t focus = 0;
  std::uint8_t focus_max = 0;
  std::uint8_t target_health_pct = 0;
  std::uint8_t player_health_pct = 0;
  std::map<std::string, TimePoint> last_cast;
};

}  // namespace quillon
