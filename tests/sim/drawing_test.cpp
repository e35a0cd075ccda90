// The stand-in's picture, read back with the detection's rules at the places
// the shipped calibration names.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "sim_support.h"
#include "state/calibration.h"
#include "state/rules.h"

namespace {

using simtest::Driven;
using simtest::pixels_of;
using simtest::render;

// Throws instead of using ASSERT, because gtest's fatal assertions need a function that returns
// void. GoogleTest turns the uncaught exception into a failure of the calling test.
quillon::PixelConfig shipped_calibration() {
  auto c = quillon::parse_calibration(simtest::read_file(simtest::sim_dir() + "/calibration.json"));
  if (!c) throw std::runtime_error("calibration.json does not load");
  return *c;
}

std::string demo() { return simtest::read_file(simtest::sim_dir() + "/scenarios/demo.json"); }

TEST(SimCalibration, IsInTheStoreFileFormAndMatchesTheLayout) {
  std::string text = simtest::read_file(simtest::sim_dir() + "/calibration.json");
  auto c = quillon::parse_calibration(text);
  ASSERT_TRUE(c);
  // The round trip compares text, not values, so a change in spacing, key order or number format
  // in the file fails here even when it still parses to the same calibration.
  EXPECT_EQ(quillon::serialize_calibration(*c), text);

  // Each slot centre must agree three ways: the file's value, the simulator's layout, and the grid
  // worked out from the action bar box alone. Moving the bar means updating the box, the layout
  // and the file together.
  auto b = gamesim::kActionBarBox;
  auto grid = quillon::action_bar_grid(b.x, b.y, b.w, b.h);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(c->slot_centers[i].x, static_cast<std::uint32_t>(gamesim::slot_center_x(i))) << i;
    EXPECT_EQ(c->slot_centers[i].y, static_cast<std::uint32_t>(gamesim::slot_center_y(i))) << i;
    EXPECT_EQ(c->slot_centers[i], grid[i]) << "drawing the action bar box gives slot " << i << " elsewhere";
  }
  // Layout rectangles hold signed numbers and calibration regions unsigned ones, so the rectangle
  // is cast to a Region first and then compared field for field.
  auto same = [](quillon::Region r, gamesim::Rect l) {
    return r == quillon::Region{static_cast<std::uint32_t>(l.x), static_cast<std::uint32_t>(l.y),
                                static_cast<std::uint32_t>(l.w), static_cast<std::uint32_t>(l.h)};
  };
  EXPECT_TRUE(same(c->resource_bar, gamesim::kResourceBar));
  EXPECT_TRUE(same(c->hp_bar, gamesim::kHpBar));
  EXPECT_TRUE(same(c->cast_bar, gamesim::kCastBar));
  EXPECT_TRUE(same(c->enemy_hp_bar, gamesim::kEnemyBar));
  EXPECT_TRUE(same(c->party_frames, gamesim::kPartyFrames));
  EXPECT_TRUE(same(c->buff_bar, gamesim::kBuffBar));
  EXPECT_EQ(c->sat_threshold, 25.0);
  EXPECT_EQ(c->center_ratio, 0.35);

  // Slot links follow the demo scenario.
  auto s = gamesim::parse_scenario(demo());
  // Counts the slots checked, to compare with the map's size below. An extra hotkey in the file
  // makes the map larger than the count; two slots sharing one key would make it smaller. Either
  // way the sizes differ.
  std::size_t mapped = 0;
  for (const auto& slot : s.slots) {
    SCOPED_TRACE(slot.ability);
    EXPECT_EQ(c->slot_abilities[slot.slot], slot.ability);
    EXPECT_EQ(c->slot_hotkeys[slot.slot], slot.key);
    EXPECT_EQ(c->slot_ability_ids[slot.slot], slot.ability_id);
    // Must stay an ASSERT: at() on the next line throws when the key is absent.
    ASSERT_TRUE(c->hotkey_map.count(slot.key));
    EXPECT_EQ(c->hotkey_map.at(slot.key), static_cast<std::uint32_t>(slot.slot));
    ++mapped;
  }
  EXPECT_EQ(c->hotkey_map.size(), mapped);
}

