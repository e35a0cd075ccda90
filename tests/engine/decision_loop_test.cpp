#include "engine/decision_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "engine/fakes.h"
#include "state/app_state.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = DecisionPass::Kind;

PriorityRule rule(const std::string& id, const std::string& key) {
  PriorityRule r;
  r.ability_id = id;
  r.hotkey = key;
  return r;
}

ActiveCondition cond(ConditionType ct, ConditionOp op, std::uint32_t val, std::uint32_t extra = 0) {
  return ActiveCondition{ct, op, val, extra};
}

// The rules' checks, with the game taken as present and focused: the hold has tests of its own.
DecisionShared game_taken_as_ready(const AppState& st) {
  DecisionShared shared = DecisionShared::from(st);
  shared.game_window = nullptr;
  shared.picture_clock = nullptr;
  return shared;
}

struct DecisionLoopTest : ::testing::Test {
  AppState st;
  testing::FakeClock clock;
  NumericAbilityTable table{{1225, "leap_smash"}, {1226, "war_cry"}};
  DecisionLoop loop{game_taken_as_ready(st), clock, milliseconds(700), &table};

  DecisionLoopTest() {
    st.input_enabled->store(true);
    *st.hero_settings->write() = default_hero_settings("Tariq");
  }
  void set_rules(RuleSet rules) { st.hero_settings->write()->rules_chill = std::move(rules); }
  void map_key(const std::string& key, std::uint32_t slot) { st.calibration->lock()->hotkey_map[key] = slot; }
  void ready(std::uint32_t slot, bool is_ready = true) {
    auto g = st.game_state->write();
    g->slots[slot].ready = is_ready;
    g->slots[slot].on_cooldown = !is_ready;
  }
  void game(const std::function<void(GameState&)>& f) { f(*st.game_state->write()); }
  std::optional<std::string> pending() { return *st.pending_key->lock(); }
  // Passes the GCD and any awaiting confirmation so the next pass evaluates.
  DecisionPass evaluate() {
    DecisionPass p = loop.step();
    EXPECT_EQ(p.kind, Kind::Evaluation);
    return p;
  }
};

TEST_F(DecisionLoopTest, EmptyHotkeyMapPassesEveryRuleOverWithFirstFiveReasons) {
  set_rules({rule("a", "1"), rule("b", "2"), rule("c", "3"), rule("d", "4"), rule("e", "5"), rule("f", "6")});
  DecisionPass p = evaluate();
  EXPECT_FALSE(p.choice);
  ASSERT_EQ(p.log.size(), 3u);
  EXPECT_EQ(p.log[0], "[ENG] rules: a/1, b/2, c/3, d/4, e/5, f/6");
  EXPECT_EQ(p.log[1], "[ROT] c=1 res=0% hp=0% m=Chill \xE2\x86\x92 NONE");
  EXPECT_EQ(p.log[2], "[ROT] c=1 reasons: 1:no_slot, 2:no_slot, 3:no_slot, 4:no_slot, 5:no_slot");
  EXPECT_EQ(p.reasons.size(), 6u);
  EXPECT_EQ(p.pause, milliseconds(100));
}

TEST_F(DecisionLoopTest, FirstPassingRuleWinsAndEarlierReasonsAreNotLogged) {
  set_rules({rule("a", "3"), rule("b", "4")});
  map_key("3", 2);
  map_key("4", 3);
  ready(2, false);
  ready(3);
  game([](GameState& g) {
    g.focus = 40;
    g.player_health_pct = 77;
  });
  DecisionPass p = evaluate();
  EXPECT_EQ(p.choice, "4");
  EXPECT_THAT(p.reasons, ElementsAre("S2:on_cd"));
  EXPECT_EQ(p.log.back(), "[ROT] c=1 res=40% hp=77% m=Chill \xE2\x86\x92 4");
  EXPECT_EQ(pending(), "4");
}

// One rule on hotkey "4" in slot 3; each case sets the scene and says what the pass must do.
struct CheckCase {
  const char* name;
  std::function<void(PriorityRule&, GameState&, TimePoint now)> setup;
  bool chosen;
  std::vector<std::string> reasons;
};

