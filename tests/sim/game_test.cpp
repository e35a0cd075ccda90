/*
 * Drives the game model by itself with key presses and clock steps, and compares its state with
 * the events it logs; no picture is drawn. Time is a number in milliseconds handed to key() and
 * advance(), so nothing waits, and each test moves it forward only. Many checks sit one
 * millisecond before a deadline and then exactly on it, because a deadline counts as reached at
 * its own time. Tests clear the log before the step they examine when they rely on a record's
 * position.
 */
#include <gtest/gtest.h>

#include "sim_support.h"

namespace {

using simtest::Driven;

// Shared by the tests that need no timed events. Its slots cover an instant attack that gains
// resource, one that costs it, a cast, and a slot that fires a proc.
const char* kBar = R"({
  "player": {"hp": 60, "resource": 50},
  "enemy": {"max_hp": 1000, "respawn_ms": 2000},
  "slots": [
    {"slot": 0, "ability": "strike", "key": "1", "cooldown_ms": 1000, "gain": 10, "damage": 300},
    {"slot": 1, "ability": "spender", "key": "2", "cooldown_ms": 500, "cost": 40, "damage": 100},
    {"slot": 2, "ability": "fireball", "key": "s-Q", "cooldown_ms": 3000, "cast_ms": 1500, "damage": 200, "heal": 5},
    {"slot": 3, "ability": "slam", "key": "E", "procs": ["fury"]}
  ],
  "procs": [
    {"id": "empower", "ring_slot": 0, "buff_icon": true, "duration_ms": 4000},
    {"id": "fury", "buff_icon": true, "duration_ms": 2000}
  ]
})";

TEST(SimGame, ReadyAbilityGoesOnCooldownAndComesBack) {
  Driven d(kBar);
  // Drops the start-up records so that the key press is record 0.
  d.log.clear();
  d.game.key("1", 1100);
  ASSERT_GE(d.log.size(), 4u);
  EXPECT_EQ(d.log[0]["event"], "key");
  EXPECT_EQ(d.log[0]["key"], "1");
  EXPECT_EQ(d.log[0]["slot"], 0);
  EXPECT_EQ(d.log[0]["result"], "used");
  EXPECT_EQ(d.log[0]["t_ms"], 1100);
  EXPECT_FALSE(d.game.ready(0));
  EXPECT_EQ(d.of("slot").at(0)["state"], "cooldown");
  // 50 + 10 = 60 resource, and 1000 - 300 = 700 health, which is 70 percent.
  EXPECT_EQ(d.of("resource").at(0)["value"], 60);
  EXPECT_EQ(d.of("enemy_hp").at(0)["pct"], 70);

  // Pressed again on cooldown: logged, nothing else changes.
  d.log.clear();
  d.game.key("1", 1600);
  ASSERT_EQ(d.log.size(), 1u);
  EXPECT_EQ(d.log[0]["result"], "on_cooldown");
  // The cooldown runs from 1100 to 2100, so at 1600 there are 500 ms left. The refused press does
  // not restart it.
  EXPECT_EQ(d.log[0]["remaining_ms"], 500);
  EXPECT_EQ(d.game.resource(), 60);

  d.game.advance(2099);
  EXPECT_FALSE(d.game.ready(0));
  d.game.advance(2100);
  EXPECT_TRUE(d.game.ready(0));
  auto slot = d.of("slot");
  ASSERT_EQ(slot.size(), 1u);
  EXPECT_EQ(slot[0]["state"], "ready");
  EXPECT_EQ(slot[0]["key"], "1");
}

TEST(SimGame, KeysThatCannotActChangeNothing) {
  Driven d(kBar);
  d.game.key("2", 1000);  // 50 -> 10
  // Lets the 500 ms cooldown run out first, so that the second press is refused for its cost, 40
  // against the 10 left, and not for the cooldown.
  d.game.advance(1500);
  d.log.clear();
  d.game.key("2", 1500);
  d.game.key("9", 1500);
  d.game.key("s-4", 1500);
  ASSERT_EQ(d.log.size(), 3u);
  EXPECT_EQ(d.log[0]["result"], "no_resource");
  EXPECT_EQ(d.log[1]["result"], "unbound");
  EXPECT_EQ(d.log[2]["key"], "s-4");
  // Too little resource refuses the key but does not make the slot unready.
  EXPECT_TRUE(d.game.ready(1));
}

TEST(SimGame, CastAppliesEffectsAtItsEndAndBlocksOtherKeys) {
  Driven d(kBar);
  d.log.clear();
  d.game.key("s-Q", 2000);
  EXPECT_TRUE(d.game.casting());
  EXPECT_FALSE(d.game.ready(2));
  EXPECT_EQ(d.of("cast_start").at(0)["kind"], "cast");
  EXPECT_TRUE(d.of("enemy_hp").empty());
  d.game.key("1", 2500);
  EXPECT_EQ(d.log.back()["result"], "casting");
  EXPECT_TRUE(d.game.ready(0));
  // 2000 + 1500 = 3500. The enemy's loss, 1000 to 800, and the heal, 60 to 65, come only then;
  // until that time other keys are refused without starting their cooldowns.
  EXPECT_EQ(d.game.next_deadline(), 3500);
  d.game.advance(3500);
  EXPECT_FALSE(d.game.casting());
  EXPECT_EQ(d.of("cast_end").size(), 1u);
  EXPECT_EQ(d.of("enemy_hp").at(0)["hp"], 800);
  EXPECT_EQ(d.of("player_hp").at(0)["value"], 65);
}

