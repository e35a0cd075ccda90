/*
 * Exercises the rule store on a real directory tree: saving, listing, finding and deleting named
 * rule configurations. Each hero's configurations share one JSON file under rules/, named by an
 * escaped key of the hero's name, and the file also records which configuration is the latest.
 * Most tests build small configurations with the helpers, save them into a fresh TempDir, then
 * check both what the query functions return and which files exist. Others plant file contents by
 * hand first, to pin down how the store treats damaged, oversized or foreign files.
 */
#include "store/rule_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/files.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fields other than the ability id and hotkey keep their defaults, so two calls with the same
// arguments compare equal after a round trip through JSON.
PriorityRule rule(const std::string& id, const std::string& key) {
  PriorityRule r;
  r.ability_id = id;
  r.hotkey = key;
  return r;
}

// The timestamp is fixed, so tests can compare saved_at exactly without depending on the clock.
StoredRuleConfig config(const std::string& hero, const std::string& name, RuleSet chill, RuleSet spend = {}) {
  return StoredRuleConfig{hero, name, "2024-05-01T18:30:00Z", std::move(chill), std::move(spend)};
}

// Keeps the order the store returned, which lets ElementsAre check list order as well as content.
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
  // Directory iteration order is unspecified; sorting gives ElementsAre a stable sequence.
  // generic_string above keeps the separators as forward slashes on every platform.
  std::sort(out.begin(), out.end());
  return out;
}

// List order and latest are separate facts: saving raid, solo, raid leaves the list as raid, solo
// while the latest is raid. The spend rule carries a condition and a cooldown so that optional
// fields are covered by the round trip too.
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
  // The last save spelled the hero in lower case. It reaches the same file, and the spelling
  // returned is the one from that save.
  EXPECT_EQ(latest->hero, "tariq");
  EXPECT_EQ(latest->saved_at, "2024-05-01T18:30:00Z");
  EXPECT_EQ(latest->rules_chill, RuleSet{rule("face_breaker", "5")});
  EXPECT_EQ(latest->rules_spend, RuleSet{conditioned});
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Tariq")), ElementsAre("raid", "solo"));

  // One pretty-printed file for the hero, written whole.
  EXPECT_THAT(files_below(dir.str()), ElementsAre("rules/tariq.json"));
  const std::string text = dir.read("rules/tariq.json");
  // rfind with position 0 can only match at the start, so this is a prefix test. It fixes the
  // two-space indentation and the order of the top-level fields.
  EXPECT_EQ(text.rfind("{\n  \"hero\": \"tariq\",\n  \"latest\": \"raid\",\n  \"configs\": [\n    {\n", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');

  EXPECT_FALSE(latest_rule_config(dir.str(), "Meiko"));
  EXPECT_TRUE(stored_rule_configs(dir.str(), "Meiko").empty());
}

// ASCII letters are lowered and bytes outside the plain set become a percent sign with two
// upper-case hex digits. Non-ASCII bytes are escaped one by one without case folding. A name that
// Windows reserves for a device has its first letter escaped after lowering: CON becomes con, and
// c is 0x63, giving %63on.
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
  // An empty hero or an empty directory yields an empty path, and the save below reports failure
  // for an empty directory instead of writing relative to the working directory.
  EXPECT_EQ(rule_store_path("/d", ""), "");
  EXPECT_EQ(rule_store_path("", "Tariq"), "");
  EXPECT_FALSE(store_rule_config("", config("Tariq", "x", {})));
}

