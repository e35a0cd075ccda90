/*
 * Pins down how rule lists pass between JSON and RuleSet, and how hero settings decide which rules
 * are in force. Reading is all or nothing: one bad rule, key or number refuses the whole list with
 * an error text and leaves the caller's target alone. A rule may arrive as an object with keys or
 * as an array of positions, but is written as an object with its keys in a fixed order, and valid
 * rules read back equal. The last tests cover hero defaults, the choice between the Chill and
 * Spend lists, and leaving out held abilities in cooldown mode.
 */
#include "state/rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillon {
namespace {

using ::testing::HasSubstr;

// Something to tell "left untouched" from "replaced by an empty list".
RuleSet sentinel() {
  PriorityRule r;
  r.ability_id = "sentinel";
  r.hotkey = "9";
  return {r};
}

// Uses EXPECT because a GoogleTest ASSERT cannot return from a function that yields a value. After
// a failure the caller still gets the list and goes on to its own comparison.
RuleSet read_ok(const std::string& text) {
  RuleSet out;
  std::string error;
  EXPECT_TRUE(read_rule_list_text(text, out, error)) << text << "\n" << error;
  return out;
}

// Fills the target with the sentinel first, so a reader that cleared or half filled it before
// failing is caught. The error is returned for the caller to compare.
std::string read_error(const std::string& text) {
  RuleSet out = sentinel();
  std::string error;
  EXPECT_FALSE(read_rule_list_text(text, out, error)) << text;
  EXPECT_EQ(out, sentinel()) << "a rejected list must leave the target alone: " << text;
  return error;
}

// Fields other than these two keep the struct's defaults: condition Ignore, numbers 0, texts and
// lists empty.
PriorityRule minimal(std::string ability, std::string hotkey) {
  PriorityRule r;
  r.ability_id = std::move(ability);
  r.hotkey = std::move(hotkey);
  return r;
}

// Every field away from its default, with the widest values each width allows.
PriorityRule full_rule() {
  PriorityRule r;
  r.ability_id = "crushing_blow";
  r.hotkey = "s-4";
  r.target_mode = "focus";
  r.condition = ResourceCondition::Below;
  // The largest 8-bit value; delay_ms holds the 16-bit and buff_stack_id the 32-bit maximum. A
  // field made narrower by mistake would change the number and fail the comparisons.
  r.fury_threshold = 255;
  r.delay_ms = 65535;
  // The numbers from here on differ from one another, so two swapped positions in the array form
  // would show up as unequal rules.
  r.hp_min = 10;
  r.hp_max = 90;
  r.enemy_hp_above = 20;
  r.buff_stack_id = 4294967295u;
  r.buff_stack_min = 3;
  r.requires_after_ability = "charge";
  r.requires_after_secs = 4;
  r.max_per_pull = 2;
  r.cooldown_ms = 12000;
  r.channel_ms = 1500;
  // One condition has an op that compares and the other has NA with the widest extra_id, so both
  // kinds go through reading and writing.
  r.active_conditions = {{ConditionType::EnemyHP, ConditionOp::Below, 35, 0},
                         {ConditionType::After, ConditionOp::NA, 3, 4294967295u}};
  return r;
}

TEST(RuleRead, ObjectWithOnlyRequiredKeysTakesDefaults) {
  RuleSet rules = read_ok(R"([{"ability_id":"slam","hotkey":"1","condition":"Above","fury_threshold":40}])");
  // The expected rule sets just the four required keys; the rest must equal a default
  // PriorityRule, not merely be accepted.
  PriorityRule want = minimal("slam", "1");
  want.condition = ResourceCondition::Above;
  want.fury_threshold = 40;
  EXPECT_EQ(rules, RuleSet{want});
}

TEST(RuleRead, ObjectWithEveryKeyAndUnknownOnes) {
  // Unknown keys (colour and enabled in the rule, note in a condition) are skipped without an
  // error. The two conditions also show that object and array form can mix inside one rule.
  RuleSet rules = read_ok(R"([{
    "ability_id":"crushing_blow","hotkey":"s-4","target_mode":"focus","condition":"Below",
    "fury_threshold":255,"delay_ms":65535,"hp_min":10,"hp_max":90,"enemy_hp_above":20,
    "buff_stack_id":4294967295,"buff_stack_min":3,"requires_after_ability":"charge",
    "requires_after_secs":4,"max_per_pull":2,"cooldown_ms":12000,"channel_ms":1500,
    "active_conditions":[{"ct":"EnemyHP","op":"Below","val":35,"extra_id":0,"note":"x"},
                         ["After","NA",3,4294967295]],
    "colour":"red","enabled":true}])");
  EXPECT_EQ(rules, RuleSet{full_rule()});
}

