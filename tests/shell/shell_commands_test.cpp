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

  ShellCommands() {
    st.data_dir = dir.str();
    st.shell = &shell;
    st.url_opener = &opener;
    *st.hero.lock() = "Tariq";
    *st.hero_settings->write() = default_hero_settings("Tariq");
    register_all_commands(d);
  }

  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    ::testing::internal::CaptureStderr();
    auto r = d.invoke(name, args, st);
    err = ::testing::internal::GetCapturedStderr();
    return r;
  }
  CommandResult save(const std::string& settings_json, const Json& extra = Json::object()) {
    Json args = extra;
    args["settingsJson"] = settings_json;
    return call("save_settings", args);
  }
};

TEST_F(ShellCommands, GameStateStartsAtInitialReadings) {
  auto r = call("get_game_state");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, Json::parse(R"({
    "focus": 0, "player_health_pct": 0, "target_health_pct": 0, "input_enabled": false,
    "mode": "Chill", "mount_paused": false, "cooldown_mode": false, "hero": "Tariq", "key_sender_ok": true,
    "mini_show_hp": true, "mini_show_fury": true, "mini_show_mode": true,
    "game_window": "missing", "hold_reason": "Game window not found", "readings_live": false})"));
}

TEST_F(ShellCommands, GameStateReflectsLiveRecords) {
  {
    auto g = st.game_state->write();
    g->focus = 40;
    g->player_health_pct = 55;
    g->target_health_pct = 100;
  }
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
  EXPECT_EQ(call("toggle_bot").value, true);
  EXPECT_EQ(call("toggle_bot").value, false);
  EXPECT_TRUE(call("set_input_enabled", {{"enabled", true}}).ok);
  EXPECT_TRUE(st.input_enabled->load());
  EXPECT_EQ(call("toggle_bot").value, false);
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(ShellCommands, OpenUrlHandsOverTheTextUnchanged) {
  const std::string tricky = "https://example.com/a b?x=$(rm -rf ~)&y=`id`;z";
  EXPECT_EQ(call("open_url", {{"url", tricky}}).value, nullptr);
  EXPECT_THAT(opener.opened(), ::testing::ElementsAre(tricky));
}

TEST_F(ShellCommands, SidebarVersionIsLogged) {
  EXPECT_TRUE(call("dbg_sidebar_ver", {{"text", "beta-v2.6"}}).ok);
  EXPECT_EQ(err, "[SIDEBAR-VERSION] 'beta-v2.6'\n");
}

TEST_F(ShellCommands, SaveSettingsWithEmptyObjectUsesDefaultsAndKeepsRules) {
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
  st.hero_settings->write()->mode = "Spend";
  auto r = save("{not json");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(st.hero_settings->read()->mode, "Spend");
}

TEST_F(ShellCommands, SaveSettingsAppliesEachRuleSetOnItsOwn) {
  ASSERT_TRUE(save(R"({"rules_chill":)" + rules_of({{"old", "1"}}) + "}").ok);
  auto r = save(R"({"rules_chill":[{"ability_id":"x"}],"rules_spend":)" + rules_of({{"new", "2"}}) + "}");
  ASSERT_TRUE(r.ok);
  auto hs = st.hero_settings->read();
  ASSERT_EQ(hs->rules_chill.size(), 1u);
  EXPECT_EQ(hs->rules_chill[0].ability_id, "old");
  ASSERT_EQ(hs->rules_spend.size(), 1u);
  EXPECT_EQ(hs->rules_spend[0].ability_id, "new");
  EXPECT_THAT(err, HasSubstr("[save_settings] FAILED to parse rules_chill: "));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("rules_spend")));
}

TEST_F(ShellCommands, SaveSettingsRefusesARuleWithARepeatedKey) {
  ASSERT_TRUE(save(R"({"rules_chill":)" + rules_of({{"old", "1"}}) + "}").ok);
  for (const char* rules_key : {"rules_chill", "rules"}) {
    auto r = save(std::string(R"({")") + rules_key +
                  R"(":[{"ability_id":"new","hotkey":"1","condition":"Ignore","fury_threshold":0,"hotkey":"2"}]})");
    EXPECT_FALSE(r.ok) << rules_key;
    EXPECT_THAT(r.error, HasSubstr("hotkey")) << rules_key;
    auto hs = st.hero_settings->read();
    ASSERT_EQ(hs->rules_chill.size(), 1u);
    EXPECT_EQ(hs->rules_chill[0].ability_id, "old") << rules_key;
    EXPECT_EQ(hs->rules_chill[0].hotkey, "1") << rules_key;
  }
}