class RuleChecks : public DecisionLoopTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(RuleChecks, DecideAsTheTableSays) {
  const CheckCase& c = GetParam();
  PriorityRule r = rule("leap_smash", "4");
  map_key("4", 3);
  {
    auto g = st.game_state->write();
    g->slots[3].ready = true;
    g->slots[3].on_cooldown = false;
    c.setup(r, *g, clock.now());
  }
  set_rules({r});
  DecisionPass p = evaluate();
  EXPECT_EQ(p.choice.has_value(), c.chosen) << c.name;
  EXPECT_EQ(p.reasons, c.reasons) << c.name;
  if (!c.chosen && c.reasons.empty()) {
    EXPECT_EQ(p.log.size(), 2u) << "no reasons line expected";
  }
}

const auto ms = [](int n) { return milliseconds(n); };

INSTANTIATE_TEST_SUITE_P(
    Table, RuleChecks,
    ::testing::Values(
        CheckCase{"ready", [](PriorityRule&, GameState&, TimePoint) {}, true, {}},
        CheckCase{"on cooldown", [](PriorityRule&, GameState& g, TimePoint) {
                    g.slots[3].ready = false;
                    g.slots[3].on_cooldown = true;
                  }, false, {"S3:on_cd"}},
        CheckCase{"never probed", [](PriorityRule&, GameState& g, TimePoint) { g.slots[3].ready = false; }, false,
                  {"S3:!rdy"}},
        CheckCase{"own cooldown running although ready again", [](PriorityRule& r, GameState& g, TimePoint now) {
                    r.cooldown_ms = 3000;
                    g.cooldown_started[3] = now - ms(1200);
                  }, false, {"S3:cd_3000ms"}},
        CheckCase{"own cooldown over", [](PriorityRule& r, GameState& g, TimePoint now) {
                    r.cooldown_ms = 3000;
                    g.cooldown_started[3] = now - ms(3000);
                  }, true, {}},
        CheckCase{"required cast missing", [](PriorityRule& r, GameState&, TimePoint) {
                    r.requires_after_ability = "war_cry";
                    r.requires_after_secs = 2;
                  }, false, {"4:no_after"}},
        CheckCase{"required cast too old", [](PriorityRule& r, GameState& g, TimePoint now) {
                    r.requires_after_ability = "war_cry";
                    r.requires_after_secs = 2;
                    g.last_cast["war_cry"] = now - ms(2001);
                  }, false, {"4:after_exp"}},
        CheckCase{"required cast recent", [](PriorityRule& r, GameState& g, TimePoint now) {
                    r.requires_after_ability = "war_cry";
                    r.requires_after_secs = 2;
                    g.last_cast["war_cry"] = now - ms(2000);
                  }, true, {}},
        CheckCase{"required cast without window is off", [](PriorityRule& r, GameState&, TimePoint) {
                    r.requires_after_ability = "war_cry";
                  }, true, {}},
        CheckCase{"MyHP Below at the limit", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::MyHP, ConditionOp::Below, 50)};
                    g.player_health_pct = 50;
                  }, true, {}},
        CheckCase{"MyHP Below above the limit", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::MyHP, ConditionOp::Below, 50)};
                    g.player_health_pct = 51;
                  }, false, {"4:hp51<50%"}},
        CheckCase{"MyHP Above below the limit", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::MyHP, ConditionOp::Above, 50)};
                    g.player_health_pct = 49;
                  }, false, {"4:hp49>50%"}},
        CheckCase{"val compared modulo 256, written in full", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::MyHP, ConditionOp::Below, 306)};
                    g.player_health_pct = 51;
                  }, false, {"4:hp51<306%"}},
        CheckCase{"EnemyHP Below fails silently", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::EnemyHP, ConditionOp::Below, 30)};
                    g.target_health_pct = 40;
                  }, false, {}},
        CheckCase{"EnemyHP Above", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::EnemyHP, ConditionOp::Above, 30)};
                    g.target_health_pct = 30;
                  }, true, {}},
        CheckCase{"PartyHP AnyBelow without party frames", [](PriorityRule& r, GameState&, TimePoint) {
                    r.active_conditions = {cond(ConditionType::PartyHP, ConditionOp::AnyBelow, 50)};
                  }, false, {}},
        CheckCase{"PartyHP AllAbove without party frames", [](PriorityRule& r, GameState&, TimePoint) {
                    r.active_conditions = {cond(ConditionType::PartyHP, ConditionOp::AllAbove, 50)};
                  }, true, {}},
        CheckCase{"PartyHP AnyBelow with a low member", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::PartyHP, ConditionOp::AnyBelow, 50)};
                    g.party = {{"p1", 90}, {"p2", 49}};
                  }, true, {}},
        CheckCase{"PartyHP AllAbove with a low member", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::PartyHP, ConditionOp::AllAbove, 50)};
                    g.party = {{"p1", 90}, {"p2", 49}};
                  }, false, {}},
        CheckCase{"Resource Above fails with R", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::Resource, ConditionOp::Above, 60)};
                    g.focus = 40;
                    g.focus_max = 100;
                  }, false, {"4:res40>60%"}},
        CheckCase{"Resource as a share of the maximum", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::Resource, ConditionOp::Below, 49)};
                    g.focus = 99;
                    g.focus_max = 200;
                  }, true, {}},
        CheckCase{"Resource with no maximum is 0", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::Resource, ConditionOp::Above, 1)};
                    g.focus = 80;
                  }, false, {"4:res0>1%"}},
        CheckCase{"After: id unknown to the table passes", [](PriorityRule& r, GameState&, TimePoint) {
                    r.active_conditions = {cond(ConditionType::After, ConditionOp::Below, 5, 999)};
                  }, true, {}},
        CheckCase{"After: known id never cast fails", [](PriorityRule& r, GameState&, TimePoint) {
                    r.active_conditions = {cond(ConditionType::After, ConditionOp::NA, 5, 1226)};
                  }, false, {}},
        CheckCase{"After: recent cast passes", [](PriorityRule& r, GameState& g, TimePoint now) {
                    r.active_conditions = {cond(ConditionType::After, ConditionOp::NA, 5, 1226)};
                    g.last_cast["war_cry"] = now - seconds(5);
                  }, true, {}},
        CheckCase{"After: old cast fails", [](PriorityRule& r, GameState& g, TimePoint now) {
                    r.active_conditions = {cond(ConditionType::After, ConditionOp::Above, 5, 1226)};
                    g.last_cast["war_cry"] = now - ms(5001);
                  }, false, {}},
        CheckCase{"types the loop does not evaluate pass", [](PriorityRule& r, GameState&, TimePoint) {
                    for (auto ct : {ConditionType::Delay, ConditionType::Boss, ConditionType::Interrupt,
                                    ConditionType::MobCount, ConditionType::InCombat, ConditionType::NotLastCast,
                                    ConditionType::CdRemaining, ConditionType::HasTarget}) {
                      r.active_conditions.push_back(cond(ct, ConditionOp::Below, 0));
                    }
                  }, true, {}},
        CheckCase{"ops a type does not honour pass", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::MyHP, ConditionOp::Active, 0),
                                           cond(ConditionType::Resource, ConditionOp::AnyBelow, 90),
                                           cond(ConditionType::Buff, ConditionOp::Below, 0, 7)};
                    g.player_health_pct = 90;
                  }, true, {}},
        CheckCase{"first failing condition gives the reason", [](PriorityRule& r, GameState& g, TimePoint) {
                    r.active_conditions = {cond(ConditionType::MyHP, ConditionOp::Above, 10),
                                           cond(ConditionType::Resource, ConditionOp::Above, 50),
                                           cond(ConditionType::MyHP, ConditionOp::Below, 5)};
                    g.player_health_pct = 20;
                  }, false, {"4:res0>50%"}}));