TEST(RuleRead, ArrayFormFillsPositionsInOrder) {
  // Five values are the shortest array accepted, since fury_threshold, the last required field,
  // sits in fifth place. target_mode is optional as a key but comes third here, so it cannot be
  // left out.
  RuleSet five = read_ok(R"([["slam","1","st","Below",7]])");
  PriorityRule want = minimal("slam", "1");
  want.target_mode = "st";
  want.condition = ResourceCondition::Below;
  want.fury_threshold = 7;
  EXPECT_EQ(five, RuleSet{want});

  // The full form has 17 positions in the same order as the written keys, with the list of
  // conditions last.
  RuleSet seventeen = read_ok(R"([["crushing_blow","s-4","focus","Below",255,65535,10,90,20,4294967295,3,
      "charge",4,2,12000,1500,[["EnemyHP","Below",35,0],{"ct":"After","op":"NA","val":3,"extra_id":4294967295}]]])");
  EXPECT_EQ(seventeen, RuleSet{full_rule()});
}

TEST(RuleRead, BothFormsMixInOneList) {
  // The second rule's condition "x" is no known name and is read as Ignore, so it does not refuse
  // the list.
  RuleSet rules = read_ok(R"([["a","1","","Ignore",0],{"ability_id":"b","hotkey":"2","condition":"x","fury_threshold":0}])");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].ability_id, "a");
  EXPECT_EQ(rules[1].ability_id, "b");
}

TEST(RuleRead, EmptyListIsValid) {
  // Starting from the sentinel shows that a valid empty list really replaces the old rules; an
  // untouched target would still hold one.
  RuleSet out = sentinel();
  std::string error;
  EXPECT_TRUE(read_rule_list_text(" [ ] ", out, error));
  EXPECT_TRUE(out.empty());
}

TEST(RuleRead, ConditionIsLenientAndWrittenBackAsIgnore) {
  struct Case {
    const char* text;
    ResourceCondition want;
  };
  // Names match exactly: "above" and "Below " with its trailing space both turn into Ignore. This
  // leniency belongs to the rule's own condition; unknown ct and op names inside active_conditions
  // are refused.
  const Case cases[] = {
      {"Above", ResourceCondition::Above}, {"Below", ResourceCondition::Below},
      {"Ignore", ResourceCondition::Ignore}, {"", ResourceCondition::Ignore},
      {"sometimes", ResourceCondition::Ignore}, {"above", ResourceCondition::Ignore},
      {"Below ", ResourceCondition::Ignore},
  };
  for (const Case& c : cases) {
    // Built as a Json value to go through read_rule_list, the entry for input that is already
    // parsed, instead of the text version.
    Json list = Json::array({{{"ability_id", "a"}, {"hotkey", "1"}, {"condition", c.text}, {"fury_threshold", 0}}});
    RuleSet out;
    std::string error;
    ASSERT_TRUE(read_rule_list(list, out, error)) << c.text << ": " << error;
    EXPECT_EQ(out.at(0).condition, c.want) << c.text;
    // The original text is not kept: "sometimes" is read as Ignore and written back as "Ignore".
    Json written = Json::parse(write_rule_list(out));
    EXPECT_EQ(written[0]["condition"], std::string(resource_condition_name(c.want))) << c.text;
  }
}

