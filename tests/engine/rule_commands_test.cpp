/*
 * Sends the rule commands through the dispatcher with JSON arguments, then checks the result, the
 * settings in AppState, the line on standard error and what a later start would load from the data
 * folder. A command is all or nothing: a refused argument or a folder that cannot be written gives
 * an error and leaves the settings as they were. The fixture gives each test its own state and
 * temporary folder, so nothing stored by one test reaches another.
 */
#include "engine/rule_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/app_state.h"
#include "common/dispatcher.h"
#include "store/hero_choices.h"
#include "store/local_hero_settings.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class RuleCommands : public ::testing::Test {
 protected:
  RuleCommands() {
    // Stored choices go into the temporary folder. It is declared before state, so it is destroyed
    // after it.
    state.data_dir = data.str();
    *state.hero_settings->write() = default_hero_settings("Tariq");
    register_rule_commands(d);
  }

  // Runs a command and returns what it wrote to standard error.
  std::string run(const std::string& name, const Json& args, CommandResult& result) {
    ::testing::internal::CaptureStderr();
    // Captured around this call alone: GoogleTest allows one stderr capture at a time, and output
    // from the checks must not mix with the command's own.
    result = d.invoke(name, args, state);
    return ::testing::internal::GetCapturedStderr();
  }

  // Returns a copy, so the checks that follow do not keep the settings locked.
  HeroSettings settings() { return *state.hero_settings->read(); }

  testing::TempDir data;
  AppState state;
  Dispatcher d;
};

TEST_F(RuleCommands, SetModeStoresAnyTextUnchanged) {
  // The mode is not checked against a list of names. Rule selection compares it with exactly
  // "Spend", so "spend", "" and "burst!" are stored as given but select the Chill rules.
  for (const char* mode : {"Spend", "spend", "Chill", "", "burst!"}) {
    CommandResult r;
    std::string err = run("set_mode", {{"mode", mode}}, r);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(settings().mode, mode);
    EXPECT_EQ(err, std::string("[set_mode] mode=") + mode + "\n");
  }
}

TEST_F(RuleCommands, BurstSequenceReplacedFromJsonText) {
  CommandResult r;
  // The argument is a string that itself holds JSON, so it is parsed a second time; white space
  // around the array is allowed.
  std::string err = run("save_burst_sequence", {{"sequenceJson", " [\"1\", \"s-2\",\"Q\"] \n\t"}}, r);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  EXPECT_THAT(settings().burst_sequence, ElementsAre("1", "s-2", "Q"));
  EXPECT_EQ(err, "[burst] saved 3 abilities\n");

  // An empty array is a valid choice that clears the sequence, unlike empty text, which is a parse
  // error.
  err = run("save_burst_sequence", {{"sequenceJson", "[]"}}, r);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_THAT(settings().burst_sequence, IsEmpty());
  EXPECT_EQ(err, "[burst] saved 0 abilities\n");
}

