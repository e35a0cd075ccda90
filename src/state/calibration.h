#pragma once
// The calibration record: where the game's interface lies, detection thresholds,
// and the links between slots, abilities and hotkeys. Kept in calibration.json.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quillon {

struct Region {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Region&) const = default;
};

struct GoldRing {
  std::int32_t dx = 0, dy = 0;
  std::uint32_t w = 0, h = 0;
  bool operator==(const GoldRing&) const = default;
};

struct SlotCenter {
  std::uint32_t x = 0, y = 0;
  bool operator==(const SlotCenter&) const = default;
};

inline constexpr Region kDefaultResourceBar{1109, 1027, 339, 5};
inline constexpr Region kDefaultHpBar{578, 801, 305, 7};
inline constexpr Region kDefaultCastBar{1200, 140, 160, 6};

std::array<SlotCenter, 16> default_slot_centers();
// Slot centres of an action bar drawn as the box (x, y, w, h).
std::array<SlotCenter, 16> action_bar_grid(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

struct PixelConfig {
  std::array<SlotCenter, 16> slot_centers = default_slot_centers();
  Region resource_bar = kDefaultResourceBar;
  Region hp_bar = kDefaultHpBar;
  Region cast_bar = kDefaultCastBar;
  double sat_threshold = 25.0;
  double center_ratio = 0.35;
  std::map<std::string, std::uint32_t> hotkey_map;
  std::array<std::string, 16> slot_abilities{};
  std::array<std::string, 16> slot_hotkeys{};
  std::array<std::uint32_t, 16> slot_ability_ids{};
  Region buff_bar{};
  std::vector<std::string> buff_tracked;
  GoldRing gold_ring{};
  Region party_frames{};
  Region enemy_hp_bar{};
};

// "{data_dir}/calibration.json"
std::string calibration_path(const std::string& data_dir);

// What a calibration file's text yields, key by key: a key that is missing
// or holds a bad value (wrong length, type or range) takes its default alone.
struct CalibrationReading {
  PixelConfig config;
  std::vector<std::string> ignored;  // keys whose value could not be used
  std::vector<std::string> missing;  // of slot_centers, resource_bar, hp_bar, cast_bar
};
// Nothing when the text is not one JSON object (with `error` saying why).
std::optional<CalibrationReading> read_calibration_text(std::string_view text, std::string* error = nullptr);
// The record of read_calibration_text.
std::optional<PixelConfig> parse_calibration(std::string_view text);
// True when no key of the text was ignored (missing keys lose nothing).
bool calibration_reads_cleanly(std::string_view text);
std::string serialize_calibration(const PixelConfig& c);
// Start-up loader with its console lines; fills numeric ids from the texts and
// rewrites the file when any id is set.
PixelConfig load_calibration(const std::string& data_dir);
void save_calibration_file(const PixelConfig& c, const std::string& data_dir);

// Which slot each hotkey presses, as the slot hotkeys say. A hotkey given to
// several slots belongs to the lowest of them, so the map never depends on
// the order in which slots were edited.
std::map<std::string, std::uint32_t> hotkey_map_of(const std::array<std::string, 16>& slot_hotkeys);

// Unsigned 32-bit decimal: optional leading "+", digits only, no overflow.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

}  // namespace quillon
