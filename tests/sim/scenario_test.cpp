/*
 * Feeds scenario JSON to the parser and checks both what comes out of good text and how bad text
 * is refused. Good input is compared field by field, including the values that stand in for keys
 * left out. Bad input must throw ScenarioError with a message holding a given fragment, so the
 * wording of the errors is pinned here too. The hotkey rule is also tried directly, apart from any
 * scenario. The tests share only two small text helpers and can run in any order.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "sim_support.h"

namespace {

using gamesim::parse_scenario;
using gamesim::ScenarioError;

// A valid slot with nothing optional. Joined to itself it collides on the slot number; joined to a
// slot 1 that uses the same key it collides on the key alone.
const char* kSlot = R"({"slot": 0, "ability": "a", "key": "1"})";

// Takes slot objects already joined by commas and adds no other key, so the slots are the only
// thing the parser can object to.
std::string with_slots(const std::string& slots) { return R"({"slots": [)" + slots + "]}"; }

TEST(SimScenario, ShippedScenariosParse) {
  int count = 0;
  // This form of directory_iterator throws when the folder does not exist, which fails the test
  // instead of looping over nothing.
  for (const auto& entry : std::filesystem::directory_iterator(simtest::sim_dir() + "/scenarios")) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_NO_THROW(parse_scenario(simtest::read_file(entry.path().string())));
    ++count;
  }
  // An empty folder would otherwise pass, because the loop body would not run at all.
  EXPECT_GE(count, 1);
}

TEST(SimScenario, ReadsEveryFieldAndDefaults) {
  auto s = parse_scenario(R"({
    "duration_ms": 5000,
    "player": {"hp": 80, "resource": 30, "resource_regen_per_s": 4},
    "enemy": {"max_hp": 500, "respawn_ms": 2000},
    "party": [90, 0, 100],
    "slots": [
      {"slot": 15, "ability": "big", "ability_id": 77, "key": "s-Q", "cooldown_ms": 1000, "cost": 10, "gain": 5,
       "damage": 40, "heal": 3, "channel_ms": 800, "marker": true, "procs": ["p"], "start_cooldown_ms": 300},
      {"slot": 0, "ability": "small", "key": "1"}
    ],
    "procs": [{"id": "p", "ring_slot": 15, "duration_ms": 100, "consumed_on_use": false}],
    "events": [{"at_ms": 10, "every_ms": 20, "type": "window_close", "reopen_after_ms": 5}]
  })");
  EXPECT_EQ(s.duration_ms, 5000);
  EXPECT_EQ(s.player_hp, 80);
  EXPECT_EQ(s.resource_regen_per_s, 4);
  EXPECT_EQ(s.enemy_hp, 500);  // defaults to full
  EXPECT_EQ(s.party[1], 0);
  // Stops the test on a wrong count, since the lines below index both slots.
  ASSERT_EQ(s.slots.size(), 2u);
  // Slots keep the order of the text and are not sorted by number: slot 15 was written first, so
  // it is at index 0.
  const auto& big = s.slots[0];
  EXPECT_EQ(big.slot, 15);
  EXPECT_EQ(big.ability_id, 77u);
  EXPECT_EQ(big.key, "s-Q");
  EXPECT_EQ(big.channel_ms, 800);
  EXPECT_TRUE(big.marker);
  EXPECT_EQ(big.start_cooldown_ms, 300);
  const auto& small = s.slots[1];
  EXPECT_EQ(small.cooldown_ms, 0);
  EXPECT_EQ(small.cost, 0);
  EXPECT_FALSE(small.marker);
  EXPECT_FALSE(s.procs[0].consumed_on_use);
  EXPECT_FALSE(s.procs[0].buff_icon);
  EXPECT_EQ(s.events[0].type, gamesim::EventType::WindowClose);
  EXPECT_EQ(s.events[0].reopen_after_ms, 5);
}

TEST(SimScenario, RejectsBadInputNamingThePlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Each message is a fragment that may sit anywhere in the error text. Where it is only a place,
  // such as slots[0].cooldown_ms, the reason given after it is left free.
  const std::vector<Case> cases = {
      {"{", "not valid JSON"},
      {R"({"slots": []} x)", "not valid JSON"},
      {R"({"slots": [], "slots": []})", "not valid JSON"},  // a key given twice
      {"[]", "expected an object"},
      {"{}", "missing key \"slots\""},
      {R"({"slots": [], "speed": 2})", "unknown key \"speed\""},
      {with_slots(R"({"slot": 0, "ability": "a", "key": "1", "cooldwn_ms": 5})"), "slots[0]: unknown key \"cooldwn_ms\""},
      {with_slots(R"({"slot": 16, "ability": "a", "key": "1"})"), "slots[0].slot: expected an integer from 0 to 15"},
      {with_slots(R"({"slot": 0, "ability": "a", "key": "1", "cooldown_ms": -1})"), "slots[0].cooldown_ms"},
      {with_slots(R"({"slot": 0, "ability": "a", "key": "1", "cooldown_ms": 2.5})"), "slots[0].cooldown_ms"},
      {with_slots(R"({"slot": 0, "ability": "a", "key": "1", "cooldown_ms": "500"})"), "slots[0].cooldown_ms"},
      {with_slots(R"({"slot": 0, "ability": "a", "key": "q"})"), "\"q\" is not a hotkey"},
      {with_slots(R"({"slot": 0, "ability": "a", "key": "F1"})"), "\"F1\" is not a hotkey"},
      {with_slots(R"({"slot": 0, "key": "1"})"), "slots[0]: missing key \"ability\""},
      {with_slots(std::string(kSlot) + "," + kSlot), "slots[1]: slot 0 is defined twice"},
      {with_slots(std::string(kSlot) + R"(, {"slot": 1, "ability": "b", "key": "1"})"), "key \"1\" is bound twice"},
      {with_slots(R"({"slot": 0, "ability": "a", "key": "1", "cast_ms": 5, "channel_ms": 5})"), "not both"},
      {with_slots(R"({"slot": 0, "ability": "a", "key": "1", "procs": ["nope"]})"), "unknown proc \"nope\""},
      {R"({"slots": [], "party": [1, 2]})", "party: expected 3 health values"},
      {R"({"slots": [], "player": {"hp": 101}})", "player.hp"},
      {R"({"slots": [], "procs": [{"id": "p"}]})", "needs a ring_slot, a buff_icon or both"},
      {R"({"slots": [], "events": [{"at_ms": 1, "type": "explode"}]})", "unknown event type \"explode\""},
      {R"({"slots": [], "events": [{"type": "damage", "amount": 1}]})", "events[0]: missing key \"at_ms\""},
      {R"({"slots": [], "events": [{"at_ms": 1, "type": "damage"}]})", "missing key \"amount\""},
      {R"({"slots": [], "events": [{"at_ms": 1, "type": "damage", "amount": 1, "member": 0}]})",
       "\"member\" does not belong to type \"damage\""},
      {R"({"slots": [], "events": [{"at_ms": 1, "type": "proc", "proc": "ghost"}]})", "unknown proc \"ghost\""},
      {R"({"slots": [], "events": [{"at_ms": 1, "every_ms": 0, "type": "heal", "amount": 1}]})", "must be above 0"},
      {R"({"slots": [], "events": [{"at_ms": 1, "every_ms": 100, "type": "window_close", "reopen_after_ms": 100}]})",
       "every_ms must be longer than reopen_after_ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_scenario(c.text);
      // Reached only when nothing was thrown. An exception of another type is not caught below, so
      // it ends the test and the remaining cases are not tried.
      ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(SimScenario, HotkeyTexts) {
  // Shift is a lower-case s- before exactly one digit or capital letter, which is why S-4, s- and
  // s-QQ are all refused below.
  for (const char* good : {"0", "9", "A", "Z", "s-4", "s-Q"}) EXPECT_TRUE(gamesim::valid_hotkey(good)) << good;
  for (const char* bad : {"", "q", "10", "S-4", "s-", "s-q", "F1", "-4", "s-QQ"}) {
    EXPECT_FALSE(gamesim::valid_hotkey(bad)) << bad;
  }
}

TEST(SimScenario, MissingFileIsAnError) {
  EXPECT_THROW(gamesim::load_scenario("/nonexistent/scenario.json"), ScenarioError);
}

}  // namespace