TEST_F(RuleCommands, BadBurstSequenceFailsAndKeepsTheOldOne) {
  state.hero_settings->write()->burst_sequence = {"7", "8"};
  struct Case {
    const char* text;
    const char* want;  // part of the error text
  };
  // The first four texts are not exactly one JSON value. The rest parse but have the wrong shape,
  // and a bad element is named by its index from zero: in ["1", 2] the 2 is reported as [1].
  const Case cases[] = {
      {"", "parse error"},
      {"[\"1\",", "parse error"},
      {"[\"1\"] x", "parse error"},
      {"[\"1\"][]", "parse error"},
      {"{\"a\":\"1\"}", "invalid type: map, expected a sequence"},
      {"\"1\"", "invalid type: string \"1\", expected a sequence"},
      {"[\"1\", 2]", "[1]: invalid type: integer `2`, expected a string"},
      {"[null]", "[0]: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    CommandResult r;
    std::string err = run("save_burst_sequence", {{"sequenceJson", c.text}}, r);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_THAT(r.error, HasSubstr(c.want)) << c.text;
    EXPECT_THAT(settings().burst_sequence, ElementsAre("7", "8")) << c.text;
    // The "saved" line is written on success only, so a refused call must leave standard error
    // empty.
    EXPECT_EQ(err, "") << c.text;
  }
  // The failed calls must not have left the settings lock held or broken.
  CommandResult r;
  run("set_mode", {{"mode", "Spend"}}, r);
  EXPECT_TRUE(r.ok) << r.error;
}

TEST_F(RuleCommands, CooldownAbilitiesReplaced) {
  state.hero_settings->write()->cooldown_abilities = {"old"};
  CommandResult r;
  std::string err = run("save_cooldown_abilities", {{"abilities", {"big_cd", "Other"}}}, r);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  // The new list replaces the old one instead of adding to it, and upper and lower case are kept.
  EXPECT_THAT(settings().cooldown_abilities, ElementsAre("big_cd", "Other"));
  EXPECT_EQ(err, "[save_cooldown_abilities] saved 2 abilities\n");

  // Spelled out as Json::array() because empty braces would not make an empty array.
  err = run("save_cooldown_abilities", {{"abilities", Json::array()}}, r);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_THAT(settings().cooldown_abilities, IsEmpty());
  EXPECT_EQ(err, "[save_cooldown_abilities] saved 0 abilities\n");
}

TEST_F(RuleCommands, CooldownModeSwitchesBothWays) {
  CommandResult r;
  std::string err = run("set_cooldown_mode", {{"enabled", true}}, r);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  // This switch is a flag of its own in AppState, not a field of the hero settings like the other
  // choices.
  EXPECT_TRUE(state.cooldown_mode->load());
  EXPECT_EQ(err, "[cooldown_mode] set to true\n");

  err = run("set_cooldown_mode", {{"enabled", false}}, r);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(state.cooldown_mode->load());
  EXPECT_EQ(err, "[cooldown_mode] set to false\n");
}

// The auto-resume timer counts from the command's switch-on as from the hotkey's.
TEST_F(RuleCommands, CooldownModeOnRecordsWhenItWentOn) {
  CommandResult r;
  // The command stamps the time from the real steady clock, so the test can only bracket it
  // between a reading before and one after.
  const TimePoint before = SteadyClock::now();
  run("set_cooldown_mode", {{"enabled", true}}, r);
  const TimePoint after = SteadyClock::now();
  ASSERT_TRUE(r.ok) << r.error;
  auto since = state.cooldown_hold->on_since();
  ASSERT_TRUE(since);
  EXPECT_GE(*since, before);
  EXPECT_LE(*since, after);
  run("set_cooldown_mode", {{"enabled", false}}, r);
  // Switching off clears the start time, so a later switch-on cannot be counted from an old one.
  EXPECT_FALSE(state.cooldown_hold->on_since());
}

// Arguments of the wrong shape are turned away before anything changes.
TEST_F(RuleCommands, MissingOrMistypedArgumentsChangeNothing) {
  state.hero_settings->write()->burst_sequence = {"1"};
  state.hero_settings->write()->cooldown_abilities = {"cd"};
  struct Case {
    const char* command;
    Json args;
  };
  // Nothing is converted: neither 1 nor "true" passes for a boolean, and a bare string is no list.
  // Key names are case-sensitive, so "Mode" leaves mode missing, and a single bad element, as in
  // {"cd", 2}, refuses the whole list.
  const std::vector<Case> cases = {
      {"set_mode", Json::object()},
      {"set_mode", {{"mode", 1}}},
      {"set_mode", {{"Mode", "Spend"}}},
      {"save_burst_sequence", {{"sequenceJson", Json::array({"1"})}}},
      {"save_cooldown_abilities", {{"abilities", "cd"}}},
      {"save_cooldown_abilities", {{"abilities", {"cd", 2}}}},
      {"set_cooldown_mode", {{"enabled", "true"}}},
      {"set_cooldown_mode", {{"enabled", 1}}},
  };
  for (const Case& c : cases) {
    CommandResult r;
    std::string err = run(c.command, c.args, r);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
    // The error names the command, so the caller can tell which call was turned away.
    EXPECT_THAT(r.error, HasSubstr(c.command));
    EXPECT_EQ(err, "");
  }
  HeroSettings hs = settings();
  EXPECT_EQ(hs.mode, "Chill");
  EXPECT_THAT(hs.burst_sequence, ElementsAre("1"));
  EXPECT_THAT(hs.cooldown_abilities, ElementsAre("cd"));
  EXPECT_FALSE(state.cooldown_mode->load());
}

// What the three commands set comes back after a restart, for that hero only.
TEST_F(RuleCommands, ChoicesAreStoredPerHeroAndComeBackAfterARestart) {
  CommandResult r;
  run("set_mode", {{"mode", "Spend"}}, r);
  ASSERT_TRUE(r.ok) << r.error;
  run("save_burst_sequence", {{"sequenceJson", R"(["1","s-2"])"}}, r);
  ASSERT_TRUE(r.ok) << r.error;
  run("save_cooldown_abilities", {{"abilities", {"1219", "war_cry"}}}, r);
  ASSERT_TRUE(r.ok) << r.error;

  // A restart builds the hero's settings from this machine.
  HeroSettings again = local_hero_settings("Tariq", {data.str(), ""});
  EXPECT_EQ(again.mode, "Spend");
  EXPECT_THAT(again.burst_sequence, ElementsAre("1", "s-2"));
  EXPECT_THAT(again.cooldown_abilities, ElementsAre("1219", "war_cry"));
  EXPECT_EQ(local_hero_settings("tariq", {data.str(), ""}).mode, "Spend");  // the name as start-up spells it

  // Reads the same folder under another name: a hero without stored choices gets the defaults, not
  // those of the hero saved last.
  HeroSettings other = local_hero_settings("Helena", {data.str(), ""});
  EXPECT_EQ(other.mode, "Chill");
  EXPECT_THAT(other.burst_sequence, IsEmpty());
  EXPECT_THAT(other.cooldown_abilities, IsEmpty());

  // One choice changed later keeps the others.
  run("set_mode", {{"mode", "Chill"}}, r);
  again = local_hero_settings("Tariq", {data.str(), ""});
  EXPECT_EQ(again.mode, "Chill");
  // A command carries one choice, so storing it has to merge with what is already kept for the
  // hero; writing the mode alone would lose this sequence.
  EXPECT_THAT(again.burst_sequence, ElementsAre("1", "s-2"));
}

// Told it was kept only when it was: a folder that cannot be written fails the
// command and leaves the setting as it was.
TEST_F(RuleCommands, AChoiceThatCannotBeStoredFailsAndChangesNothing) {
  // The data folder's path leads to an ordinary file, so nothing can be created below it. That
  // makes storing fail without touching access rights.
  state.data_dir = data.file("not-a-folder");
  data.write("not-a-folder", "a file");
  struct Case {
    const char* command;
    Json args;
  };
  const std::vector<Case> cases = {
      {"set_mode", {{"mode", "Spend"}}},
      {"save_burst_sequence", {{"sequenceJson", R"(["1"])"}}},
      {"save_cooldown_abilities", {{"abilities", {"cd"}}}},
  };
  for (const Case& c : cases) {
    CommandResult r;
    run(c.command, c.args, r);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_THAT(r.error, HasSubstr("could not be saved")) << c.command;
  }
  // The commands aim at three different fields, so one look after the loop shows whether any of
  // them changed its setting despite the error.
  HeroSettings hs = settings();
  EXPECT_EQ(hs.mode, "Chill");
  EXPECT_THAT(hs.burst_sequence, IsEmpty());
  EXPECT_THAT(hs.cooldown_abilities, IsEmpty());
}

}  // namespace
}  // namespace quillon