// Every shipped scenario keeps the demo's slot, key and ability links, so the
// one calibration file serves them all.
TEST(SimCalibration, FitsEveryShippedScenario) {
  auto c = shipped_calibration();
  // Directory order is unspecified, so the trace carries the file name to tell which scenario a
  // failure belongs to.
  for (const auto& entry : std::filesystem::directory_iterator(simtest::sim_dir() + "/scenarios")) {
    SCOPED_TRACE(entry.path().filename().string());
    auto s = gamesim::parse_scenario(simtest::read_file(entry.path().string()));
    // Walks the scenario's slots only, so a scenario may leave out slots the calibration knows,
    // but may not relabel one that it uses.
    for (const auto& slot : s.slots) {
      EXPECT_EQ(c.slot_abilities[slot.slot], slot.ability);
      EXPECT_EQ(c.slot_hotkeys[slot.slot], slot.key);
      EXPECT_EQ(c.slot_ability_ids[slot.slot], slot.ability_id);
    }
  }
}

// Each rules file reads as rule lists, and every rule names a key of an
// ability that its scenario (same file name) puts on the bar.
TEST(SimCalibration, ShippedRulesReadAndFitTheirScenario) {
  auto c = shipped_calibration();
  // Counted so that an empty or half-filled rules directory cannot pass by running the loop too
  // few times; the check at the end wants at least 7.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(simtest::sim_dir() + "/rules")) {
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    auto root = quillon::parse_json_strict(simtest::read_file(entry.path().string()));
    ASSERT_TRUE(root);
    auto scenario = gamesim::parse_scenario(
        simtest::read_file(simtest::sim_dir() + "/scenarios/" + entry.path().filename().string()));
    std::map<std::string, std::string> on_bar;  // key -> ability
    for (const auto& slot : scenario.slots) on_bar[slot.key] = slot.ability;
    for (const char* key : {"rules_chill", "rules_spend"}) {
      SCOPED_TRACE(key);
      quillon::RuleSet rules;
      std::string error;
      ASSERT_TRUE(quillon::read_rule_list(root->at(key), rules, error)) << error;
      EXPECT_FALSE(rules.empty());
      for (const auto& r : rules) {
        ASSERT_TRUE(c.hotkey_map.count(r.hotkey)) << r.hotkey;
        // For a key the scenario does not bind, operator[] yields an empty string, so the
        // comparison fails for a rule that names an ability instead of throwing.
        EXPECT_EQ(on_bar[r.hotkey], r.ability_id);
        for (const auto& cond : r.active_conditions) {
          // Other condition types are skipped; only a Buff condition's extra_id is matched here
          // against the calibrated ability ids.
          if (cond.ct != quillon::ConditionType::Buff) continue;
          bool found = false;
          for (auto id : c.slot_ability_ids) found = found || id == cond.extra_id;
          EXPECT_TRUE(found) << "Buff condition on an ability that is on no slot: " << cond.extra_id;
        }
      }
    }
    // The burst sequence is optional, but when present each step must be the key string of a slot
    // in this scenario, not an ability name.
    if (root->contains("burst_sequence")) {
      for (const auto& step : root->at("burst_sequence")) EXPECT_TRUE(on_bar.count(step.get<std::string>()));
    }
  }
  EXPECT_GE(files, 7);
}

TEST(SimDrawing, SlotsReadReadyOnlyWhileUsable) {
  auto c = shipped_calibration();
  Driven d(demo());
  // Two keys pressed at the same moment give the picture both kinds of slot: 0 and 5 go on
  // cooldown while others stay usable.
  d.game.key("1", 1000);
  d.game.key("Q", 1000);
  auto frame = render(d.game);
  auto px = pixels_of(frame);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    auto p = simtest::probe_slot(px, static_cast<int>(c.slot_centers[i].x), static_cast<int>(c.slot_centers[i].y));
    EXPECT_EQ(p.ready(c.sat_threshold, c.center_ratio), d.game.ready(i));
    if (d.game.ready(i)) {
      // The margins are stricter than the probe's own rule. With a threshold of 25 a ready slot
      // needs an outer chroma above 100 and a centre above 0.7 of it, twice the 0.35 ratio; an
      // unusable slot must stay under 5. Drift in the drawing fails here before it flips a
      // reading.
      EXPECT_GT(p.outer, 4 * c.sat_threshold);  // well clear of the threshold, not by luck
      EXPECT_GT(p.centre, p.outer * 0.7);
    } else {
      EXPECT_LT(p.outer, 5.0);
    }
  }
  // The loop only compares picture and game, so it would also pass if all slots were in one state.
  // These two lines prove that both branches ran.
  EXPECT_FALSE(d.game.ready(0));
  EXPECT_TRUE(d.game.ready(1));
}