TEST_F(DecisionLoopTest, SlotOutsideTheBarIsNotReady) {
  set_rules({rule("a", "4")});
  map_key("4", 20);
  EXPECT_THAT(evaluate().reasons, ElementsAre("S20:!rdy"));
}

TEST_F(DecisionLoopTest, LowerCaseSpendSelectsChillRulesAndCooldownModeWithholds) {
  auto hs = default_hero_settings("Tariq");
  hs.mode = "spend";
  hs.rules_chill = {rule("big_hit", "1"), rule("small_hit", "2")};
  hs.rules_spend = {rule("spender", "3")};
  hs.cooldown_abilities = {"big_hit"};
  *st.hero_settings->write() = hs;
  for (std::uint32_t s = 0; s < 3; ++s) {
    map_key(std::to_string(s + 1), s);
    ready(s);
  }
  EXPECT_EQ(evaluate().choice, "1");
  st.cooldown_mode->store(true);
  DecisionPass p = evaluate();
  EXPECT_EQ(p.choice, "2");
  EXPECT_THAT(p.log.back(), HasSubstr("m=spend"));
  st.hero_settings->write()->mode = "Spend";
  EXPECT_EQ(evaluate().choice, "3");
}

// The Cooldowns page stores the numeric id, rules carry the name; either spelling on
// either side withholds the rule.
TEST_F(DecisionLoopTest, CooldownModeWithholdsAProtectedAbilityInEitherSpelling) {
  struct Case {
    const char* rule_id;
    const char* protected_id;
    bool withheld;
  };
  const Case cases[] = {
      {"leap_smash", "1225", true},      {"1225", "leap_smash", true}, {"Leap-Smash", "1225", true},
      {"leap_smash", "Leap Smash", true}, {"leap_smash", "1226", false}, {"leap_smash", "9999", false},
      {"1225", "1225", true},
  };
  map_key("1", 0);
  map_key("2", 1);
  ready(0);
  ready(1);
  st.cooldown_mode->store(true);
  for (const Case& c : cases) {
    {
      auto hs = st.hero_settings->write();
      hs->rules_chill = {rule(c.rule_id, "1"), rule("filler", "2")};
      hs->cooldown_abilities = {c.protected_id};
    }
    EXPECT_EQ(evaluate().choice, c.withheld ? "2" : "1") << c.rule_id << " / " << c.protected_id;
  }
}

