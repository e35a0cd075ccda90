/*
 * Turns live readings into JSON and calibration into the annotations of a preview picture. The
 * element's name picks the branch: a plain bar is both zone and crop, the party frames add strips,
 * and the action bar gets a crop computed around its calibrated slots. Where the party frames or
 * action bar are not calibrated, the request goes back with just its name filled in.
 */
#include "capture/detection_aids.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillon {

Json one_decimal(double value) {
  const double rounded = std::round(value * 10.0) / 10.0;
  // Tested after the scaling, so a finite value so large that the multiplication overflows also
  // gives null.
  if (!std::isfinite(rounded)) return nullptr;
  return rounded;
}

Json pixel_diagnostics(const GameState& game, const PixelConfig& c) {
  Json slots = Json::array();
  for (const SlotReading& s : game.slots) {
    slots.push_back(Json{{"ready", s.ready},
                         {"full_sat", one_decimal(s.outer_saturation)},
                         {"center_sat", one_decimal(s.center_saturation)}});
  }
  return Json{{"slots", std::move(slots)},
              {"sat_threshold", c.sat_threshold},
              {"center_ratio", c.center_ratio},
              {"focus", game.focus},
              {"hp", game.player_health_pct}};
}

PictureRequest zone_preview_request(const std::string& element, const PixelConfig& c) {
  PictureRequest r;
  r.name = element;
  const auto zone_and_crop = [&r](const Region& region) {
    r.zone = region;
    r.crop = region;
  };
  if (element == "resource_bar") {
    zone_and_crop(c.resource_bar);
  } else if (element == "hp_bar") {
    zone_and_crop(c.hp_bar);
  } else if (element == "cast_bar") {
    zone_and_crop(c.cast_bar);
  } else if (element == "enemy_hp_bar") {
    zone_and_crop(c.enemy_hp_bar);
  } else if (element == "buffs") {
    zone_and_crop(c.buff_bar);
  } else if (element == "party_frames") {
    const Region& p = c.party_frames;
    if (p.w == 0 || p.h == 0) return r;
    zone_and_crop(p);
    // The three strips the party probe reads.
    for (std::uint32_t i = 0; i < 3; ++i) {
      // With y = 100 and h = 80 the strips start at 105, 125 and 145, each 10 high. Signed 64-bit
      // keeps a start above the window negative instead of wrapping.
      const std::int64_t y = std::int64_t{p.y} + p.h / 8 - 5 + std::int64_t{i} * (p.h / 4);
      if (y < 0 || y > std::numeric_limits<std::uint32_t>::max()) continue;  // above the window: nothing to tint
      r.strips.push_back(Region{p.x, static_cast<std::uint32_t>(y), p.w, std::min<std::uint32_t>(p.h / 4, 10)});
    }
  } else if (element == "action_bar") {
    bool any = false;
    std::uint32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    for (const SlotCenter& s : c.slot_centers) {
      if (s.x == 0 || s.y == 0) continue;
      // The first calibrated slot seeds all four bounds; starting from the initial 0 would pin the
      // minimum there.
      min_x = any ? std::min(min_x, s.x) : s.x;
      min_y = any ? std::min(min_y, s.y) : s.y;
      max_x = any ? std::max(max_x, s.x) : s.x;
      max_y = any ? std::max(max_y, s.y) : s.y;
      any = true;
    }
    if (!any) return r;
    r.slot_markers = c.slot_centers;
    // Takes off at most the coordinate itself, so the unsigned subtraction stops at 0: 100 gives
    // 70, 12 gives 0.
    const std::uint32_t x0 = min_x - std::min<std::uint32_t>(min_x, 30), y0 = min_y - std::min<std::uint32_t>(min_y, 30);
    const auto far_edge = [](std::uint32_t v) {
      // Added in 64 bits and capped, so a huge coordinate cannot wrap round to a far edge before
      // the near one.
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{v} + 30, 0xFFFFFFFFu));
    };
    r.crop = Region{x0, y0, far_edge(max_x) - x0, far_edge(max_y) - y0};
  } else {
    // Any other name gets the slot markers alone, with zone and crop left at their defaults.
    r.slot_markers = c.slot_centers;
  }
  return r;
}

}  // namespace quillon