TEST(SimDrawing, IconsAreDistinct) {
  // Builds sixteen slots, from ability a0 on key A to a15 on key P, with a comma before each entry
  // but the first. No slot lists a cooldown or marker, so the icons are compared in the same
  // state.
  Driven d(R"({"slots": [)" + [] {
    std::string s;
    for (int i = 0; i < 16; ++i) {
      s += (i ? "," : "") + std::string(R"({"slot": )") + std::to_string(i) + R"(, "ability": "a)" +
           std::to_string(i) + R"(", "key": ")" + std::string(1, static_cast<char>('A' + i)) + "\"}";
    }
    return s;
  }() + "]}");
  auto frame = render(d.game);
  std::vector<std::vector<std::uint32_t>> icons;
  for (int i = 0; i < 16; ++i) {
    std::vector<std::uint32_t> icon;
    // Takes the 48 by 48 pixels from 24 left of and above the centre to 23 right and below. Two
    // icons count as distinct if a single pixel differs, and each is compared with all earlier
    // ones, 120 pairs in all.
    for (int dy = -24; dy < 24; ++dy) {
      for (int dx = -24; dx < 24; ++dx) {
        icon.push_back(frame.at(gamesim::slot_center_x(i) + dx, gamesim::slot_center_y(i) + dy));
      }
    }
    for (int j = 0; j < i; ++j) EXPECT_NE(icons[j], icon) << "slots " << j << " and " << i;
    icons.push_back(icon);
  }
}

TEST(SimDrawing, CornerMarkerOnlyOnItsReadySlot) {
  auto c = shipped_calibration();
  Driven d(demo());  // slot 5 carries a marker
  // Renders afresh on each call, so it sees the game as it is now, and checks all 16 slots so that
  // a marker spilling onto a neighbour fails too.
  auto check = [&](bool slot5) {
    auto frame = render(d.game);
    auto px = pixels_of(frame);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(simtest::probe_marker(px, static_cast<int>(c.slot_centers[i].x), static_cast<int>(c.slot_centers[i].y)),
                i == 5 && slot5)
          << i;
    }
  };
  check(true);
  d.game.key("Q", 1000);  // on cooldown: no marker, or the probe would read it ready
  check(false);
}

TEST(SimDrawing, GoldRingAroundTheProcSlotOnly) {
  auto c = shipped_calibration();
  // Starting the clock at 0 lets the scenario's event times be used directly as the times given to
  // advance().
  Driven d(demo(), 0);
  auto ratios = [&] {
    auto frame = render(d.game);
    auto px = pixels_of(frame);
    std::vector<double> r;
    for (int i = 0; i < 16; ++i) {
      r.push_back(simtest::gold_ratio(px, static_cast<int>(c.slot_centers[i].x), static_cast<int>(c.slot_centers[i].y)));
    }
    return r;
  };
  // Exactly zero, not merely low: without a proc, no pixel in the band 26 to 30 away from a slot's
  // centre may come near the gold colours. The same test on the other slots later shows that slot
  // 5's ring does not reach into their bands.
  for (double r : ratios()) EXPECT_EQ(r, 0.0);
  d.game.advance(4000);  // the demo's shield_up proc
  // Checks the game's own state first, so a proc that never fired is not mistaken for a drawing
  // failure.
  ASSERT_TRUE(d.game.ring_lit(5));
  auto lit = ratios();
  for (int i = 0; i < 16; ++i) {
    if (i == 5) {
      EXPECT_GT(lit[i], 0.9);
    } else {
      EXPECT_EQ(lit[i], 0.0) << i;
    }
  }
  // Its buff icon shows on the buff bar.
  auto frame = render(d.game);
  auto px = pixels_of(frame);
  // Samples a 24 by 24 square 2 pixels inside the bar, then another 28 pixels further right. The
  // first must be colourful and the second nearly grey, so exactly one buff icon place is filled.
  EXPECT_GT(simtest::mean_chroma(px, gamesim::kBuffBar.x + 2, gamesim::kBuffBar.y + 2, 24, 24), 60.0);
  EXPECT_LT(simtest::mean_chroma(px, gamesim::kBuffBar.x + 30, gamesim::kBuffBar.y + 2, 24, 24), 10.0);
}