TEST(ComparableAbilityId, NumbersGoThroughTheTableAndNamesAreNormalised) {
  const NumericAbilityTable table{{1219, "face_breaker"}};
  EXPECT_EQ(comparable_ability_id("1219", table), "face_breaker");
  EXPECT_EQ(comparable_ability_id("Face-Breaker", table), "face_breaker");
  EXPECT_EQ(comparable_ability_id("1220", table), "1220");
  EXPECT_EQ(comparable_ability_id("99999999999999999999", table), "99999999999999999999");
  EXPECT_EQ(comparable_ability_id("", table), "");
}

TEST_F(DecisionLoopTest, RunningChannelBlocksEveryRuleWithoutReasons) {
  PriorityRule channel = rule("beam", "9");
  channel.channel_ms = 2000;
  set_rules({rule("a", "4"), channel});
  map_key("4", 3);
  map_key("9", 8);
  ready(3);
  game([&](GameState& g) { g.cooldown_started[8] = clock.now() - milliseconds(500); });
  DecisionPass p = evaluate();
  EXPECT_FALSE(p.choice);
  EXPECT_TRUE(p.reasons.empty());
  EXPECT_EQ(p.log.size(), 2u);  // [ENG] and [ROT] only
  game([&](GameState& g) { g.cooldown_started[8] = clock.now() - milliseconds(2000); });
  EXPECT_EQ(evaluate().choice, "4");
}

TEST_F(DecisionLoopTest, MaxPerPullCountsUntilInputIsSwitchedOff) {
  PriorityRule once = rule("opener", "4");
  once.max_per_pull = 1;
  set_rules({once});
  map_key("4", 3);
  ready(3);
  EXPECT_EQ(evaluate().choice, "4");
  DecisionPass second = evaluate();
  EXPECT_FALSE(second.choice);
  EXPECT_THAT(second.reasons, ElementsAre("4:max1"));

  st.input_enabled->store(false);
  DecisionPass off = loop.step();
  EXPECT_EQ(off.kind, Kind::Off);
  EXPECT_EQ(off.pause, milliseconds(100));
  st.input_enabled->store(true);
  EXPECT_EQ(evaluate().choice, "4");
}

TEST_F(DecisionLoopTest, MountPauseIdlesWithoutCounting) {
  st.mount_paused->store(true);
  DecisionPass p = loop.step();
  EXPECT_EQ(p.kind, Kind::MountPause);
  EXPECT_EQ(p.pause, milliseconds(50));
  EXPECT_TRUE(p.log.empty());
  EXPECT_EQ(loop.evaluations(), 0u);
}

