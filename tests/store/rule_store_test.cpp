#include "store/rule_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

PriorityRule rule(const std::string& id, const std::string& key) {
  PriorityRule r;
  r.ability_id = id;
  r.hotkey = key;
  return r;
}

StoredRuleConfig config(const std::string& hero, const std::string& name, RuleSet chill, RuleSet spend = {}) {
  return StoredRuleConfig{hero, name, "2024-05-01T18:30:00Z", std::move(chill), std::move(spend)};
}

std::vector<std::string> names(const std::vector<StoredRuleConfig>& configs) {
  std::vector<std::string> out;
  for (const auto& c : configs) out.push_back(c.name);
  return out;
}

// Every file below `root`, relative to it.
std::vector<std::string> files_below(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RuleStore, SavesReplacesByNameAndRemembersTheLatest) {
  TempDir dir;
  PriorityRule conditioned = rule("leap_smash", "2");
  conditioned.active_conditions = {{ConditionType::Buff, ConditionOp::Active, 2, 1225}};
  conditioned.cooldown_ms = 9000;

  ASSERT_TRUE(store_rule_config(dir.str(), config("Tariq", "raid", {rule("face_breaker", "1")}, {conditioned})));
  ASSERT_TRUE(store_rule_config(dir.str(), config("Tariq", "solo", {rule("war_cry", "3")})));
  EXPECT_EQ(latest_rule_config(dir.str(), "TARIQ")->name, "solo");  // hero names match in any case

  // Saving "raid" again replaces it in place and makes it the latest.
  ASSERT_TRUE(store_rule_config(dir.str(), config("tariq", "raid", {rule("face_breaker", "5")}, {conditioned})));
  auto latest = latest_rule_config(dir.str(), "Tariq");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->name, "raid");
  EXPECT_EQ(latest->hero, "tariq");
  EXPECT_EQ(latest->saved_at, "2024-05-01T18:30:00Z");
  EXPECT_EQ(latest->rules_chill, RuleSet{rule("face_breaker", "5")});
  EXPECT_EQ(latest->rules_spend, RuleSet{conditioned});
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Tariq")), ElementsAre("raid", "solo"));

  // One pretty-printed file for the hero, written whole.
  EXPECT_THAT(files_below(dir.str()), ElementsAre("rules/tariq.json"));
  const std::string text = dir.read("rules/tariq.json");
  EXPECT_EQ(text.rfind("{\n  \"hero\": \"tariq\",\n  \"latest\": \"raid\",\n  \"configs\": [\n    {\n", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');

  EXPECT_FALSE(latest_rule_config(dir.str(), "Meiko"));
  EXPECT_TRUE(stored_rule_configs(dir.str(), "Meiko").empty());
}

TEST(RuleStore, HeroKeysAreFlatFileNames) {
  struct Case {
    std::string hero, key;
  };
  const Case cases[] = {
      {"Tariq", "tariq"},
      {"Gunde-2_x", "gunde-2_x"},
      {"../x", "%2E%2E%2Fx"},
      {"a\\b c", "a%5Cb%20c"},
      {std::string("n\0l", 3), "n%00l"},
      {"Ærin", "%C3%86rin"},
      {"CON", "%63on"},
      {"lpt9", "%6Cpt9"},
      {"com0", "com0"},  // not a device name
      {"console", "console"},
  };
  for (const Case& c : cases) EXPECT_EQ(hero_file_key(c.hero), c.key) << c.hero;
  EXPECT_EQ(rule_store_path("/d", ""), "");
  EXPECT_EQ(rule_store_path("", "Tariq"), "");
  EXPECT_FALSE(store_rule_config("", config("Tariq", "x", {})));
}

TEST(RuleStore, NamesFromTheUserNeverReachThePath) {
  TempDir dir;
  const std::string heroes[] = {"../../../outside", "a/b", std::string("x\0y", 3), "Tariq"};
  const std::string cfg_names[] = {"../../evil", "a/b", std::string("n\0ul", 4), "", "quillon", "C:\\x", "."};
  for (const std::string& hero : heroes) {
    for (const std::string& name : cfg_names) ASSERT_TRUE(store_rule_config(dir.str(), config(hero, name, {})));
  }
  EXPECT_THAT(files_below(dir.str()),
              ElementsAre("rules/%2E%2E%2F%2E%2E%2F%2E%2E%2Foutside.json", "rules/a%2Fb.json", "rules/tariq.json",
                          "rules/x%00y.json"));

  // Every one is found again by the id the list reports.
  const auto all = all_stored_rule_configs(dir.str());
  ASSERT_EQ(all.size(), 4u * std::size(cfg_names));
  for (const StoredRuleConfig& c : all) {
    const std::string id = stored_config_id(c);
    EXPECT_TRUE(is_stored_config_id(id));
    auto found = find_stored_config(dir.str(), id);
    ASSERT_TRUE(found) << id;
    EXPECT_EQ(found->name, c.name);
    EXPECT_EQ(found->hero, c.hero);
  }
}

TEST(RuleStore, IdsThatAreNotTheStoresFindNothing) {
  TempDir dir;
  ASSERT_TRUE(store_rule_config(dir.str(), config("Tariq", "raid", {})));
  dir.write("elsewhere.json", R"({"hero":"x","latest":"raid","configs":[{"name":"raid","rules_chill":[],"rules_spend":[]}]})");
  EXPECT_TRUE(find_stored_config(dir.str(), "local:tariq:raid"));
  for (const char* id : {"local:tariq:other", "local:tariq", "local::raid", "local:../elsewhere:raid",
                         "local:..%2Felsewhere:raid", "local:Tariq:raid", "local:con:raid", "tariq:raid", "17"}) {
    EXPECT_FALSE(find_stored_config(dir.str(), id)) << id;
  }
  EXPECT_FALSE(is_stored_config_id("17"));
}

TEST(RuleStore, UnreadableFilesAndEntries) {
  TempDir dir;
  // A file that does not read is moved aside, not overwritten.
  dir.write("rules/tariq.json", "{ half written");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store_rule_config(dir.str(), config("Tariq", "new", {rule("a", "1")})));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("moved aside"));
  EXPECT_EQ(dir.read("rules/tariq.json.unreadable"), "{ half written");
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Tariq")), ElementsAre("new"));

  // An entry whose rules no longer read is skipped but kept through later saves.
  dir.write("rules/meiko.json", R"({"hero":"Meiko","latest":"broken","configs":[
    {"name":"broken","rules_chill":[{"ability_id":"x"}],"rules_spend":[]},
    {"name":"fine","rules_chill":[],"rules_spend":[]}]})");
  EXPECT_FALSE(latest_rule_config(dir.str(), "Meiko"));
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Meiko")), ElementsAre("fine"));
  ASSERT_TRUE(store_rule_config(dir.str(), config("Meiko", "added", {})));
  EXPECT_THAT(dir.read("rules/meiko.json"), HasSubstr(R"("ability_id": "x")"));
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Meiko")), ElementsAre("fine", "added"));
}

TEST(RuleStore, TimestampIsUtcToTheSecond) {
  EXPECT_TRUE(std::regex_match(utc_timestamp_now(), std::regex(R"(20\d\d-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-6]\dZ)")))
      << utc_timestamp_now();
}

}  // namespace
}  // namespace quillon
