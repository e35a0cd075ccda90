/*
 * Checks where a hero's settings come from when there is no server config: the user's latest saved
 * rules, then shipped defaults, then empty ones, with the stderr line naming the source. A second
 * test covers the stored hero choices, which are laid over those settings, and what happens when
 * their file is damaged. Both work in temporary directories, and what one step writes there is
 * what the next build() reads.
 */
#include "store/local_hero_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "store/hero_choices.h"
#include "store/rule_store.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fields not set here keep their defaults, so whole rules can be compared with ==.
PriorityRule rule(const std::string& id, const std::string& key) {
  PriorityRule r;
  r.ability_id = id;
  r.hotkey = key;
  return r;
}

struct LocalHeroSettings : ::testing::Test {
  testing::TempDir data, res;
  std::string err;

  // Leaves in err just the log of this call. Captures cannot be nested, so a test that captures
  // stderr itself must finish before calling build().
  HeroSettings build(const std::string& hero) {
    ::testing::internal::CaptureStderr();
    HeroSettings hs = local_hero_settings(hero, {data.str(), res.str()});
    err = ::testing::internal::GetCapturedStderr();
    return hs;
  }
};

TEST_F(LocalHeroSettings, SavedRulesThenShippedDefaultsThenNothing) {
  // Nothing anywhere for this hero.
  HeroSettings none = build("Nobody");
  EXPECT_EQ(none.hero, "Nobody");
  EXPECT_TRUE(none.rules_chill.empty());
  EXPECT_TRUE(none.rules_spend.empty());
  EXPECT_EQ(err, "[settings] no server config, using empty defaults for Nobody\n");

  // Shipped defaults (the built-in copy here); the default name rules still apply.
  HeroSettings shipped = build("elarion");
  // The hero is found whatever the case of its first letter and comes back as Elarion, while the
  // log repeats the name as it was asked for.
  EXPECT_EQ(shipped.hero, "Elarion");
  EXPECT_EQ(shipped.mode, "Chill");
  EXPECT_FALSE(shipped.rules_chill.empty());
  EXPECT_THAT(err, HasSubstr("[settings] no server config, using shipped defaults for elarion from built-in "
                             "configs/elarion.json chill="));

  // The user's own rules beat the shipped ones; the latest save counts.
  ASSERT_TRUE(store_rule_config(data.str(), {"Elarion", "first", "", {rule("a", "1")}, {}}));
  ASSERT_TRUE(store_rule_config(data.str(), {"Elarion", "second", "", {rule("b", "2")}, {rule("c", "3")}}));
  HeroSettings saved = build("elarion");
  EXPECT_EQ(saved.hero, "Elarion");
  // The latest save replaces the earlier one rather than adding to it: rule a is gone.
  EXPECT_EQ(saved.rules_chill, RuleSet{rule("b", "2")});
  EXPECT_EQ(saved.rules_spend, RuleSet{rule("c", "3")});
  EXPECT_EQ(saved.slot_ability_ids, (std::array<std::uint32_t, 16>{}));
  EXPECT_EQ(err, "[settings] no server config, using the rules saved as 'second' for elarion chill=1 spend=1\n");
}

// One bad value in the choices file loses only itself; a file that does not
// read at all is kept aside before the next choice replaces it.
TEST_F(LocalHeroSettings, StoredChoicesReadKeyByKeyAndAnUnreadableFileIsKept) {
  data.write("hero_choices.json",
             R"({"heroes":{"Tariq":{"mode":5,"burst_sequence":["1","2"],"cooldown_abilities":["x",3]}}})");
  HeroSettings hs = build("Tariq");
  EXPECT_EQ(hs.mode, "Chill");
  EXPECT_THAT(hs.burst_sequence, ElementsAre("1", "2"));
  EXPECT_THAT(hs.cooldown_abilities, IsEmpty());

  // Cut off in the middle of an object, so the file as a whole does not parse.
  data.write("hero_choices.json", "{\"heroes\": {");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(store_hero_choices(data.str(), "Tariq", HeroChoices{"Spend", {}, {}}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("hero_choices.json ignored"));
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(data.str())) {
    const std::string name = entry.path().filename().string();
    // Matches on the start of the name, since the kept copy may carry a suffix, and compares the
    // content to show that the damaged text was preserved unchanged.
    if (name.rfind("hero_choices.json.unreadable", 0) == 0) kept = data.read(name) == "{\"heroes\": {";
  }
  EXPECT_TRUE(kept);
  // The new choice was written despite the damaged file and is read back from a fresh one.
  EXPECT_EQ(build("Tariq").mode, "Spend");
}

}  // namespace
}  // namespace quillon
