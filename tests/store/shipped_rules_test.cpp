/*
 * Checks where a hero's rules are found and how a rule file is read. Each test fills temporary
 * folders, calls shipped_default_rules with a data folder, a resource folder and a hero name, and
 * inspects the optional result. The search runs from data folder to resource folder to built-in
 * files, so the first test adds files from the far end and sees the answer change.
 */
#include "store/shipped_rules.h"

#include <gtest/gtest.h>

#include "common/embedded.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;

const char* kRuleA = R"({"ability_id":"a","hotkey":"1","condition":"Ignore","fury_threshold":0})";
const char* kRuleB = R"({"ability_id":"b","hotkey":"2","condition":"Ignore","fury_threshold":0})";

// A missing result and an empty set both give an empty string, so a failed lookup shows as a
// mismatch instead of a crash.
std::string first_chill(const std::optional<ShippedRules>& r) {
  return r && !r->rules_chill.empty() ? r->rules_chill[0].ability_id : "";
}

TEST(ShippedRules, DataFolderThenResourceFolderThenBuiltIn) {
  TempDir data, res;
  // Built in: every seeded hero ships a file.
  auto builtin = shipped_default_rules(data.str(), res.str(), "Tariq");
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->source, "built-in configs/tariq.json");
  EXPECT_FALSE(builtin->rules_chill.empty());
  EXPECT_FALSE(builtin->rules_spend.empty());

  res.write("configs/tariq.json", std::string(R"({"rules_chill":[)") + kRuleB + "]}");
  EXPECT_EQ(first_chill(shipped_default_rules(data.str(), res.str(), "TARIQ")), "b");

  // The data folder's copy wins; a broken one is passed over.
  data.write("configs/tariq.json", "not json");
  EXPECT_EQ(first_chill(shipped_default_rules(data.str(), res.str(), "Tariq")), "b");
  data.write("configs/tariq.json", std::string(R"({"rules_chill":[)") + kRuleA + "]}");
  auto from_data = shipped_default_rules(data.str(), res.str(), "Tariq");
  EXPECT_EQ(first_chill(from_data), "a");
  EXPECT_EQ(from_data->source, data.str() + "/configs/tariq.json");
  // The winning file stands alone: it has no rules_spend, and none are borrowed from the built-in
  // rules, which do have some.
  EXPECT_TRUE(from_data->rules_spend.empty());

  EXPECT_EQ(first_chill(shipped_default_rules("", "", "Tariq")), builtin->rules_chill[0].ability_id);
}

TEST(ShippedRules, KeysAndBrokenSets) {
  TempDir data;
  struct Case {
    std::string file;
    std::size_t chill, spend;
  };
  const Case cases[] = {
      // rules_st / rules_aoe come first; a null one falls back
      {std::string(R"({"rules_st":[)") + kRuleA + R"(],"rules_chill":[],"rules_aoe":null,"rules_spend":[)" + kRuleA +
           "," + kRuleB + "]}",
       1, 2},
      // a set that does not read is empty, the other one stays
      {std::string(R"({"rules_chill":[{"ability_id":"x"}],"rules_spend":[)") + kRuleB + "]}", 0, 1},
      {"{}", 0, 0},
  };
  for (const Case& c : cases) {
    data.write("configs/mara.json", c.file);
    auto r = shipped_default_rules(data.str(), "", "Mara");
    ASSERT_TRUE(r) << c.file;
    EXPECT_EQ(r->rules_chill.size(), c.chill) << c.file;
    EXPECT_EQ(r->rules_spend.size(), c.spend) << c.file;
  }
}

TEST(ShippedRules, UnknownOrHostileHeroesFindNothing) {
  TempDir data;
  data.write("secret.json", std::string(R"({"rules_chill":[)") + kRuleA + "]}");
  data.write("configs/x.json", std::string(R"({"rules_chill":[)") + kRuleA + "]}");
  // Joined to configs/ as they stand, ../secret and ./x would name the two files written above,
  // yet they must find nothing. The same folder serves as data and resource folder, so both
  // lookups are covered.
  for (const char* hero : {"Nobody", "../secret", "", "x.json/..", "./x"}) {
    EXPECT_FALSE(shipped_default_rules(data.str(), data.str(), hero)) << hero;
  }
}

}  // namespace
}  // namespace quillon
