/*
 * Tests each calibrated read part against the program's own windows and gathers the hits in a bit
 * set, which then selects the readings to copy back from an earlier state. Calibration is in
 * window pixels, so parts are shifted by the game window's corner before the comparison in screen
 * pixels. The set is the only link between the two steps.
 */
#include "capture/covered_readings.h"

namespace quillon {
namespace {

bool overlaps(const ScreenRect& a, const ScreenRect& b) {
  // Strict comparisons leave out the right and bottom edges: a rectangle ending at 100 does not
  // overlap one starting at 100.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

ElementSet covered_elements(const ProbeConfig& cfg, const ScreenRect& window, const std::vector<ScreenRect>& own) {
  if (own.empty()) return 0;
  ElementSet out = 0;
  auto check = [&](ReadElement e, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    if (w <= 0 || h <= 0) return;
    const ScreenRect r{static_cast<std::int32_t>(window.left + x), static_cast<std::int32_t>(window.top + y),
                       static_cast<std::int32_t>(window.left + x + w), static_cast<std::int32_t>(window.top + y + h)};
    for (const ScreenRect& o : own) {
      if (overlaps(r, o)) out |= element_bit(e);
    }
  };
  // A slot is read from its gold ring band inwards.
  for (const SlotCenter& s : cfg.slot_centers) {
    // A zero in either coordinate marks a slot as not calibrated.
    if (s.x == 0 || s.y == 0) continue;
    // Signed 64-bit, since a centre at x = 12 starts at -18; x = 100 covers 70 to 130 inclusive.
    check(ReadElement::ActionBar, std::int64_t{s.x} - 30, std::int64_t{s.y} - 30, 61, 61);
  }
  const auto region = [&](ReadElement e, const Region& r) {
    if (r.w != 0 && r.h != 0) check(e, r.x, r.y, r.w, r.h);
  };
  region(ReadElement::ResourceBar, cfg.resource_bar);
  region(ReadElement::HpBar, cfg.hp_bar);
  region(ReadElement::CastBar, cfg.cast_bar);
  region(ReadElement::BuffBar, cfg.buff_bar);
  region(ReadElement::PartyFrames, cfg.party_frames);
  region(ReadElement::EnemyHpBar, cfg.enemy_hp_bar);
  return out;
}

void hold_covered_readings(const GameState& before, GameState& after, ElementSet covered) {
  const auto has = [&](ReadElement e) { return (covered & element_bit(e)) != 0; };
  // Cooldown starts and the last cast are held together with the slots, so all three stay from the
  // same earlier state.
  if (has(ReadElement::ActionBar)) {
    after.slots = before.slots;
    after.cooldown_started = before.cooldown_started;
    after.last_cast = before.last_cast;
  }
  if (has(ReadElement::ResourceBar)) {
    after.focus = before.focus;
    after.focus_max = before.focus_max;
  }
  if (has(ReadElement::HpBar)) after.player_health_pct = before.player_health_pct;
  if (has(ReadElement::CastBar)) after.casting = before.casting;
  if (has(ReadElement::BuffBar)) after.buffs = before.buffs;
  if (has(ReadElement::PartyFrames)) after.party = before.party;
  if (has(ReadElement::EnemyHpBar)) after.target_health_pct = before.target_health_pct;
}

}  // namespace quillon