TEST_F(DecisionLoopTest, ConfirmedPressStartsTheGlobalCooldown) {
  set_rules({rule("a", "4")});
  map_key("4", 3);
  ready(3);
  EXPECT_EQ(evaluate().choice, "4");

  // The input sender took the key and reports the press.
  st.pending_key->lock()->reset();
  const TimePoint sent = clock.now();
  *st.last_press->lock() = std::make_pair(3u, sent);
  clock.advance(milliseconds(30));
  DecisionPass waiting = loop.step();
  EXPECT_EQ(waiting.kind, Kind::AwaitingConfirmation);
  EXPECT_EQ(waiting.pause, milliseconds(25));
  EXPECT_TRUE(waiting.log.empty());
  EXPECT_TRUE(st.last_press->lock()->has_value());
  EXPECT_EQ(loop.evaluations(), 2u);

  clock.advance(milliseconds(25));
  DecisionPass confirmed = loop.step();
  EXPECT_THAT(confirmed.log, ElementsAre("[GCD] started slot=3 (input-driven, 55ms after send)"));
  EXPECT_FALSE(st.last_press->lock()->has_value());
  EXPECT_FALSE(pending());

  DecisionPass g1 = evaluate();
  EXPECT_FALSE(g1.choice);
  EXPECT_THAT(g1.reasons, ElementsAre("GCD:700ms"));
  EXPECT_EQ(g1.log.back(), "[ROT] c=4 reasons: GCD:700ms");
  clock.advance(milliseconds(400));
  EXPECT_THAT(evaluate().reasons, ElementsAre("GCD:300ms"));
  clock.advance(milliseconds(300));
  EXPECT_EQ(evaluate().choice, "4");
}

TEST_F(DecisionLoopTest, PressDuringACooldownIsDroppedAfterTimeout) {
  set_rules({rule("a", "4")});
  map_key("4", 3);
  ready(3);
  *st.last_press->lock() = std::make_pair(3u, clock.now());
  clock.advance(milliseconds(60));
  loop.step();  // starts the cooldown
  *st.last_press->lock() = std::make_pair(3u, clock.now());
  clock.advance(milliseconds(200));
  EXPECT_TRUE(loop.step().log.empty());
  clock.advance(milliseconds(101));
  DecisionPass p = loop.step();
  EXPECT_THAT(p.log, ElementsAre("[CAST] pending slot=3 forced timeout (301ms)"));
  EXPECT_FALSE(st.last_press->lock()->has_value());
}

TEST_F(DecisionLoopTest, BuffReadsTheGoldRingOfTheAbilitysSlot) {
  PriorityRule r = rule("a", "4");
  r.active_conditions = {cond(ConditionType::Buff, ConditionOp::Active, 1, 1225)};
  set_rules({r});
  map_key("4", 3);
  ready(3);

  DecisionPass missing = evaluate();
  EXPECT_FALSE(missing.choice);
  EXPECT_TRUE(missing.reasons.empty());
  EXPECT_THAT(missing.log, ::testing::Contains("[BUFF] Active: ability_id 1225 not found in ability_slots"));

  st.calibration->lock()->slot_ability_ids[5] = 1225;
  game([](GameState& g) { g.slots[5].gold_ratio = 0.08; });
  EXPECT_FALSE(evaluate().choice);
  EXPECT_FALSE(evaluate().choice);
  EXPECT_EQ(loop.gold_counters()[5], 2);
  EXPECT_EQ(evaluate().choice, "4");  // third lit pass in a row

  // Passes held by the global cooldown leave the counters alone.
  *st.last_press->lock() = std::make_pair(3u, clock.now());
  clock.advance(milliseconds(60));
  loop.step();
  game([](GameState& g) { g.slots[5].gold_ratio = 0.0; });
  EXPECT_THAT(evaluate().reasons, ElementsAre("GCD:700ms"));
  EXPECT_EQ(loop.gold_counters()[5], 3);
  clock.advance(milliseconds(700));
  EXPECT_FALSE(evaluate().choice);  // ring dark: 3 -> 2
  EXPECT_EQ(loop.gold_counters()[5], 2);
}

TEST_F(DecisionLoopTest, EngineLineIsWrittenOnce) {
  set_rules({rule("a", "4")});
  *st.last_press->lock() = std::make_pair(3u, clock.now());
  EXPECT_THAT(loop.step().log, ElementsAre("[ENG] rules: a/4"));
  st.last_press->lock()->reset();
  for (int i = 0; i < 3; ++i) {
    for (const auto& line : loop.step().log) EXPECT_THAT(line, ::testing::Not(HasSubstr("[ENG]")));
  }
}

