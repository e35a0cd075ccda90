/*
 * Calls the shell's commands by name through a Dispatcher and checks the answer, the shared
 * AppState and what was written to disk or stderr. A fake shell and URL opener stand behind the
 * state, and its data folder is temporary, so saved rule sets can be read back with
 * latest_rule_config. Much of it follows save_settings: parsing and refusing rules, syncing
 * hotkeys with the calibration, keeping the set locally and then reporting on the upload. Guards
 * on the state must be released before a command that needs the same record is called.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.h"
#include "platform/fake/fake_platform.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "shell/shell_commands.h"
#include "platform/virtual_shell.h"
#include "store/rule_store.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;


// Builds the JSON text of a rule set from pairs of ability id and hotkey. The text starts as "[",
// so the size test adds a comma before each rule but the first, and an empty list gives "[]". Ids
// and keys are pasted in unescaped, so they must not contain quotes or backslashes.
std::string rules_of(std::initializer_list<std::pair<const char*, const char*>> rules) {
  std::string out = "[";
  for (const auto& [id, key] : rules) {
    if (out.size() > 1) out += ",";
    out += std::string(R"({"ability_id":")") + id + R"(","hotkey":")" + key +
           R"(","condition":"Ignore","fury_threshold":0})";
  }
  return out + "]";
}

struct ShellCommands : ::testing::Test {
  quillon::testing::TempDir dir;
  AppState st;
  VirtualWebShell shell;
  FakeUrlOpener opener;
  Dispatcher d;
  std::string err;

  // The state holds plain pointers to the fixture's shell and opener, so tests can inspect those
  // objects directly after a call. Hero and settings both start as Tariq, the baseline that later
  // checks for unchanged state rely on.
  ShellCommands() {
    st.data_dir = dir.str();
    st.shell = &shell;
    st.url_opener = &opener;
    *st.hero.lock() = "Tariq";
    *st.hero_settings->write() = default_hero_settings("Tariq");
    register_all_commands(d);
  }

  // Each call overwrites err, so a test sees the stderr of its latest command only.
  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    ::testing::internal::CaptureStderr();
    auto r = d.invoke(name, args, st);
    err = ::testing::internal::GetCapturedStderr();
    return r;
  }
  // The settings travel as JSON text inside a string argument, not as a nested object, which lets
  // tests send text that does not parse. Other arguments, such as configName, come in through
  // extra.
  CommandResult save(const std::string& settings_json, const Json& extra = Json::object()) {
    Json args = extra;
    args["settingsJson"] = settings_json;
    return call("save_settings", args);
  }
};

TEST_F(ShellCommands, GameStateStartsAtInitialReadings) {
  auto r = call("get_game_state");
  ASSERT_TRUE(r.ok) << r.error;
  // Compares the whole object, so a field added, dropped or renamed fails here as well as a wrong
  // value.
  EXPECT_EQ(r.value, Json::parse(R"({
    "focus": 0, "player_health_pct": 0, "target_health_pct": 0, "input_enabled": false,
    "mode": "Chill", "mount_paused": false, "cooldown_mode": false, "hero": "Tariq", "key_sender_ok": true,
    "mini_show_hp": true, "mini_show_fury": true, "mini_show_mode": true,
    "game_window": "missing", "hold_reason": "Game window not found", "readings_live": false})"));
}

TEST_F(ShellCommands, GameStateReflectsLiveRecords) {
  {
    // The braces end the write guard before get_game_state is called, since the command has to
    // read the same record.
    auto g = st.game_state->write();
    g->focus = 40;
    g->player_health_pct = 55;
    g->target_health_pct = 100;
  }
  // The remaining values come from other records: an atomic flag, the hero settings and the UI
  // settings. Each temporary write guard is released at the end of its statement.
  st.input_enabled->store(true);
  st.hero_settings->write()->mode = "Spend";
  st.ui_settings->write()->mini_show_fury = false;
  auto v = call("get_game_state").value;
  EXPECT_EQ(v["focus"], 40);
  EXPECT_EQ(v["player_health_pct"], 55);
  EXPECT_EQ(v["target_health_pct"], 100);
  EXPECT_EQ(v["input_enabled"], true);
  EXPECT_EQ(v["mode"], "Spend");
  EXPECT_EQ(v["mini_show_fury"], false);
}

TEST_F(ShellCommands, PoisonedHeroLockFailsGameState) {
  try {
    // The exception destroys the guard while the stack unwinds, which marks the lock as poisoned.
    // Later attempts to take it then fail, and the command turns that into an error result.
    auto g = st.hero.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  auto r = call("get_game_state");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "poisoned lock: another task failed inside");
  // The read locks were released on the way out: a writer can still get in.
  st.game_state->write()->focus = 1;
}

TEST_F(ShellCommands, InputSwitchesAndNoEvents) {
  // toggle_bot answers with the new state, so two calls from off give true and then false. After
  // set_input_enabled has switched the flag on, a toggle gives false again, which shows that both
  // commands work on the same flag.
  EXPECT_EQ(call("toggle_bot").value, true);
  EXPECT_EQ(call("toggle_bot").value, false);
  EXPECT_TRUE(call("set_input_enabled", {{"enabled", true}}).ok);
  EXPECT_TRUE(st.input_enabled->load());
  EXPECT_EQ(call("toggle_bot").value, false);
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(ShellCommands, OpenUrlHandsOverTheTextUnchanged) {
  // Holds spaces, quotes of the backtick kind, "$(" and ";", which escaping or a command line
  // would alter. ElementsAre also demands that the opener was called exactly once.
  const std::string tricky = "https://example.com/a b?x=$(rm -rf ~)&y=`id`;z";
  EXPECT_EQ(call("open_url", {{"url", tricky}}).value, nullptr);
  EXPECT_THAT(opener.opened(), ::testing::ElementsAre(tricky));
}

TEST_F(ShellCommands, SidebarVersionIsLogged) {
  EXPECT_TRUE(call("dbg_sidebar_ver", {{"text", "beta-v2.6"}}).ok);
  EXPECT_EQ(err, "[SIDEBAR-VERSION] 'beta-v2.6'\n");
}

TEST_F(ShellCommands, SaveSettingsWithEmptyObjectUsesDefaultsAndKeepsRules) {
  // Sets a hero and mode that differ from the defaults, plus one rule. The empty save that follows
  // must put hero and mode back to Tariq and Chill, yet leave the rule alone, because a missing
  // rules key means no change to that set.
  ASSERT_TRUE(save(R"({"hero":"Helena","mode":"Spend","rules_chill":)" + rules_of({{"a", "1"}}) + "}").ok);
  auto r = save("{}");
  ASSERT_TRUE(r.ok) << r.error;
  auto hs = st.hero_settings->read();
  EXPECT_EQ(hs->hero, "Tariq");
  EXPECT_EQ(hs->mode, "Chill");
  EXPECT_EQ(hs->rules_chill.size(), 1u);
  EXPECT_EQ(*st.hero.lock(), "Tariq");
  EXPECT_THAT(err, HasSubstr("[save_settings] ticket_len=0 name=None\n"));
}

TEST_F(ShellCommands, SaveSettingsRejectsTextThatIsNotJson) {
  // Spend is not the default mode, so a failed save that fell back to defaults would be noticed.
  st.hero_settings->write()->mode = "Spend";
  auto r = save("{not json");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(st.hero_settings->read()->mode, "Spend");
}

// A set that cannot be kept fails the save with the rule and the field named,
// and nothing of the save is applied or stored.
TEST_F(ShellCommands, SaveSettingsRefusesARuleSetItCannotKeepAndChangesNothing) {
  // The baseline for the cases below: one rule in each set, stored under the name "mine".
  ASSERT_TRUE(save(R"({"hero":"Tariq","mode":"Chill","rules_chill":)" + rules_of({{"old", "1"}}) +
                   R"(,"rules_spend":)" + rules_of({{"old_spend", "2"}}) + "}", {{"configName", "mine"}})
                  .ok);
  // The first rule is valid, and the second gives extra_id as text where a number is needed. The
  // expected message counts rules from 1 but conditions from 0, hence "Rule 2" with
  // active_conditions[0].
  const std::string relic_buff = R"([{"ability_id":"a","hotkey":"1","condition":"Ignore","fury_threshold":0},
    {"ability_id":"war_cry","hotkey":"2","condition":"Ignore","fury_threshold":0,
     "active_conditions":[{"ct":"Buff","op":"Active","val":1,"extra_id":"bloodrite_drums"}]}])";
  std::string huge = "[";
  // The "<=" makes one rule more than the limit: with a limit of 500 the loop writes 501.
  for (std::size_t i = 0; i <= kMaxRulesPerSet; ++i) {
    huge += std::string(i ? "," : "") + R"({"ability_id":"many","hotkey":"1","condition":"Ignore","fury_threshold":0})";
  }
  huge += "]";
  struct Case {
    std::string json;
    const char* error;
  };
  // Each case also asks for another hero, and the first two pair a valid set with a bad one, once
  // in either order. A save that applied its parts as it went would therefore leave a trace in the
  // state.
  const Case cases[] = {
      {R"({"hero":"Meiko","mode":"Spend","rules_spend":)" + rules_of({{"new", "2"}}) + R"(,"rules_chill":)" + relic_buff + "}",
       "Rule 2 (war_cry) of the Chill rules could not be saved, nothing was changed: active_conditions[0].extra_id: "},
      {R"({"hero":"Meiko","rules_chill":)" + rules_of({{"new", "2"}}) + R"(,"rules_spend":[{"ability_id":"x"}]})",
       "Rule 1 (x) of the Spend rules could not be saved, nothing was changed: missing field `hotkey`"},
      {R"({"hero":"Meiko","rules": 5})", "The rules could not be saved, nothing was changed: invalid type"},
      {R"({"hero":"Meiko","rules_spend":)" + huge + "}",
       "The Spend rules could not be saved, nothing was changed: a rule set can hold at most 500 rules; this one has 501"},
  };
  for (const Case& c : cases) {
    auto r = save(c.json, {{"configName", "other"}});
    EXPECT_FALSE(r.ok) << c.json;
    EXPECT_THAT(r.error, HasSubstr(c.error));
    auto hs = st.hero_settings->read();
    EXPECT_EQ(hs->hero, "Tariq");
    EXPECT_EQ(hs->mode, "Chill");
    ASSERT_EQ(hs->rules_chill.size(), 1u);
    EXPECT_EQ(hs->rules_chill[0].ability_id, "old");
    ASSERT_EQ(hs->rules_spend.size(), 1u);
    EXPECT_EQ(hs->rules_spend[0].ability_id, "old_spend");
    // Nothing may reach the disk either: Meiko has no stored set, and Tariq's latest is still
    // "mine" rather than "other".
    EXPECT_FALSE(latest_rule_config(dir.str(), "Meiko"));
    EXPECT_EQ(latest_rule_config(dir.str(), "Tariq")->name, "mine");
  }
}

TEST_F(ShellCommands, RulesKeyReplacesTheSetOfTheSavedMode) {
  struct Case {
    const char* mode;
    bool spend_replaced;
  };
  // The "rules" key goes to the set picked by the mode in the same save. The comparison is exact:
  // "Spend" replaces the Spend set, while "spend" is stored as the mode just as written but
  // replaces the Chill set.
  for (const Case& c : {Case{"Spend", true}, Case{"spend", false}, Case{"Chill", false}}) {
    std::string json = std::string(R"({"mode":")") + c.mode + R"(","rules_spend":)" + rules_of({{"own", "1"}}) +
                       R"(,"rules_chill":)" + rules_of({{"own", "1"}}) + R"(,"rules":)" + rules_of({{"wins", "2"}}) + "}";
    ASSERT_TRUE(save(json).ok);
    auto hs = st.hero_settings->read();
    EXPECT_EQ(hs->mode, c.mode);
    EXPECT_EQ(hs->rules_spend[0].ability_id, c.spend_replaced ? "wins" : "own") << c.mode;
    EXPECT_EQ(hs->rules_chill[0].ability_id, c.spend_replaced ? "own" : "wins") << c.mode;
  }
}

TEST_F(ShellCommands, CalibratedHotkeysOverrideThePagesHotkeys) {
  {
    // Slot 3 and slot 5 hold the same ability with different keys, and the guard ends with the
    // block so that the save can take the calibration lock.
    auto cal = st.calibration->lock();
    cal->slot_abilities[3] = "face_breaker";
    cal->slot_hotkeys[3] = "4";
    cal->slot_abilities[5] = "face_breaker";  // only the first slot counts
    cal->slot_hotkeys[5] = "9";
    cal->slot_abilities[6] = "leap_smash";  // no hotkey calibrated: keep the page's
    cal->slot_abilities[7] = "war_cry";     // a key the game cannot be sent: keep the page's
    cal->slot_hotkeys[7] = "q";
  }
  // Traced through: face_breaker is on slot 3, so "1" and "s-1" both become "4". leap_smash keeps
  // "2" and war_cry keeps "s-5", as their slots offer no usable key. The rule with an empty
  // ability id keeps "3", as it must not be matched with a slot that has no ability.
  ASSERT_TRUE(save(R"({"rules_chill":)" +
                   rules_of({{"face_breaker", "1"}, {"leap_smash", "2"}, {"", "3"}, {"war_cry", "s-5"}}) +
                   R"(,"rules_spend":)" + rules_of({{"face_breaker", "s-1"}}) + "}")
                  .ok);
  auto hs = st.hero_settings->read();
  EXPECT_EQ(hs->rules_chill[0].hotkey, "4");
  EXPECT_EQ(hs->rules_chill[1].hotkey, "2");
  EXPECT_EQ(hs->rules_chill[2].hotkey, "3");
  EXPECT_EQ(hs->rules_chill[3].hotkey, "s-5");
  EXPECT_EQ(hs->rules_spend[0].hotkey, "4");
}

// What the page gets from get_settings and sends straight back changes no
// rule: not its own hotkey where its ability is on no slot, not a field the
// page has no control for.
TEST_F(ShellCommands, RulesSentBackAsShownComeBackUnchanged) {
  st.calibration->lock()->slot_abilities[2] = "leap_smash";
  st.calibration->lock()->slot_hotkeys[2] = "3";
  // Fills in many of the optional fields, so that one lost on the way to the page and back shows
  // up in the comparison at the end.
  PriorityRule full;
  full.ability_id = "face_breaker";  // on no slot
  full.hotkey = "s-1";
  full.target_mode = "focus";
  full.condition = ResourceCondition::Above;
  full.fury_threshold = 30;
  full.delay_ms = 400;
  full.hp_min = 5;
  full.hp_max = 95;
  full.enemy_hp_above = 25;
  full.buff_stack_id = 1221;
  full.buff_stack_min = 2;
  full.requires_after_ability = "war_cry";
  full.requires_after_secs = 6;
  full.max_per_pull = 2;
  full.cooldown_ms = 8000;
  full.channel_ms = 500;
  full.active_conditions = {{ConditionType::Buff, ConditionOp::Active, 1, 1226}};
  PriorityRule slotted;
  slotted.ability_id = "leap_smash";
  slotted.hotkey = "3";
  {
    auto hs = st.hero_settings->write();
    // The two sets hold the same rules in opposite order, so swapped sets or a changed order would
    // be noticed.
    hs->rules_chill = {full, slotted};
    hs->rules_spend = {slotted, full};
  }
  auto shown = call("get_settings");
  ASSERT_TRUE(shown.ok) << shown.error;
  // slot_hotkey is sent beside the rule's own hotkey and is empty when the ability is on no slot.
  // That empty value must not replace "s-1" when the page sends the rule back.
  EXPECT_EQ(shown.value["rules_chill"][0]["slot_hotkey"], "");
  EXPECT_EQ(shown.value["rules_chill"][1]["slot_hotkey"], "3");
  Json page = {{"hero", "Tariq"},
               {"mode", "Chill"},
               {"rules_chill", shown.value["rules_chill"]},
               {"rules_spend", shown.value["rules_spend"]}};
  auto r = save(page.dump(), {{"configName", "mine"}});
  ASSERT_TRUE(r.ok) << r.error;
  auto hs = st.hero_settings->read();
  EXPECT_EQ(hs->rules_chill, (RuleSet{full, slotted}));
  EXPECT_EQ(hs->rules_spend, (RuleSet{slotted, full}));
}

// A Buff condition names a relic by the catalog's number: a rule set holding
// one is kept, and the relic's slot carries that number for the loop to find.
TEST_F(ShellCommands, ARelicBuffIsKeptByItsNumber) {
  // The command is given the relic's text id and stores the number 9101 for slot 4. It has to
  // reach both the calibration and the live hero settings, which are separate records.
  ASSERT_TRUE(call("save_slot_mapping", {{"slot", 4}, {"abilityId", "bloodrite_drums"}, {"hotkey", "5"}}).ok);
  EXPECT_EQ(st.calibration->lock()->slot_ability_ids[4], 9101u);
  EXPECT_EQ(st.hero_settings->read()->slot_ability_ids[4], 9101u);
  auto r = save(R"({"rules_chill":[{"ability_id":"war_cry","hotkey":"2","condition":"Ignore","fury_threshold":0,
    "active_conditions":[{"ct":"Buff","op":"Active","val":1,"extra_id":9101}]}]})");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(st.hero_settings->read()->rules_chill.size(), 1u);
  EXPECT_EQ(st.hero_settings->read()->rules_chill[0].active_conditions[0].extra_id, 9101u);
}

TEST_F(ShellCommands, TheSaveAnswerSaysWhatBecameOfTheUpload) {
  st.service.base_url = "http://127.0.0.1:1";  // nothing listens
  const std::string rules = R"({"hero":"Meiko","rules_chill":)" + rules_of({{"face_breaker", "1"}}) + "}";
  const std::string kRefusal = "Cannot save over the quillon config. Choose a different name.";
  const std::string local = "Saved on this computer only. ";
  struct Case {
    const char* ticket;
    Json extra;
    const char* upload;
    std::string message;
  };
  // The cases follow the order of the checks. Without a ticket nothing is sent and the message is
  // empty. With one, the name is judged before the service is contacted, so a bad name gives
  // "refused" and only "raid" gets as far as "offline". A missing name counts as "quillon" and is
  // refused like it, and 65 characters are one over the limit.
  const Case cases[] = {
      {"", {{"configName", "raid"}}, "not_sent", ""},
      {"secret-ticket", {{"configName", "quillon"}}, "refused", local + kRefusal},
      {"secret-ticket", Json::object(), "refused", local + kRefusal},
      {"secret-ticket", {{"configName", "  "}}, "refused", local + "Give the configuration a name."},
      {"secret-ticket", {{"configName", std::string(65, 'n')}}, "refused",
       local + "The name is too long: at most 64 characters, fewer with accented letters."},
      {"secret-ticket", {{"configName", "two\nlines"}}, "refused",
       local + "A name cannot hold line breaks or control characters."},
      {"secret-ticket", {{"configName", "raid"}}, "offline", local + "The configuration service could not be reached."},
  };
  for (const Case& c : cases) {
    *st.session_ticket.lock() = c.ticket;
    const Json& extra = c.extra;
    auto r = save(rules, extra);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["upload"], c.upload) << extra.dump();
    EXPECT_EQ(r.value["message"], c.message) << extra.dump();
    EXPECT_EQ(r.value["kept"], true);
    // Applied and kept on this machine whatever the upload did.
    EXPECT_EQ(*st.hero.lock(), "Meiko");
    auto latest = latest_rule_config(dir.str(), "Meiko");
    ASSERT_TRUE(latest);
    // The local copy keeps the name exactly as given, even one the upload refused, such as two
    // spaces. Without a name it is stored as "quillon".
    EXPECT_EQ(latest->name, extra.value("configName", std::string("quillon")));
    // "secret-ticket" has 13 characters. The log states this length, and the check after it makes
    // sure the ticket's text does not appear.
    if (*c.ticket) {
      EXPECT_THAT(err, HasSubstr("ticket_len=13"));
    }
    EXPECT_THAT(err, ::testing::Not(HasSubstr("secret-ticket")));
    *st.hero.lock() = "Tariq";
  }
}

TEST_F(ShellCommands, SaveKeepsTheRulesOnThisMachineWhateverTheService) {
  st.service.base_url = "http://127.0.0.1:1";  // nothing listens
  st.calibration->lock()->slot_abilities[3] = "face_breaker";
  st.calibration->lock()->slot_hotkeys[3] = "4";
  const std::string rules = R"({"hero":"Meiko","rules_chill":)" + rules_of({{"face_breaker", "1"}}) +
                            R"(,"rules_spend":)" + rules_of({{"b", "2"}, {"c", "3"}}) + "}";
  struct Case {
    const char* ticket;
    Json extra;
    const char* stored_as;
  };
  // The last name keeps its capitals and its trailing space when stored, so the local copy is
  // neither trimmed nor changed in case.
  const Case cases[] = {
      {"", {{"configName", "raid"}}, "raid"},
      {"", Json::object(), "quillon"},  // no name, no ticket: kept under the built-in name
      {"ticket", {{"configName", "QUILLON "}}, "QUILLON "},
  };
  for (const Case& c : cases) {
    *st.session_ticket.lock() = c.ticket;
    ASSERT_TRUE(save(rules, c.extra).ok);
    auto latest = latest_rule_config(dir.str(), "Meiko");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->name, c.stored_as);
    EXPECT_EQ(latest->hero, "Meiko");
    ASSERT_EQ(latest->rules_chill.size(), 1u);
    EXPECT_EQ(latest->rules_chill[0].hotkey, "4");  // as held, after the calibrated hotkey sync
    EXPECT_EQ(latest->rules_spend.size(), 2u);
  }
  // err still holds the output of the last case, the only one with a ticket and so the one that
  // tried the upload.
  EXPECT_THAT(err, HasSubstr("[save_settings] server POST failed"));
}

TEST_F(ShellCommands, UnknownCommandTouchesNothing) {
  // The name is one letter short, and the error repeats it as it was asked for.
  auto r = call("get_game_stat");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "command get_game_stat not found");
  // Here the command exists but its required argument is missing: the error has to name that
  // argument, and the settings stay as they were.
  auto missing = call("save_settings");
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.error, HasSubstr("settingsJson"));
  EXPECT_EQ(st.hero_settings->read()->hero, "Tariq");
}

}  // namespace
}  // namespace quillon