TEST(RuleStore, LongHeroNamesAreStoredUnderABoundedKey) {
  TempDir dir;
  std::string non_ascii;
  for (int i = 0; i < 40; ++i) non_ascii += "\xC3\x86";  // 80 bytes, 240 once escaped
  // These sit around the 200-character limit of a key. The second and third share their first 251
  // characters, the fourth is exactly at the limit, and the last passes it only once its percent
  // sign is escaped: 3 + 200 = 203.
  const std::string heroes[] = {non_ascii, std::string(251, 'a'), std::string(251, 'a') + "b",
                                std::string(200, 'x'), "%" + std::string(200, 'y')};
  for (const std::string& hero : heroes) {
    const std::string key = hero_file_key(hero);
    EXPECT_LE(key.size(), 200u) << hero;
    std::string error;
    ASSERT_TRUE(store_rule_config_or_fail(dir.str(), config(hero, "long", {rule("a", "1")}), error)) << error;
    auto found = stored_rule_configs(dir.str(), hero);
    ASSERT_EQ(found.size(), 1u) << hero;
    EXPECT_EQ(found[0].hero, hero);
    // The id must work with shortened keys as well, since the hero's full name cannot be recovered
    // from one.
    EXPECT_TRUE(find_stored_config(dir.str(), stored_config_id(found[0]))) << stored_config_id(found[0]);
  }
  // Short names keep the key they always had; long ones differ by their hash.
  EXPECT_EQ(hero_file_key(std::string(200, 'x')), std::string(200, 'x'));
  // A key over the limit keeps at most 160 characters, then a tilde and 16 hex digits, so here 177
  // in all.
  EXPECT_TRUE(std::regex_match(hero_file_key(std::string(201, 'x')), std::regex("x{160}~[0-9a-f]{16}")));
  EXPECT_NE(hero_file_key(heroes[1]), hero_file_key(heroes[2]));
  // Case is folded before hashing; otherwise a long name typed in another case would land in a
  // different file.
  EXPECT_EQ(hero_file_key(heroes[1]), hero_file_key(std::string(251, 'A')));
  // An escape is never cut in two.
  EXPECT_TRUE(std::regex_match(hero_file_key(non_ascii), std::regex("(%C3%86){26}%C3~[0-9a-f]{16}")))
      << hero_file_key(non_ascii);
  // One configuration per hero comes back, which also shows that no two of the five heroes shared
  // a file and replaced each other's entry.
  EXPECT_EQ(all_stored_rule_configs(dir.str()).size(), std::size(heroes));
}

TEST(RuleStore, StaleTemporariesOfTheStoreAreRemoved) {
  TempDir dir;
  ASSERT_TRUE(store_rule_config(dir.str(), config("Tariq", "raid", {})));
  dir.write("rules/.tariq.json.tmp-aB3dE6", "{ half");
  // Passing a time one hour ahead makes the file just written count as stale without the test
  // having to wait.
  const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::hours(1);
  EXPECT_EQ(remove_stale_rule_store_temps(dir.str(), later), 1u);
  EXPECT_THAT(files_below(dir.str()), ElementsAre("rules/tariq.json"));
  EXPECT_EQ(remove_stale_rule_store_temps("", later), 0u);
}

// Only the hero decides the file, through its escaped key; configuration names are stored as data
// inside it. Seven awkward names for each of four heroes therefore still leave four files.
TEST(RuleStore, NamesFromTheUserNeverReachThePath) {
  TempDir dir;
  // The explicit length keeps the embedded NUL, which a plain C string would cut off.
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

// An id has the form local, hero key, configuration name, joined by colons. Deleting b leaves c as
// the latest because b was not the latest; deleting c then falls back to a, the entry left before
// it in the list.
TEST(RuleStore, DeletesByIdAndHandsTheLatestBack) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(store_rule_config(dir.str(), config("Tariq", name, {})));
  ASSERT_TRUE(store_rule_config(dir.str(), config("Meiko", "a", {})));
  std::string error;
  ASSERT_TRUE(delete_stored_config(dir.str(), "local:tariq:b", error)) << error;
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Tariq")), ElementsAre("a", "c"));
  EXPECT_EQ(latest_rule_config(dir.str(), "Tariq")->name, "c");
  // Deleting the latest makes the one before it the latest.
  ASSERT_TRUE(delete_stored_config(dir.str(), "local:tariq:c", error)) << error;
  EXPECT_EQ(latest_rule_config(dir.str(), "Tariq")->name, "a");
  ASSERT_TRUE(delete_stored_config(dir.str(), "local:tariq:a", error)) << error;
  EXPECT_THAT(stored_rule_configs(dir.str(), "Tariq"), ::testing::IsEmpty());
  EXPECT_FALSE(latest_rule_config(dir.str(), "Tariq"));
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Meiko")), ElementsAre("a"));

  // The third id would name Meiko's real file if its key were joined to the path unchecked, and
  // Meiko does hold a configuration called a. The message repeats the id exactly as given.
  for (const char* id : {"local:tariq:a", "local:nobody:a", "local:../rules/meiko:a", "17"}) {
    error.clear();
    EXPECT_FALSE(delete_stored_config(dir.str(), id, error)) << id;
    EXPECT_EQ(error, std::string("No saved configuration ") + id);
  }
  // A damaged file is left for the next save to set aside, not rewritten here.
  dir.write("rules/meiko.json", "{ half");
  EXPECT_FALSE(delete_stored_config(dir.str(), "local:meiko:a", error));
  EXPECT_THAT(error, HasSubstr("could not be read"));
  EXPECT_EQ(dir.read("rules/meiko.json"), "{ half");
}