TEST(SimGame, EnemyDiesAndRespawns) {
  Driven d(kBar);
  // Four presses, each just as the 1000 ms cooldown ends; advance() goes first so the slot is
  // ready. The damage of 1200 exceeds the 1000 health, yet the percentage stops at 0. Death at
  // 4000 plus 2000 ms gives the respawn at 6000.
  for (std::int64_t t = 1000; t < 5000; t += 1000) {
    d.game.advance(t);
    d.game.key("1", t);
  }
  EXPECT_EQ(d.of("enemy_died").size(), 1u);
  EXPECT_EQ(d.game.enemy_pct(), 0);
  d.game.advance(4000 + 1999);
  EXPECT_EQ(d.game.enemy_pct(), 0);
  d.game.advance(6000);
  EXPECT_EQ(d.game.enemy_pct(), 100);
  EXPECT_EQ(d.of("enemy_respawn").size(), 1u);
}

TEST(SimGame, ProcsLightTheRingUntilUsedOrExpired) {
  Driven d(R"({
    "slots": [{"slot": 0, "ability": "strike", "key": "1", "procs": ["fury"]},
              {"slot": 1, "ability": "slam", "key": "2"}],
    "procs": [{"id": "empower", "ring_slot": 1, "buff_icon": true, "duration_ms": 4000},
              {"id": "fury", "buff_icon": true, "duration_ms": 2000}],
    "events": [{"at_ms": 100, "type": "proc", "proc": "empower"}]
  })");
  d.game.advance(1100);
  EXPECT_TRUE(d.game.ring_lit(1));
  EXPECT_FALSE(d.game.ring_lit(0));
  d.game.key("1", 1200);  // fires fury
  // Icons are listed by index into the scenario's procs: empower is 0, fury is 1. Fury runs from
  // 1200 to 3200 and expires; empower lasts 4000 ms, so it is still there to be consumed at 3300.
  EXPECT_EQ(d.game.buff_icons(), (std::vector<int>{0, 1}));
  d.game.advance(3200);
  EXPECT_EQ(d.game.buff_icons(), (std::vector<int>{0}));
  d.game.key("2", 3300);  // uses the ring slot: consumed
  EXPECT_FALSE(d.game.ring_lit(1));
  auto off = d.of("proc_off");
  ASSERT_EQ(off.size(), 2u);
  EXPECT_EQ(off[0]["reason"], "expired");
  EXPECT_EQ(off[1]["proc"], "empower");
  EXPECT_EQ(off[1]["reason"], "consumed");
}

TEST(SimGame, TimedEventsRunInOrderAndRepeat) {
  Driven d(R"({
    "player": {"hp": 100, "resource": 0, "resource_regen_per_s": 10},
    "slots": [{"slot": 4, "ability": "a", "key": "A", "marker": false}],
    "events": [{"at_ms": 0, "every_ms": 400, "type": "damage", "amount": 10},
               {"at_ms": 500, "type": "party_hp", "member": 2, "hp": 0},
               {"at_ms": 600, "type": "marker", "slot": 4, "on": true},
               {"at_ms": 700, "type": "resource", "value": 90}]
  })",
             0);
  d.game.advance(1000);  // one late wake-up replays everything due
  EXPECT_EQ(d.game.player_hp(), 70);  // at 0, 400, 800
  EXPECT_EQ(d.game.party_hp(2), 0);
  EXPECT_TRUE(d.game.marker_shown(4));
  EXPECT_EQ(d.game.resource(), 94);  // a tick every 100 ms, set to 90 at 700, then 4 more ticks
  auto res = d.of("resource");
  // Ticks at 100 to 600 fill records 0 to 5. The event at 700 comes before that moment's own tick,
  // so 90 is record 6 and four ticks still follow by 1000.
  EXPECT_EQ(res.at(6)["value"], 90);
}

TEST(SimGame, WindowClosesAndReopens) {
  Driven d(R"({"slots": [], "events": [{"at_ms": 1000, "type": "window_close", "reopen_after_ms": 500}]})", 0);
  EXPECT_TRUE(d.game.window_open());
  d.game.advance(1000);
  EXPECT_FALSE(d.game.window_open());
  d.game.advance(1499);
  EXPECT_FALSE(d.game.window_open());
  d.game.advance(1500);
  EXPECT_TRUE(d.game.window_open());
  EXPECT_EQ(d.of("window_closed").at(0)["t_ms"], 1000);
  EXPECT_EQ(d.of("window_opened").at(0)["t_ms"], 1500);
}

TEST(SimGame, StartsWithListedCooldownsAndMarksEverythingToDraw) {
  Driven d(R"({"slots": [{"slot": 3, "ability": "a", "key": "A", "start_cooldown_ms": 700}]})", 0);
  EXPECT_FALSE(d.game.ready(3));
  EXPECT_EQ(d.of("start").at(0)["width"], 1600);
  auto dirty = d.game.take_dirty();
  // One bit per slot: all 16 are marked at the start, though the scenario lists one. Later only
  // bit 3 is set, when that slot's cooldown ends.
  EXPECT_EQ(dirty.slots, 0xffffu);
  EXPECT_FALSE(d.game.take_dirty().any());  // nothing changed since
  d.game.advance(700);
  EXPECT_TRUE(d.game.ready(3));
  EXPECT_EQ(d.game.take_dirty().slots, 1u << 3);
}

}  // namespace
