#include "store/local_hero_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/rule_store.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;

PriorityRule rule(const std::string& id, const std::string& key) {
  PriorityRule r;
  r.ability_id = id;
  r.hotkey = key;
  return r;
}

struct LocalHeroSettings : ::testing::Test {
  testing::TempDir data, res;
  std::string err;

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
  EXPECT_EQ(saved.rules_chill, RuleSet{rule("b", "2")});
  EXPECT_EQ(saved.rules_spend, RuleSet{rule("c", "3")});
  EXPECT_EQ(saved.slot_ability_ids, (std::array<std::uint32_t, 16>{}));
  EXPECT_EQ(err, "[settings] no server config, using the rules saved as 'second' for elarion chill=1 spend=1\n");
}

}  // namespace
}  // namespace quillon