TEST(RecordCast, KeysByAbilityIdInBothSpellings) {
  NumericAbilityTable table{{1225, "leap_smash"}};
  PixelConfig cal;
  cal.slot_abilities[2] = "1225";
  cal.slot_abilities[4] = "Face-Breaker";
  cal.slot_ability_ids[6] = 1225;
  GameState g;
  const TimePoint t(std::chrono::seconds(50));
  record_cast(g, cal, 2, t, table);
  EXPECT_EQ(g.last_cast.count("leap_smash"), 1u);
  EXPECT_EQ(g.last_cast.count("1225"), 1u);
  record_cast(g, cal, 4, t + seconds(1), table);
  EXPECT_EQ(g.last_cast.at("face_breaker"), t + seconds(1));
  record_cast(g, cal, 6, t + seconds(2), table);
  EXPECT_EQ(g.last_cast.at("leap_smash"), t + seconds(2));
  const auto before = g.last_cast;
  record_cast(g, cal, 16, t, table);
  record_cast(g, cal, 0, t, table);  // empty slot
  EXPECT_EQ(g.last_cast, before);
}

TEST_F(DecisionLoopTest, RecordedCastSatisfiesAfter) {
  PriorityRule r = rule("follow_up", "4");
  r.active_conditions = {cond(ConditionType::After, ConditionOp::NA, 3, 1225)};
  set_rules({r});
  map_key("4", 3);
  ready(3);
  EXPECT_FALSE(evaluate().choice);
  st.calibration->lock()->slot_abilities[1] = "1225";
  {
    auto g = st.game_state->write();
    record_cast(*g, *st.calibration->lock(), 1, clock.now(), table);
  }
  clock.advance(milliseconds(2500));
  EXPECT_EQ(evaluate().choice, "4");
}

// Waits here are real; the bounds are generous, so only an unended pause fails them.
TEST_F(DecisionLoopTest, ASlotChangeEndsAnEvaluationsPauseButNotACooldownsOrAnOffPass) {
  using Steady = std::chrono::steady_clock;
  set_rules({rule("a", "4")});
  map_key("4", 3);
  auto waited = [&](DecisionPass p, milliseconds pause, const std::function<void()>& meanwhile) {
    p.pause = pause;
    const auto t0 = Steady::now();
    std::thread other(meanwhile);
    loop.wait_after(p);
    other.join();
    return std::chrono::duration_cast<milliseconds>(Steady::now() - t0);
  };
  auto nudge_soon = [&] {
    std::this_thread::sleep_for(milliseconds(20));
    st.slots_committed->notify();
  };

  DecisionPass p = evaluate();  // slot 3 dark: nothing chosen
  EXPECT_FALSE(p.choice);
  EXPECT_LT(waited(p, seconds(60), nudge_soon), seconds(30));
  // A change while the pass ran is not lost; one before it read the slots does not count.
  st.slots_committed->notify();
  EXPECT_LT(waited(p, seconds(60), [] {}), seconds(30));
  st.slots_committed->notify();
  p = evaluate();
  EXPECT_GE(waited(p, milliseconds(150), [] {}), milliseconds(150));

  DecisionPass off;
  off.kind = Kind::Off;
  EXPECT_GE(waited(off, milliseconds(150), nudge_soon), milliseconds(150));

  // In the global cooldown nothing can be chosen: the pause runs out.
  ready(3);
  EXPECT_EQ(evaluate().choice, "4");
  *st.last_press->lock() = std::make_pair(3u, clock.now());
  clock.advance(milliseconds(60));
  EXPECT_EQ(loop.step().kind, Kind::AwaitingConfirmation);  // starts the cooldown
  p = evaluate();
  EXPECT_FALSE(p.choice);
  EXPECT_GE(waited(p, milliseconds(150), nudge_soon), milliseconds(150));
  clock.advance(milliseconds(700));
  EXPECT_LT(waited(p, seconds(60), nudge_soon), seconds(30));
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// A key the sender cannot press (stored by hand, or by an older page) never
// starves the rules below it.
TEST_F(DecisionLoopTest, ARuleWhoseKeyCannotBePressedIsPassedOverWithAReason) {
  set_rules({rule("a", "F25"), rule("b", "q"), rule("c", "F1")});
  for (const char* key : {"F25", "q", "F1"}) map_key(key, key[0] == 'F' && key[1] == '1' ? 2 : 1);
  ready(1);
  ready(2);
  DecisionPass p = evaluate();
  EXPECT_EQ(p.choice, "F1");
  EXPECT_THAT(p.reasons, ElementsAre("F25:unpressable", "q:unpressable"));
}

}  // namespace
}  // namespace quillon
