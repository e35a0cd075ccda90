#include "store/store_commands.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "common/log.h"
#include "platform/platform.h"
#include "state/app_state.h"
#include "state/calibration.h"
#include "state/ui_settings.h"

namespace quillon {
namespace {

Json save_ui_settings(AppState& state, const Args& args) {
  auto update = parse_json(args.str("settingsJson"));
  if (!update) return nullptr;
  if (auto error = ui_settings_update_error(*update)) throw CommandError(*error);

  // Held through the write and the event so the file and the pages see the same record.
  auto settings = state.ui_settings->write();
  apply_ui_settings_update(*settings, *update);
  write_ui_settings_keeping_geometry(state.data_dir, *settings);
  if (state.shell != nullptr) {
    state.shell->emit("settings-changed", Json{{"window_mode", settings->window_mode},
                                               {"mini_show_hp", settings->mini_show_hp},
                                               {"mini_show_fury", settings->mini_show_fury},
                                               {"mini_show_mode", settings->mini_show_mode}});
  }
  console_line("[save_ui_settings] saved");
  return nullptr;
}

bool sized(const Region& r) { return r.w != 0 && r.h != 0; }

// A bar still at its default place has never been drawn by the user.
bool bar_calibrated(const Region& r, const Region& default_region) { return r.w != 0 && r != default_region; }

// The file keeps no mark of a drawn action bar, so slot centres still at the
// built-in places count as never drawn: a box drawn to land on exactly those
// places is as unlikely as it is harmless.
bool action_bar_calibrated(const PixelConfig& c) {
  return c.slot_centers[0].x != 0 && c.slot_centers != default_slot_centers();
}

// The elements that read from built-in places the user has not drawn over.
Json default_elements(const PixelConfig& c) {
  Json out = Json::array();
  if (c.slot_centers == default_slot_centers()) out.push_back("action_bar");
  if (c.resource_bar == kDefaultResourceBar) out.push_back("resource_bar");
  if (c.hp_bar == kDefaultHpBar) out.push_back("hp_bar");
  if (c.cast_bar == kDefaultCastBar) out.push_back("cast_bar");
  return out;
}

Json get_calibration(AppState& state, const Args&) {
  auto c = state.calibration->lock();
  Json tracked = Json::array();
  for (const std::string& id : c->buff_tracked) tracked.push_back(id);
  return Json{
      {"action_bar_calibrated", action_bar_calibrated(*c)},
      {"resource_bar_cal", bar_calibrated(c->resource_bar, kDefaultResourceBar)},
      {"hp_bar_cal", bar_calibrated(c->hp_bar, kDefaultHpBar)},
      {"cast_bar_cal", bar_calibrated(c->cast_bar, kDefaultCastBar)},
      {"buff_bar_calibrated", sized(c->buff_bar)},
      {"gold_ring_calibrated", c->gold_ring.w != 0 && c->gold_ring.h != 0},
      {"buff_tracked", std::move(tracked)},
      {"party_frames_calibrated", sized(c->party_frames)},
      {"enemy_hp_bar_calibrated", sized(c->enemy_hp_bar)},
      {"defaults", default_elements(*c)},
  };
}

std::string region_text(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  return "(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h) + ")";
}

// A box reaching past the 32-bit coordinate range would wrap round into
// slot centres and bars somewhere else on the screen.
bool box_fits(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  return std::uint64_t{x} + w <= kLimit && std::uint64_t{y} + h <= kLimit;
}

Json save_calibration(AppState& state, const Args& args) {
  const std::string element = args.str("element");
  const std::uint32_t x = args.integer("x"), y = args.integer("y"), w = args.integer("w"), h = args.integer("h");

  Region PixelConfig::*bar = nullptr;
  const char* label = nullptr;
  if (element == "hp_bar") {
    bar = &PixelConfig::hp_bar;
    label = "HP bar";
  } else if (element == "cast_bar") {
    bar = &PixelConfig::cast_bar;
    label = "Cast bar";
  } else if (element == "resource_bar") {
    bar = &PixelConfig::resource_bar;
    label = "Resource bar";
  } else if (element != "action_bar") {
    throw CommandError("Unknown element: " + element);
  }
  if (!box_fits(x, y, w, h)) throw CommandError("Box out of range for " + element + ": " + region_text(x, y, w, h));

  auto c = state.calibration->lock();
  if (bar != nullptr) {
    (*c).*bar = Region{x, y, w, h};
    console_line(std::string("[calibrate] ") + label + ": " + region_text(x, y, w, h));
  } else {
    c->slot_centers = action_bar_grid(x, y, w, h);
    console_line("[calibrate] Action bar: " + std::to_string(w) + "\u00d7" + std::to_string(h) +
                 " grid, slot=" + std::to_string(w / 8) + "x" + std::to_string(h / 2));
  }
  save_calibration_file(*c, state.data_dir);
  return nullptr;
}

Json update_thresholds(AppState& state, const Args& args) {
  const double sat = args.number("satThreshold");
  const double ratio = args.number("centerRatio");
  for (const auto& [name, value] : {std::pair{"satThreshold", sat}, std::pair{"centerRatio", ratio}}) {
    if (!std::isfinite(value)) throw CommandError(std::string(name) + " must be a finite number");
  }
  auto c = state.calibration->lock();
  // The sliders send -1 for "leave as it is".
  if (sat >= 0) c->sat_threshold = sat;
  if (ratio >= 0) c->center_ratio = ratio;
  save_calibration_file(*c, state.data_dir);
  return nullptr;
}

}  // namespace

void register_store_commands(Dispatcher& d) {
  d.add("save_ui_settings", {{"settingsJson", ArgType::String}}, save_ui_settings);
  d.add("get_calibration", {}, get_calibration);
  d.add("save_calibration",
        {{"element", ArgType::String},
         {"x", ArgType::Integer},
         {"y", ArgType::Integer},
         {"w", ArgType::Integer},
         {"h", ArgType::Integer}},
        save_calibration);
  d.add("update_thresholds", {{"satThreshold", ArgType::Number}, {"centerRatio", ArgType::Number}},
        update_thresholds);
}

}  // namespace quillon
