#include "engine/engine_commands.h"
#include "engine/hero_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "common/dispatcher.h"
#include "common/log.h"
#include "state/app_state.h"
#include "state/calibration.h"
#include "store/hero_choices.h"
#include "store/rule_store.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

PriorityRule rule(const std::string& id, const std::string& key) {
  PriorityRule r;
  r.ability_id = id;
  r.hotkey = key;
  return r;
}

template <class T>
void poison(Locked<T>& l) {
  try {
    auto g = l.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
}

struct EngineCommands : ::testing::Test {
  testing::TempDir data, res;
  AppState st;
  Dispatcher d;
  std::string err;

  EngineCommands() {
    st.data_dir = data.str();
    st.resource_dir = res.str();
    *st.hero.lock() = "Tariq";
    *st.hero_settings->write() = default_hero_settings("Tariq");
    register_engine_commands(d);
    register_hero_commands(d);
  }
  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    ::testing::internal::CaptureStderr();
    auto r = d.invoke(name, args, st);
    err = ::testing::internal::GetCapturedStderr();
    return r;
  }
};

TEST_F(EngineCommands, HeroAbilitiesAnswerJsonText) {
  auto r = call("get_hero_abilities", {{"hero", "TARIQ"}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.value.is_string());
  Json list = Json::parse(r.value.get<std::string>());
  EXPECT_EQ(list[0], Json::parse(R"({"id":"1219","label":"Face Breaker","filename":"1219_face-breaker.jpg",
    "icon_path":"game-data/heroes/10_Tariq/1219_face-breaker.jpg","category":"Ability"})"));
}

TEST_F(EngineCommands, IconDataErrors) {
  EXPECT_EQ(call("get_icon_data", {{"path", "ui/index.html"}}).error, "Not a game-data path: ui/index.html");
  EXPECT_EQ(call("get_icon_data", {{"path", "game-data/relics/none.jpg"}}).error,
            "Embedded icon not found: game-data/relics/none.jpg");
  auto ok = call("get_icon_data", {{"path", "game-data/relics/empty.jpg"}});
  EXPECT_THAT(ok.value.get<std::string>(), ::testing::StartsWith("data:image/jpeg;base64,/9j/"));
}

TEST_F(EngineCommands, SetHeroReplacesSettingsAndKeepsCalibratedSlotIds) {
  {
    auto hs = st.hero_settings->write();
    hs->rules_chill = {rule("a", "1")};
    hs->mode = "Spend";
  }
  st.calibration->lock()->slot_ability_ids[4] = 1225;
  auto r = call("set_hero", {{"hero", "nobody"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_THAT(err, HasSubstr("[set_hero] nobody\n"));
  EXPECT_THAT(err, HasSubstr("[set_hero] Loaded config for nobody: chill=0, spend=0"));
  EXPECT_EQ(*st.hero.lock(), "nobody");
  {
    auto hs = st.hero_settings->read();
    EXPECT_EQ(hs->hero, "nobody");
    EXPECT_EQ(hs->mode, "Chill");
    EXPECT_TRUE(hs->rules_chill.empty());
    // Settings built without the service carry no slot ids: the calibration's stay and the hero takes them.
    EXPECT_EQ(hs->slot_ability_ids[4], 1225u);
  }
  EXPECT_EQ(st.calibration->lock()->slot_ability_ids[4], 1225u);

  // ...and they survive into the calibration file at its next save.
  ASSERT_TRUE(call("save_slot_mapping", {{"slot", 0}, {"abilityId", "face_breaker"}, {"hotkey", "1"}}).ok);
  EXPECT_EQ(load_calibration(st.data_dir).slot_ability_ids[4], 1225u);
}

TEST_F(EngineCommands, SetHeroTakesTheRulesSavedOnThisMachineElseTheShippedOnes) {
  ASSERT_TRUE(store_rule_config(st.data_dir, {"Helena", "mine", "", {rule("x", "1"), rule("y", "2")}, {}}));
  ASSERT_TRUE(call("set_hero", {{"hero", "Helena"}}).ok);
  EXPECT_THAT(err, HasSubstr("[set_hero] Loaded config for Helena: chill=2, spend=0"));
  EXPECT_EQ(st.hero_settings->read()->rules_chill, (RuleSet{rule("x", "1"), rule("y", "2")}));

  ASSERT_TRUE(call("set_hero", {{"hero", "Meiko"}}).ok);  // nothing saved: the shipped defaults
  EXPECT_THAT(err, HasSubstr("using shipped defaults for Meiko"));
  EXPECT_FALSE(st.hero_settings->read()->rules_chill.empty());
}

// The hero chosen is the one a restart starts with, and switching away and
// back gives the hero's mode, burst and protected cooldowns back.
TEST_F(EngineCommands, SetHeroIsRememberedAndGivesEachHeroItsChoicesBack) {
  ASSERT_TRUE(store_hero_choices(st.data_dir, "Helena", HeroChoices{"Spend", std::vector<std::string>{"1", "2"},
                                                                    std::vector<std::string>{"1225"}}));
  ASSERT_TRUE(call("set_hero", {{"hero", "Helena"}}).ok);
  EXPECT_EQ(data.read("last_hero.txt"), "Helena\n");
  {
    auto hs = st.hero_settings->read();
    EXPECT_EQ(hs->mode, "Spend");
    EXPECT_EQ(hs->burst_sequence, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(hs->cooldown_abilities, (std::vector<std::string>{"1225"}));
  }
  ASSERT_TRUE(call("set_hero", {{"hero", "Meiko"}}).ok);
  EXPECT_EQ(data.read("last_hero.txt"), "Meiko\n");
  EXPECT_EQ(st.hero_settings->read()->mode, "Chill");
  EXPECT_TRUE(st.hero_settings->read()->burst_sequence.empty());
  ASSERT_TRUE(call("set_hero", {{"hero", "Helena"}}).ok);
  EXPECT_EQ(st.hero_settings->read()->mode, "Spend");
  EXPECT_EQ(st.hero_settings->read()->cooldown_abilities, (std::vector<std::string>{"1225"}));
}

TEST_F(EngineCommands, SetHeroFailsOnPoisonedHeroLock) {
  poison(st.hero);
  EXPECT_EQ(call("set_hero", {{"hero", "Mara"}}).error, "poisoned lock: another task failed inside");
}

TEST_F(EngineCommands, SlotMappingTakesTheFirstRulesHotkeyAndNumericId) {
  {
    auto hs = st.hero_settings->write();
    hs->rules_chill = {rule("1226", "7"), rule("1226", "8")};
    hs->rules_spend = {rule("1226", "9")};
  }
  {
    auto cal = st.calibration->lock();  // another slot
    cal->slot_hotkeys[1] = "2";
    cal->hotkey_map["2"] = 1;
  }
  auto r = call("save_slot_mapping", {{"slot", 3}, {"abilityId", "1226"}, {"hotkey", ""}});
  ASSERT_TRUE(r.ok) << r.error;
  {
    auto cal = st.calibration->lock();
    EXPECT_EQ(cal->slot_abilities[3], "1226");
    EXPECT_EQ(cal->slot_hotkeys[3], "7");
    EXPECT_EQ(cal->slot_ability_ids[3], 1226u);
    EXPECT_EQ(cal->hotkey_map, (std::map<std::string, std::uint32_t>{{"2", 1}, {"7", 3}}));
  }
  auto hs = st.hero_settings->read();
  EXPECT_EQ(hs->slot_ability_ids[3], 1226u);
  ASSERT_EQ(hs->slot_abilities.size(), 16u);
  EXPECT_EQ(hs->slot_abilities[3], "1226");
  // Every rule for the ability now carries the effective hotkey.
  EXPECT_EQ(hs->rules_chill[1].hotkey, "7");
  EXPECT_EQ(hs->rules_spend[0].hotkey, "7");
  EXPECT_THAT(err, HasSubstr("[slot-map] slot 3 = 1226 (7)\n"));
  EXPECT_THAT(err, HasSubstr("[slot-map] updated per-hero grid for Tariq\n"));
  EXPECT_THAT(err, HasSubstr("[slot-map] synced '7' to priority rules\n"));
  EXPECT_TRUE(data.exists("calibration.json"));
  EXPECT_THAT(data.read("calibration.json"), HasSubstr("1226"));
}

TEST_F(EngineCommands, SlotMappingMovesTheHotkey) {
  {
    auto cal = st.calibration->lock();
    cal->slot_hotkeys[2] = "3";
    cal->hotkey_map["3"] = 2;
  }
  st.hero_settings->write()->rules_chill = {rule("leap_smash", "3"), rule("other", "3")};
  ASSERT_TRUE(call("save_slot_mapping", {{"slot", 2}, {"abilityId", "leap_smash"}, {"hotkey", "4"}}).ok);
  {
    auto cal = st.calibration->lock();
    EXPECT_EQ(cal->hotkey_map.count("3"), 0u);
    EXPECT_EQ(cal->hotkey_map.at("4"), 2u);
    EXPECT_EQ(cal->slot_ability_ids[2], 0u);  // not numeric: unchanged
  }
  auto hs = st.hero_settings->read();
  EXPECT_EQ(hs->rules_chill[0].hotkey, "4");
  EXPECT_EQ(hs->rules_chill[1].hotkey, "3");
}

TEST_F(EngineCommands, SlotMappingPrefersTheSlotsMappedHotkey) {
  {
    auto cal = st.calibration->lock();
    cal->slot_hotkeys[5] = "s-Q";
    cal->hotkey_map["s-Q"] = 5;
  }
  st.hero_settings->write()->rules_chill = {rule("war_cry", "1")};
  ASSERT_TRUE(call("save_slot_mapping", {{"slot", 5}, {"abilityId", "war_cry"}, {"hotkey", ""}}).ok);
  EXPECT_EQ(st.calibration->lock()->slot_hotkeys[5], "s-Q");
  EXPECT_EQ(st.hero_settings->read()->rules_chill[0].hotkey, "s-Q");
}

// The map always says what the slot hotkeys say, in memory and in the file,
// whatever order slots are keyed, re-keyed, shared and cleared in.
TEST_F(EngineCommands, SlotMappingKeepsTheHotkeyMapInStepWithEverySlot) {
  using Map = std::map<std::string, std::uint32_t>;
  struct Step {
    std::uint32_t slot;
    const char* ability;
    const char* hotkey;
    Map want;
  };
  const Step steps[] = {
      {2, "leap_smash", "4", {{"4", 2}}},
      {5, "whirlwind", "4", {{"4", 2}}},           // shared: the lower slot answers for it
      {2, "leap_smash", "6", {{"4", 5}, {"6", 2}}},  // slot 5 still holds "4"
      {7, "1226", "6", {{"4", 5}, {"6", 2}}},
      {2, "", "", {{"4", 5}, {"6", 7}}},              // cleared: "6" passes to the other slot holding it
      {5, "", "", {{"6", 7}}},
      {7, "", "", {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.slot) + " -> '" + step.hotkey + "'");
    ASSERT_TRUE(call("save_slot_mapping", {{"slot", step.slot}, {"abilityId", step.ability}, {"hotkey", step.hotkey}})
                    .ok);
    const PixelConfig cal = *st.calibration->lock();
    EXPECT_EQ(cal.hotkey_map, step.want);
    EXPECT_EQ(cal.hotkey_map, hotkey_map_of(cal.slot_hotkeys));
    auto saved = parse_calibration(data.read("calibration.json"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->hotkey_map, step.want);
    EXPECT_EQ(saved->slot_hotkeys, cal.slot_hotkeys);
  }
}

// Each slot shows its own hotkey, also where two share one, and an empty
// hotkey keeps the slot's own.
TEST_F(EngineCommands, SharedHotkeyShowsOnBothSlotsAndStaysWithEach) {
  ASSERT_TRUE(call("save_slot_mapping", {{"slot", 2}, {"abilityId", "leap_smash"}, {"hotkey", "4"}}).ok);
  ASSERT_TRUE(call("save_slot_mapping", {{"slot", 5}, {"abilityId", "whirlwind"}, {"hotkey", "4"}}).ok);
  st.hero_settings->write()->rules_chill = {rule("war_cry", "9")};
  ASSERT_TRUE(call("save_slot_mapping", {{"slot", 5}, {"abilityId", "war_cry"}, {"hotkey", ""}}).ok);
  EXPECT_EQ(st.calibration->lock()->slot_hotkeys[5], "4");
  EXPECT_EQ(st.hero_settings->read()->rules_chill[0].hotkey, "4");

  auto v = call("get_slot_mappings").value;
  EXPECT_EQ(v["hotkeys"][2], "4");
  EXPECT_EQ(v["hotkeys"][5], "4");
  EXPECT_EQ(v["abilities"][5], "war_cry");
}

TEST_F(EngineCommands, SlotBeyondTheBarOnlySavesLogsAndSyncs) {
  st.hero_settings->write()->rules_chill = {rule("war_cry", "1")};
  const PixelConfig before = *st.calibration->lock();
  ASSERT_TRUE(call("save_slot_mapping", {{"slot", 16}, {"abilityId", "war_cry"}, {"hotkey", "5"}}).ok);
  {
    auto cal = st.calibration->lock();
    EXPECT_EQ(cal->slot_abilities, before.slot_abilities);
    EXPECT_EQ(cal->hotkey_map, before.hotkey_map);
  }
  EXPECT_TRUE(data.exists("calibration.json"));
  EXPECT_TRUE(st.hero_settings->read()->slot_abilities.empty());
  EXPECT_EQ(st.hero_settings->read()->rules_chill[0].hotkey, "5");
  EXPECT_THAT(err, HasSubstr("[slot-map] slot 16 = war_cry (5)"));
  EXPECT_THAT(err, HasSubstr("[slot-map] updated per-hero grid"));
}

TEST_F(EngineCommands, ClearingASlotLeavesTheHeroGridAlone) {
  ASSERT_TRUE(call("save_slot_mapping", {{"slot", 1}, {"abilityId", ""}, {"hotkey", ""}}).ok);
  EXPECT_THAT(err, Not(HasSubstr("per-hero grid")));
}

TEST_F(EngineCommands, SlotMappingsListHotkeysBySlot) {
  {
    auto cal = st.calibration->lock();
    cal->slot_abilities[0] = "face_breaker";
    cal->slot_hotkeys[0] = "1";
    cal->slot_hotkeys[15] = "s-E";
    cal->hotkey_map = hotkey_map_of(cal->slot_hotkeys);
  }
  auto v = call("get_slot_mappings").value;
  EXPECT_EQ(v["abilities"][0], "face_breaker");
  EXPECT_EQ(v["hotkeys"].size(), 16u);
  EXPECT_EQ(v["hotkeys"][0], "1");
  EXPECT_EQ(v["hotkeys"][15], "s-E");
  poison(*st.calibration);
  auto d2 = call("get_slot_mappings");
  ASSERT_TRUE(d2.ok);
  EXPECT_EQ(d2.value["hotkeys"], Json(std::vector<std::string>(16, "")));
}

TEST_F(EngineCommands, SettingsShowEveryKeyAndTheDisplayForm) {
  {
    auto hs = st.hero_settings->write();
    hs->mode = "Spend";
    hs->rules_chill = {rule("face_breaker", "1")};
    PriorityRule spend = rule("leap_smash", "9");
    spend.fury_threshold = 30;
    hs->rules_spend = {spend};
    hs->burst_sequence = {"1", "s-Q"};
  }
  {
    auto cal = st.calibration->lock();
    cal->slot_abilities[3] = "leap_smash";
    cal->slot_hotkeys[3] = "4";
  }
  auto r = call("get_settings");
  ASSERT_TRUE(r.ok) << r.error;
  const Json& v = r.value;
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre(
                        "hero", "hero_dir", "resource_dir", "mode", "input_enabled", "rules", "rules_chill",
                        "rules_spend", "theme_opacity", "theme_hue_offset", "hotkey_start_stop", "hotkey_toggle_mode",
                        "hotkey_hide_menu", "hotkey_hide_modifier", "hotkey_mini_mode", "pause_key_1", "pause_key_2",
                        "pause_key_3", "pause_key_4", "pause_dur_1", "pause_dur_2", "pause_dur_3", "pause_dur_4",
                        "mini_show_hp", "mini_show_fury", "mini_show_mode", "window_mode", "burst_hotkey",
                        "mount_pause_key", "burst_sequence", "slot_ability_ids", "slot_abilities",
                        "cooldown_abilities", "minimize_to_tray", "main_on_top", "mini_on_top",
                        "cooldown_hotkey", "cooldown_auto_resume", "cooldown_resume_ms"));
  EXPECT_EQ(v["hero_dir"], "10_Tariq");
  EXPECT_EQ(v["rules"], v["rules_spend"]);
  // Each rule's own key, and beside it the key of the slot holding its ability.
  EXPECT_EQ(v["rules"][0]["hotkey"], "9");
  EXPECT_EQ(v["rules"][0]["slot_hotkey"], "4");
  EXPECT_EQ(v["rules_chill"][0]["hotkey"], "1");
  EXPECT_EQ(v["rules_chill"][0]["slot_hotkey"], "");
  EXPECT_EQ(v["theme_opacity"].dump(), "0.75");
  EXPECT_EQ(v["slot_ability_ids"].size(), 16u);
  EXPECT_EQ(v["burst_sequence"], Json::parse(R"(["1","s-Q"])"));
  EXPECT_THAT(err, HasSubstr("[get_settings] hero=Tariq mode=Spend chill_len=1 spend_len=1 current_len=1"));
  EXPECT_THAT(err, HasSubstr(
                       "[get_settings] first_rule: ability_id=leap_smash hotkey=9 fury_threshold=30 active_conditions=0"));
}

// The stored values, not the defaults: the pages start their switches from them.
TEST_F(EngineCommands, SettingsReportTheStoredOnTopAndCooldownHoldValues) {
  {
    auto ui = st.ui_settings->write();
    ui->main_on_top = false;
    ui->mini_on_top = false;
    ui->cooldown_hotkey = 0x05;
    ui->cooldown_auto_resume = false;
    ui->cooldown_resume_ms = 1500;
  }
  auto v = call("get_settings").value;
  EXPECT_EQ(v["main_on_top"], false);
  EXPECT_EQ(v["mini_on_top"], false);
  EXPECT_EQ(v["cooldown_hotkey"], 5);
  EXPECT_EQ(v["cooldown_auto_resume"], false);
  EXPECT_EQ(v["cooldown_resume_ms"], 1500);
  st.ui_settings->write()->mini_on_top = true;
  EXPECT_EQ(call("get_settings").value["mini_on_top"], true);
}

TEST_F(EngineCommands, SettingsHeroDirIsNullWithoutAFolderAnywhere) {
  *st.hero.lock() = "Nobody";
  st.ui_settings->write()->theme_opacity = std::numeric_limits<float>::quiet_NaN();
  auto v = call("get_settings").value;
  EXPECT_TRUE(v["hero_dir"].is_null());
  EXPECT_TRUE(v["theme_opacity"].is_null());
  EXPECT_THAT(err, Not(HasSubstr("first_rule")));
  poison(st.hero);
  EXPECT_EQ(call("get_settings").error, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace quillon