TEST(RuleRead, EverySpellingMapsToItsNumber) {
  // The order matters: the index of a name must equal the number of its ConditionType, as the
  // casts below rely on it. The same holds for ops and ConditionOp, so a new enumerator needs its
  // name at the same place here.
  const std::vector<std::string> types = {"MyHP", "EnemyHP", "PartyHP", "Delay", "After", "Buff", "Boss",
                                          "Interrupt", "MobCount", "InCombat", "NotLastCast", "CdRemaining",
                                          "HasTarget", "Resource"};
  const std::vector<std::string> ops = {"Below", "Above", "Active", "NotActive", "AnyBelow", "AllAbove", "NA"};
  Json conditions = Json::array();
  // With 14 types and 7 ops, the ops go round twice. InCombat at index 9, for example, is paired
  // with ops[9 % 7], which is Active.
  for (std::size_t i = 0; i < types.size(); ++i) conditions.push_back({types[i], ops[i % ops.size()], i, 0});
  // Conditions are the 17th position, so the sixteen before them have to be filled even though
  // this test does not look at them.
  Json list = Json::array({Json::array({"a", "1", "", "Ignore", 0, 0, 0, 0, 0, 0, 0, "", 0, 0, 0, 0, conditions})});
  RuleSet out;
  std::string error;
  ASSERT_TRUE(read_rule_list(list, out, error)) << error;
  const auto& read = out.at(0).active_conditions;
  ASSERT_EQ(read.size(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(read[i].ct, static_cast<ConditionType>(i)) << types[i];
    EXPECT_EQ(read[i].op, static_cast<ConditionOp>(i % ops.size())) << ops[i % ops.size()];
    EXPECT_EQ(condition_type_name(read[i].ct), types[i]);
    EXPECT_EQ(condition_op_name(read[i].op), ops[i % ops.size()]);
  }
}

// Each of these must reject the whole list (the helper also checks the target is untouched).
TEST(RuleRead, RejectsWithATextNamingTheProblem) {
  // A valid rule used in two ways: placed before a bad rule, to show that the good one is not
  // kept, or with its closing brace cut off by substr, so that more keys can be added.
  const std::string ok = R"({"ability_id":"ok","hotkey":"1","condition":"Above","fury_threshold":1})";
  struct Case {
    std::string text;
    std::string want;
  };
  // An integer out of range is an "invalid value", but 5.0 is an "invalid type" although it is
  // whole. null does not count as absent, even for the optional target_mode. A rule array may have
  // 5 to 17 values, and the length error names 17 even when it is too short; a condition array
  // needs exactly 4. A bad value carries its path, such as active_conditions[1].op, with indexes
  // from zero.
  const std::vector<Case> cases = {
      {R"({"rules":[]})", "invalid type: map, expected a sequence"},
      {R"("[]")", "invalid type: string \"[]\", expected a sequence"},
      {"[" + ok + R"(,{"ability_id":"b","condition":"Above","fury_threshold":1}])", "missing field `hotkey`"},
      {R"([{"ability_id":"b","hotkey":"1","condition":"Above"}])", "missing field `fury_threshold`"},
      {R"([{"hotkey":"1","condition":"Above","fury_threshold":1}])", "missing field `ability_id`"},
      {R"([{"ability_id":"b","hotkey":"1","fury_threshold":1}])", "missing field `condition`"},
      {R"([{"ability_id":"b","hotkey":"1","condition":1,"fury_threshold":1}])",
       "condition: invalid type: integer `1`, expected a string"},
      {R"([{"ability_id":"b","hotkey":"1","condition":null,"fury_threshold":1}])",
       "condition: invalid type: null, expected a string"},
      {R"([{"ability_id":"b","hotkey":"1","condition":"Above","fury_threshold":256}])",
       "fury_threshold: invalid value: integer `256`, expected u8"},
      {R"([{"ability_id":"b","hotkey":"1","condition":"Above","fury_threshold":-1}])",
       "fury_threshold: invalid value: integer `-1`, expected u8"},
      {R"([{"ability_id":"b","hotkey":"1","condition":"Above","fury_threshold":5.0}])",
       "fury_threshold: invalid type: floating point `5.0`, expected u8"},
      {R"([{"ability_id":"b","hotkey":"1","condition":"Above","fury_threshold":"5"}])",
       "fury_threshold: invalid type: string \"5\", expected u8"},
      {"[" + ok + R"(,{"ability_id":"b","hotkey":"1","condition":"Above","fury_threshold":1,"delay_ms":65536}])",
       "delay_ms: invalid value: integer `65536`, expected u16"},
      {R"([{"ability_id":"b","hotkey":"1","condition":"Above","fury_threshold":1,"cooldown_ms":4294967296}])",
       "cooldown_ms: invalid value: integer `4294967296`, expected u32"},
      {R"([{"ability_id":"b","hotkey":"1","condition":"Above","fury_threshold":1,"target_mode":null}])",
       "target_mode: invalid type: null, expected a string"},
      {R"([{"ability_id":7,"hotkey":"1","condition":"Above","fury_threshold":1}])",
       "ability_id: invalid type: integer `7`, expected a string"},
      {R"(["slam"])", "invalid type: string \"slam\", expected struct Raw"},
      {R"([["slam","1"]])", "invalid length 2, expected struct Raw with 17 elements"},
      {R"([["slam","1","st"]])", "invalid length 3, expected struct Raw with 17 elements"},
      {R"([[]])", "invalid length 0, expected struct Raw with 17 elements"},
      {R"([["a","1","","Ignore",0,0,0,0,0,0,0,"",0,0,0,0,[],0]])",
       "invalid length 18, expected struct Raw with 17 elements"},
      {R"([["a","1","","Ignore",300]])", "fury_threshold: invalid value: integer `300`, expected u8"},
      {"[" + ok.substr(0, ok.size() - 1) + R"(,"active_conditions":{}}])",
       "active_conditions: invalid type: map, expected a sequence"},
      {"[" + ok.substr(0, ok.size() - 1) + R"(,"active_conditions":[{"ct":"myhp","op":"Below","val":1,"extra_id":0}]}])",
       "active_conditions[0].ct: unknown variant `myhp`, expected one of `MyHP`, `EnemyHP`, `PartyHP`, `Delay`, "
       "`After`, `Buff`, `Boss`, `Interrupt`, `MobCount`, `InCombat`, `NotLastCast`, `CdRemaining`, `HasTarget`, "
       "`Resource`"},
      {"[" + ok.substr(0, ok.size() - 1) + R"(,"active_conditions":[["Delay","NA",0,0],["MyHP","below",1,0]]}])",
       "active_conditions[1].op: unknown variant `below`, expected one of `Below`, `Above`, `Active`, `NotActive`, "
       "`AnyBelow`, `AllAbove`, `NA`"},
      {"[" + ok.substr(0, ok.size() - 1) + R"(,"active_conditions":[{"ct":"MyHP","op":"Below","extra_id":0}]}])",
       "active_conditions[0]: missing field `val`"},
      {"[" + ok.substr(0, ok.size() - 1) + R"(,"active_conditions":[["MyHP","Below",1]]}])",
       "active_conditions[0]: invalid length 3, expected struct ActiveCondition with 4 elements"},
      {"[" + ok.substr(0, ok.size() - 1) + R"(,"active_conditions":[["MyHP","Below",1,0,0]]}])",
       "active_conditions[0]: invalid length 5, expected struct ActiveCondition with 4 elements"},
      {"[" + ok.substr(0, ok.size() - 1) + R"(,"active_conditions":["MyHP"]}])",
       "active_conditions[0]: invalid type: string \"MyHP\", expected struct ActiveCondition"},
      {"[" + ok.substr(0, ok.size() - 1) + R"(,"active_conditions":[["MyHP","Below",-5,0]]}])",
       "active_conditions[0].val: invalid value: integer `-5`, expected u32"},
      {"[" + ok.substr(0, ok.size() - 1) + R"(,"active_conditions":[[3,"Below",5,0]]}])",
       "active_conditions[0].ct: invalid type: integer `3`, expected a string"},
      {R"([{"ability_id":"a","hotkey":"1","hotkey":"2","condition":"Above","fury_threshold":1}])",
       "duplicate field `hotkey`"},
      {"[" + ok.substr(0, ok.size() - 1) + R"(,"active_conditions":[{"ct":"MyHP","ct":"MyHP","op":"Below","val":1,"extra_id":0}]}])",
       "duplicate field `ct`"},
  };
  for (const Case& c : cases) {
    // Compares the whole text, not a part of it, so any change of wording in the reader has to be
    // made here too.
    EXPECT_EQ(read_error(c.text), c.want) << c.text;
  }
}

// Rules usually arrive inside a larger document (settings, a configuration
// from the service); a repeated key deep inside must not be lost to the last
// value before the reader sees the rule.
TEST(RuleRead, RepeatedKeyInsideALargerDocumentIsRefused) {
  const std::string rule = R"({"ability_id":"a","hotkey":"1","condition":"Above","fury_threshold":1})";
  // The repeats sit at three depths: a key of a rule, a key of a condition, and rules_chill
  // itself, where keeping the last value would replace a filled list with an empty one.
  const std::string cases[] = {
      R"({"hero":"Tariq","rules_chill":[{"ability_id":"a","hotkey":"1","hotkey":"2","condition":"Above","fury_threshold":1}]})",
      R"({"rules_spend":[)" + rule.substr(0, rule.size() - 1) +
          R"(,"active_conditions":[{"ct":"MyHP","op":"Below","op":"Above","val":1,"extra_id":0}]}]})",
      R"({"config":{"rules_chill":[)" + rule + R"(],"rules_chill":[]}})",
  };
  for (const std::string& text : cases) {
    std::string error;
    // The refusal comes from parse_json, before any rule reader runs, because a parsed value would
    // no longer show that a key had been given twice.
    EXPECT_FALSE(parse_json(text, &error).has_value()) << text;
    EXPECT_THAT(error, HasSubstr("duplicate field")) << text;
  }
}

TEST(RuleRead, ASetPastTheLimitIsRefusedWhole) {
  const std::string rule = R"({"ability_id":"a","hotkey":"1","condition":"Ignore","fury_threshold":0})";
  auto list_of = [&](std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + rule;
    return text + "]";
  };
  // The limit is inclusive: 500 rules are accepted and 501 are refused.
  EXPECT_EQ(read_ok(list_of(kMaxRulesPerSet)).size(), kMaxRulesPerSet);
  // The messages spell out 500, so a new value for kMaxRulesPerSet means changing these texts as
  // well.
  EXPECT_EQ(read_error(list_of(kMaxRulesPerSet + 1)), "a rule set can hold at most 500 rules; this one has 501");
  // The error gives the full size of the list, not the place where the limit was passed.
  EXPECT_EQ(read_error(list_of(10000)), "a rule set can hold at most 500 rules; this one has 10000");
}

TEST(RuleRead, BadValuesAreReportedBeforeMissingKeys) {
  // The other three required keys are missing too, yet the range error wins: 999 does not fit in 8
  // bits, and that is reported before the reader asks which keys were absent.
  EXPECT_EQ(read_error(R"([{"fury_threshold":999}])"), "fury_threshold: invalid value: integer `999`, expected u8");
}

TEST(RuleRead, TextThatIsNotOneJsonValueFails) {
  // "[] []" begins with a valid list, but a second value after it makes the whole text invalid.
  for (const char* text : {"", "[", "[] []", "[{\"ability_id\":}]", "nonsense"}) {
    std::string error = read_error(text);
    // Only asks for some text, since the exact wording of syntax errors is not fixed here.
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(RuleWrite, CompactObjectsWithEveryKeyInOrder) {
  PriorityRule r = minimal("slam", "1");
  r.active_conditions = {{ConditionType::Delay, ConditionOp::NA, 0, 0}};
  // Fields at their default are written out, not left out. The key order equals the positions of
  // the array form, and the comparison is by exact text, so moving or renaming a key fails here.
  EXPECT_EQ(write_rule_list({r}),
            R"([{"ability_id":"slam","hotkey":"1","target_mode":"","condition":"Ignore","fury_threshold":0,)"
            R"("delay_ms":0,"hp_min":0,"hp_max":0,"enemy_hp_above":0,"buff_stack_id":0,"buff_stack_min":0,)"
            R"("requires_after_ability":"","requires_after_secs":0,"max_per_pull":0,"cooldown_ms":0,"channel_ms":0,)"
            R"("active_conditions":[{"ct":"Delay","op":"NA","val":0,"extra_id":0}]}])");
  EXPECT_EQ(write_rule_list({}), "[]");
}

TEST(RuleWrite, ValueFormMatchesTextForm) {
  RuleSet rules = {full_rule(), minimal("b", "2")};
  // There are two ways to the same output, through a Json value and straight to text, and they
  // must agree to the byte, key order included.
  EXPECT_EQ(dump_json(rule_list_to_json(rules)), write_rule_list(rules));
  EXPECT_EQ(dump_json(rule_to_json(rules[0])), dump_json(rule_list_to_json(rules)[0]));
}

TEST(RuleWrite, UnwritableListBecomesEmptyArray) {
  PriorityRule r = minimal("a", "1");
  // The types have numbers 0 to 13, so 40 has no name to write. The result is an empty array for
  // the whole list: the good rule in front is not written either.
  r.active_conditions = {{static_cast<ConditionType>(40), ConditionOp::Below, 0, 0}};
  EXPECT_EQ(write_rule_list({minimal("ok", "2"), r}), "[]");
}

TEST(RuleWrite, WriteThenReadGivesTheSameRules) {
  // Quotes, a backslash and a tab all need escaping in JSON, so this name fails to come back if
  // either direction handles them wrongly.
  PriorityRule quoted = minimal("odd \"name\" \\ with\ttab", "s-Z");
  quoted.target_mode = "\xc3\xa9t\xc3\xa9 \xe2\x9a\x94";  // non-ASCII survives
  quoted.condition = ResourceCondition::Above;
  PriorityRule every_condition = minimal("multi", "0");
  // Covers each of the 14 types once and each of the 7 ops twice, with a value of its own: t = 9
  // gives type 9, op 2 and value 9000. Both numbers follow the sizes of the enums.
  for (int t = 0; t < 14; ++t) {
    every_condition.active_conditions.push_back(
        {static_cast<ConditionType>(t), static_cast<ConditionOp>(t % 7), static_cast<std::uint32_t>(t * 1000), 7});
  }
  // The second list has a rule with empty texts: the required keys must be present, but they may
  // be empty.
  const std::vector<RuleSet> lists = {
      {},
      {minimal("", "")},
      {full_rule()},
      {quoted, every_condition, full_rule(), minimal("slam", "1")},
  };
  for (const RuleSet& rules : lists) {
    std::string text = write_rule_list(rules);
    RuleSet back;
    std::string error;
    ASSERT_TRUE(read_rule_list_text(text, back, error)) << text << "\n" << error;
    EXPECT_EQ(back, rules) << text;
  }
}

TEST(RuleSummary, CountsConditionsInsteadOfListingThem) {
  // active_conditions is a number here and a list in the full form. A summary also lacks condition
  // and fury_threshold, so it cannot be read back as a rule.
  EXPECT_EQ(dump_json(rule_summary(full_rule())), R"({"ability_id":"crushing_blow","hotkey":"s-4","active_conditions":2})");
  EXPECT_EQ(dump_json(rule_summary(minimal("a", "1"))), R"({"ability_id":"a","hotkey":"1","active_conditions":0})");
}

TEST(HeroDefaults, NameIsCanonicalisedOnlyForTheTwoKnownHeroes) {
  // The comparison ignores case but not spaces, so "tariq " stays as given. Names of other heroes
  // come back unchanged, with no capital added to "helena".
  const std::pair<const char*, const char*> cases[] = {
      {"tariq", "Tariq"}, {"TARIQ", "Tariq"}, {"Elarion", "Elarion"}, {"eLaRiOn", "Elarion"},
      {"helena", "helena"}, {"Meiko", "Meiko"}, {"", ""}, {"tariq ", "tariq "},
  };
  for (const auto& [given, want] : cases) {
    HeroSettings hs = default_hero_settings(given);
    EXPECT_EQ(hs.hero, want) << given;
    EXPECT_EQ(hs.mode, "Chill");
    // The empty lists are expected for each name in the table, so a known hero gets no rules of
    // its own from the defaults.
    EXPECT_TRUE(hs.rules_chill.empty() && hs.rules_spend.empty() && hs.burst_sequence.empty() &&
                hs.cooldown_abilities.empty() && hs.slot_abilities.empty());
    for (std::uint32_t id : hs.slot_ability_ids) EXPECT_EQ(id, 0u);
  }
}

TEST(ActiveRuleSet, OnlyExactSpendSelectsTheSpendRules) {
  HeroSettings hs;
  hs.rules_chill = {minimal("chill", "1")};
  hs.rules_spend = {minimal("spend", "2")};
  // Anything but the exact text "Spend" falls back to the Chill rules, including "spend", a
  // trailing space and an empty mode.
  const std::pair<const char*, const char*> cases[] = {
      {"Spend", "spend"}, {"Chill", "chill"}, {"spend", "chill"}, {"SPEND", "chill"}, {"Spend ", "chill"}, {"", "chill"},
  };
  for (const auto& [mode, want] : cases) {
    hs.mode = mode;
    EXPECT_EQ(active_rule_set(std::as_const(hs)).at(0).ability_id, want) << mode;
    // Compares addresses, not contents: the const and non-const versions must both refer to the
    // list inside hs, so that an edit through one is seen through the other.
    EXPECT_EQ(&active_rule_set(hs), &active_rule_set(std::as_const(hs))) << mode;
  }
}

TEST(WorkingRules, CooldownModeDropsHeldAbilitiesKeepingOrder) {
  HeroSettings hs;
  hs.mode = "Spend";
  // big_cd appears twice under different hotkeys to show that each matching rule is dropped, not
  // just the first.
  hs.rules_spend = {minimal("a", "1"), minimal("big_cd", "2"), minimal("b", "3"), minimal("big_cd", "4"),
                    minimal("Other_CD", "5"), minimal("c", "6")};
  // Has a hotkey of its own, so "7" would appear in the results if the wrong mode's list were
  // used.
  hs.rules_chill = {minimal("chill", "7")};
  hs.cooldown_abilities = {"big_cd", "other_cd"};

  // Lists hotkeys instead of ability ids, because the hotkeys are unique here and show which of
  // the two big_cd rules remain.
  auto ids = [](const RuleSet& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(r.hotkey);
    return out;
  };
  // With cooldown mode off, cooldown_abilities has no effect and the full Spend list comes back in
  // order.
  EXPECT_THAT(ids(working_rules(hs, false)), ::testing::ElementsAre("1", "2", "3", "4", "5", "6"));
  // Matching is exact: "Other_CD" is not "other_cd".
  EXPECT_THAT(ids(working_rules(hs, true)), ::testing::ElementsAre("1", "3", "5", "6"));
  EXPECT_EQ(hs.rules_spend.size(), 6u) << "the stored set is never edited";
}

}  // namespace
}  // namespace quillon