// Each bar reads back the percentage it was drawn for (a full health bar reads
// 99: the probe reports the last lit column's index over the width).
TEST(SimDrawing, BarsReadTheirPercentages) {
  auto c = shipped_calibration();
  for (int pct : {0, 1, 2, 17, 33, 49, 50, 51, 67, 98, 99, 100}) {
    SCOPED_TRACE(pct);
    // Wraps within 0 to 100: 17 gives 57, and 67 gives 107 % 101 = 6. For the listed values it
    // differs from both other party members, so reading the third frame from the wrong row shows
    // up.
    int third = (pct + 40) % 101;
    // The same percentage goes to each bar in its own unit: the enemy has 1000 health, so 17
    // becomes 170.
    std::string json = R"({"player": {"hp": )" + std::to_string(pct) + R"(, "resource": )" + std::to_string(pct) +
                       R"(}, "enemy": {"max_hp": 1000, "hp": )" + std::to_string(pct * 10) + R"(}, "party": [)" +
                       std::to_string(pct) + ", " + std::to_string(100 - pct) + ", " + std::to_string(third) +
                       R"(], "slots": []})";
    Driven d(json);
    auto frame = render(d.game);
    auto px = pixels_of(frame);
    auto health = [](int p) { return p == 100 ? 99 : p; };
    auto r = c.hp_bar;
    EXPECT_EQ(simtest::bar_fill_percent(px, int(r.x), int(r.y), int(r.w), int(r.h)), health(pct));
    r = c.enemy_hp_bar;
    EXPECT_EQ(simtest::enemy_percent(px, int(r.x), int(r.y), int(r.w), int(r.h)), health(pct));
    r = c.resource_bar;
    // No 99 cap here: the resource probe counts lit columns instead of taking the last one's
    // index, so a full bar reads 100.
    EXPECT_EQ(simtest::resource_percent(px, int(r.x), int(r.y), int(r.w), int(r.h)), pct);
    r = c.party_frames;
    auto party = simtest::party_percents(px, int(r.x), int(r.y), int(r.w), int(r.h));
    EXPECT_EQ(party[0], health(pct));
    EXPECT_EQ(party[1], health(100 - pct));
    EXPECT_EQ(party[2], health(third));
    // Blue health fill never reads as enemy red, nor the other way round.
    EXPECT_EQ(simtest::enemy_percent(px, int(c.hp_bar.x), int(c.hp_bar.y), int(c.hp_bar.w), int(c.hp_bar.h)), 0);
  }
}

TEST(SimDrawing, CastBarLitOnlyWhileCasting) {
  auto c = shipped_calibration();
  Driven d(demo());
  auto lit = [&] {
    auto frame = render(d.game);
    return simtest::cast_lit(pixels_of(frame), int(c.cast_bar.x), int(c.cast_bar.y), int(c.cast_bar.w),
                             int(c.cast_bar.h));
  };
  EXPECT_FALSE(lit());
  d.game.key("s-Q", 1000);  // rallying_banner, 1200 ms cast
  EXPECT_TRUE(lit());
  // 1000 + 1200 = 2200: the bar must already be dark at the exact end of the cast, not at a later
  // step.
  d.game.advance(2200);
  EXPECT_FALSE(lit());
}

TEST(SimDrawing, RedrawTouchesOnlyWhatChanged) {
  Driven d(demo());
  gamesim::Frame frame = render(d.game);
  // A new game starts with everything marked as changed. Taking those marks now leaves only the
  // key press's changes for the next take_dirty(); without this the redraw would cover far more
  // than three areas.
  d.game.take_dirty();
  gamesim::Frame before = frame;
  d.game.key("1", 1000);  // slot 0, resource, enemy
  auto areas = gamesim::draw_dirty(frame, d.game, d.game.take_dirty());
  EXPECT_EQ(areas.size(), 3u);
  // The right and bottom edges are exclusive: an area at x 10 with width 5 covers 10 to 14.
  auto inside = [&](int x, int y) {
    for (const auto& a : areas) {
      if (x >= a.x && y >= a.y && x < a.x + a.w && y < a.y + a.h) return true;
    }
    return false;
  };
  // Guards against an empty pass: if nothing were redrawn, no pixel would lie outside the areas
  // either.
  int changed = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      if (frame.at(x, y) == before.at(x, y)) continue;
      ++changed;
      ASSERT_TRUE(inside(x, y)) << x << "," << y;
    }
  }
  EXPECT_GT(changed, 0);
  // Drawing the changed parts gives the same picture as drawing everything.
  EXPECT_EQ(frame.px, render(d.game).px);
}

}  // namespace