TEST(RuleStore, IdsThatAreNotTheStoresFindNothing) {
  TempDir dir;
  ASSERT_TRUE(store_rule_config(dir.str(), config("Tariq", "raid", {})));
  // A well-formed store file outside rules/, so a lookup that left the directory would find raid
  // here instead of failing for want of a file.
  dir.write("elsewhere.json", R"({"hero":"x","latest":"raid","configs":[{"name":"raid","rules_chill":[],"rules_spend":[]}]})");
  EXPECT_TRUE(find_stored_config(dir.str(), "local:tariq:raid"));
  // The key part must be exactly what the store itself would produce: Tariq fails because keys are
  // lower case, and con because that hero's key is %63on.
  for (const char* id : {"local:tariq:other", "local:tariq", "local::raid", "local:../elsewhere:raid",
                         "local:..%2Felsewhere:raid", "local:Tariq:raid", "local:con:raid", "tariq:raid", "17"}) {
    EXPECT_FALSE(find_stored_config(dir.str(), id)) << id;
  }
  EXPECT_FALSE(is_stored_config_id("17"));
}

// Three kinds of damage are covered: broken JSON, a configs field of the wrong type, and valid
// JSON that is not an object. Each save moves the bad file away and starts a new one, so earlier
// configurations are not listed afterwards.
TEST(RuleStore, DamagedFilesAreSetAsideUnderNamesNeverReused) {
  TempDir dir;
  dir.write("rules/tariq.json", "{ half written");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store_rule_config(dir.str(), config("Tariq", "new", {rule("a", "1")})));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("set aside as"));
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Tariq")), ElementsAre("new"));

  // A second damaged file in the same second gets a name of its own; the first copy stays as it was.
  dir.write("rules/tariq.json", R"({"configs": "not a list"})");
  ASSERT_TRUE(store_rule_config(dir.str(), config("Tariq", "newer", {})));
  dir.write("rules/tariq.json", "[]");
  ASSERT_TRUE(store_rule_config(dir.str(), config("Tariq", "newest", {})));
  const auto aside = set_aside_rule_files(dir.str(), "TARIQ");
  ASSERT_EQ(aside.size(), 3u);
  std::vector<std::string> contents;
  for (const std::string& path : aside) {
    EXPECT_THAT(path, HasSubstr(dir.str() + "/rules/tariq.json.unreadable-"));
    // Drops the directory and the slash after it, because dir.read takes a path relative to the
    // temporary directory.
    contents.push_back(dir.read(path.substr(dir.str().size() + 1)));
  }
  EXPECT_THAT(contents, ::testing::UnorderedElementsAre("{ half written", R"({"configs": "not a list"})", "[]"));
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Tariq")), ElementsAre("newest"));
  EXPECT_THAT(set_aside_rule_files(dir.str(), "Meiko"), ::testing::IsEmpty());
  // Here all stands for every hero, not for a hero of that name; the three files are Tariq's.
  EXPECT_EQ(set_aside_rule_files(dir.str(), "all").size(), 3u);
  // Set-aside files are not hero files: they list nothing.
  EXPECT_EQ(all_stored_rule_configs(dir.str()).size(), 1u);

  // Something other than a file at the path goes aside too.
  std::filesystem::create_directories(dir.file("rules/meiko.json"));
  ASSERT_TRUE(store_rule_config(dir.str(), config("Meiko", "solo", {})));
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Meiko")), ElementsAre("solo"));
  EXPECT_EQ(set_aside_rule_files(dir.str(), "Meiko").size(), 1u);
}