TEST_F(ShellCommands, RulesKeyReplacesTheSetOfTheSavedMode) {
  struct Case {
    const char* mode;
    bool spend_replaced;
  };
  for (const Case& c : {Case{"Spend", true}, Case{"spend", false}, Case{"Chill", false}}) {
    std::string json = std::string(R"({"mode":")") + c.mode + R"(","rules_spend":)" + rules_of({{"own", "1"}}) +
                       R"(,"rules_chill":)" + rules_of({{"own", "1"}}) + R"(,"rules":)" + rules_of({{"wins", "2"}}) + "}";
    ASSERT_TRUE(save(json).ok);
    auto hs = st.hero_settings->read();
    EXPECT_EQ(hs->mode, c.mode);
    EXPECT_EQ(hs->rules_spend[0].ability_id, c.spend_replaced ? "wins" : "own") << c.mode;
    EXPECT_EQ(hs->rules_chill[0].ability_id, c.spend_replaced ? "own" : "wins") << c.mode;
  }
  // A malformed "rules" is ignored without a line.
  ASSERT_TRUE(save(R"({"rules": 5})").ok);
  EXPECT_THAT(err, ::testing::Not(HasSubstr("FAILED")));
}

TEST_F(ShellCommands, CalibratedHotkeysOverrideThePagesHotkeys) {
  {
    auto cal = st.calibration->lock();
    cal->slot_abilities[3] = "face_breaker";
    cal->slot_hotkeys[3] = "4";
    cal->slot_abilities[5] = "face_breaker";  // only the first slot counts
    cal->slot_hotkeys[5] = "9";
    cal->slot_abilities[6] = "leap_smash";  // no hotkey calibrated: keep the page's
  }
  ASSERT_TRUE(save(R"({"rules_chill":)" + rules_of({{"face_breaker", "1"}, {"leap_smash", "2"}, {"", "3"}}) +
                   R"(,"rules_spend":)" + rules_of({{"face_breaker", "s-1"}}) + "}")
                  .ok);
  auto hs = st.hero_settings->read();
  EXPECT_EQ(hs->rules_chill[0].hotkey, "4");
  EXPECT_EQ(hs->rules_chill[1].hotkey, "2");
  EXPECT_EQ(hs->rules_chill[2].hotkey, "3");
  EXPECT_EQ(hs->rules_spend[0].hotkey, "4");
}

TEST_F(ShellCommands, BuiltinConfigNameIsRefusedWhenTicketHeld) {
  *st.session_ticket.lock() = "secret-ticket";
  st.calibration->lock()->slot_abilities[0] = "face_breaker";
  st.calibration->lock()->slot_hotkeys[0] = "7";
  for (const char* name : {"quillon", "QuilLon"}) {
    auto r = save(R"({"hero":"Meiko","rules_chill":)" + rules_of({{"face_breaker", "1"}}) + "}", {{"configName", name}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Cannot save over the quillon config. Choose a different name.");
    EXPECT_EQ(st.hero_settings->read()->hero, "Meiko");               // applied before the upload
    EXPECT_EQ(st.hero_settings->read()->rules_chill[0].hotkey, "1");  // no hotkey sync
    EXPECT_EQ(*st.hero.lock(), "Tariq");                               // hero not switched
    EXPECT_THAT(err, HasSubstr("ticket_len=13"));
    EXPECT_THAT(err, ::testing::Not(HasSubstr("secret-ticket")));
  }
  auto r = save("{}");  // no name means the built-in one
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(save("{}", {{"configName", "mine"}, {"isPublic", true}}).ok);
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
  EXPECT_THAT(err, HasSubstr("[save_settings] server POST failed"));

  // A refused save is not a successful one: nothing new is kept.
  *st.session_ticket.lock() = "ticket";
  EXPECT_FALSE(save(R"({"hero":"Meiko","rules_chill":[]})", {{"configName", "quillon"}}).ok);
  EXPECT_EQ(latest_rule_config(dir.str(), "Meiko")->name, "QUILLON ");
  EXPECT_EQ(latest_rule_config(dir.str(), "Meiko")->rules_chill.size(), 1u);
}

TEST_F(ShellCommands, UnknownCommandTouchesNothing) {
  auto r = call("get_game_stat");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "command get_game_stat not found");
  auto missing = call("save_settings");
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.error, HasSubstr("settingsJson"));
  EXPECT_EQ(st.hero_settings->read()->hero, "Tariq");
}

}  // namespace
}  // namespace quillon