TEST(RuleStore, UnreadableFilesAndEntries) {
  TempDir dir;
  // An entry whose rules no longer read is skipped but kept through later saves.
  dir.write("rules/meiko.json", R"({"hero":"Meiko","latest":"broken","configs":[
    {"name":"broken","rules_chill":[{"ability_id":"x"}],"rules_spend":[]},
    {"name":"fine","rules_chill":[],"rules_spend":[]}]})");
  // The latest names the entry that does not read, so there is no latest; the store does not fall
  // back to fine.
  EXPECT_FALSE(latest_rule_config(dir.str(), "Meiko"));
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Meiko")), ElementsAre("fine"));
  ASSERT_TRUE(store_rule_config(dir.str(), config("Meiko", "added", {})));
  EXPECT_THAT(dir.read("rules/meiko.json"), HasSubstr(R"("ability_id": "x")"));
  EXPECT_THAT(names(stored_rule_configs(dir.str(), "Meiko")), ElementsAre("fine", "added"));
}

// Rules as large as a full rule set gets, so that a few saves pass a megabyte.
RuleSet large_rule_set() {
  RuleSet rules;
  for (int i = 0; i < 400; ++i) {
    // Ids are unique, while the hotkeys cycle through s-0 to s-9.
    PriorityRule r = rule("ability_number_" + std::to_string(i), "s-" + std::to_string(i % 10));
    r.active_conditions = {{ConditionType::Buff, ConditionOp::Active, 2, 1225},
                           {ConditionType::MyHP, ConditionOp::Below, 50, 0}};
    rules.push_back(std::move(r));
  }
  return rules;
}

TEST(RuleStore, EverySaveReadsBackPastAMegabyte) {
  TempDir dir;
  const RuleSet rules = large_rule_set();
  std::vector<std::string> saved;
  // A quarter of a mebibyte past the size the store once read at most.
  for (int i = 0; dir.read("rules/tariq.json").size() < (std::size_t{5} << 18); ++i) {
    saved.push_back("set " + std::to_string(i));
    std::string error;
    ASSERT_TRUE(store_rule_config_or_fail(dir.str(), config("Tariq", saved.back(), rules, rules), error)) << error;
    ASSERT_EQ(names(stored_rule_configs(dir.str(), "Tariq")), saved);
    ASSERT_EQ(latest_rule_config(dir.str(), "Tariq")->name, saved.back());
  }
  EXPECT_THAT(set_aside_rule_files(dir.str(), "Tariq"), ::testing::IsEmpty());
}

TEST(RuleStore, ASaveThatWouldNotReadBackFailsAndChangesNothing) {
  TempDir dir;
  // The limit met at 1 MiB: the same code as at 16 MiB, in a fraction of the time.
  const RuleStoreFileLimit limit(std::size_t{1} << 20);
  // A store file just short of the size the store reads.
  const std::string padding((std::size_t{1} << 20) - 200, 'x');
  const std::string full = R"({"hero":"Tariq","latest":"pad","configs":[{"name":"pad","saved_at":")" + padding +
                           R"(","rules_chill":[],"rules_spend":[]}]})";
  dir.write("rules/tariq.json", full);
  ASSERT_THAT(names(stored_rule_configs(dir.str(), "Tariq")), ElementsAre("pad"));

  std::string error;
  EXPECT_FALSE(store_rule_config_or_fail(dir.str(), config("Tariq", "one more", large_rule_set()), error));
  EXPECT_THAT(error, HasSubstr("The saved configurations of Tariq would pass 1 MiB"));
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing two strings of a megabyte
  // each.
  EXPECT_TRUE(dir.read("rules/tariq.json") == full);
  EXPECT_EQ(latest_rule_config(dir.str(), "Tariq")->name, "pad");
  EXPECT_THAT(set_aside_rule_files(dir.str(), "Tariq"), ::testing::IsEmpty());

  // The bool form gives the same text.
  ::testing::internal::CaptureStderr();
  std::string same;
  EXPECT_FALSE(store_rule_config(dir.str(), config("Tariq", "one more", large_rule_set()), &same));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(same));
  EXPECT_EQ(same, error);
}

TEST(RuleStore, TimestampIsUtcToTheSecond) {
  // Checks the shape only, not the value. The seconds may reach 60, which allows for a leap
  // second.
  EXPECT_TRUE(std::regex_match(utc_timestamp_now(), std::regex(R"(20\d\d-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-6]\dZ)")))
      << utc_timestamp_now();
}

}  // namespace
}  // namespace quillon
