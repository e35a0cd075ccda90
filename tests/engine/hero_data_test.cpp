/*
 * Pins how hero data is derived from icon file names: ids, labels, categories and numbers come
 * from the name and folder, and are then used to list a hero's abilities, map numbers to names,
 * display a rule and load its icon. Most lookups take a resource root, for which the tests use a
 * temporary directory. An empty directory leaves the built-in set in charge, and files written
 * into it show how disk and built-in data combine. The last tests cover icons as data URLs and the
 * base64 encoder behind them.
 */
#include "engine/hero_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base64.h"
#include "state/calibration.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Not;

// The id drops whatever stands before the first underscore, number or not, so
// "Bloodrite_Drums.jpg" becomes "drums" and "empty.jpg", with no underscore, has none. The label
// drops only a numeric prefix and keeps "Bloodrite Drums".
TEST(AbilityIds, NormaliseLabelAndEntry) {
  struct Case {
    const char* file;
    std::optional<std::string> id;
    const char* label;
  };
  for (const Case& c : {Case{"1225_leap-smash.jpg", "leap_smash", "Leap Smash"},
                        Case{"12_Two Words-and_more.png", "two_words_and_more", "Two Words And More"},
                        Case{"Bloodrite_Drums.jpg", "drums", "Bloodrite Drums"},
                        Case{"empty.jpg", std::nullopt, "Empty"},
                        Case{"9_x-ray.jpg", "x_ray", "X Ray"}}) {
    EXPECT_EQ(normalised_ability_id(c.file), c.id) << c.file;
    std::string stem(c.file);
    stem = stem.substr(0, stem.rfind('.'));
    EXPECT_EQ(ability_label(stem), c.label) << c.file;
  }
}

// An entry's id is not the normalised one: a numbered file gives its number as text, an unnumbered
// one its whole lowercased stem.
TEST(AbilityIds, EntriesFromTheSampleSet) {
  auto face = ability_entry("1219_face-breaker.jpg", "heroes/10_Tariq", "Ability");
  ASSERT_TRUE(face);
  EXPECT_EQ(face->id, "1219");
  EXPECT_EQ(face->label, "Face Breaker");
  EXPECT_EQ(face->icon_path, "game-data/heroes/10_Tariq/1219_face-breaker.jpg");
  auto drums = ability_entry("Bloodrite_Drums.jpg", "relics", "Relic");
  ASSERT_TRUE(drums);
  EXPECT_EQ(drums->id, "bloodrite_drums");
  EXPECT_EQ(drums->label, "Bloodrite Drums");
  EXPECT_EQ(drums->category, "Relic");
  EXPECT_EQ(drums->number, 9101u);  // from the relic catalog
  EXPECT_EQ(ability_entry_json(*drums)["number"], 9101);
  // Zero stands for "no number", and the JSON then leaves the key out instead of writing 0.
  EXPECT_EQ(face->number, 0u);
  EXPECT_FALSE(ability_entry_json(*face).contains("number"));
  // Neither a non-zero number nor a name part.
  EXPECT_FALSE(ability_entry("empty.jpg", "relics", "Relic"));
  EXPECT_FALSE(ability_entry("0.jpg", "relics", "Relic"));
  // A number alone is enough.
  EXPECT_EQ(ability_entry("77.jpg", "weapons", "Weapon")->id, "77");
}

TEST(HeroAbilities, BuiltInSetMatchesHeroIgnoringCase) {
  testing::TempDir none;
  auto list = hero_abilities(none.str(), "TARIQ");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().category, "Ability");
  EXPECT_THAT(list, Contains(Field(&AbilityEntry::icon_path, "game-data/heroes/10_Tariq/1219_face-breaker.jpg")));
  EXPECT_THAT(list, Contains(Field(&AbilityEntry::id, "bloodrite_drums")));
  EXPECT_THAT(list, Not(Contains(Field(&AbilityEntry::filename, "empty.jpg"))));
  // Abilities, then weapons, then relics.
  std::vector<std::string> order;
  // Only changes of category are recorded, so a category that came back after another would appear
  // twice and fail the match.
  for (const auto& e : list) {
    if (order.empty() || order.back() != e.category) order.push_back(e.category);
  }
  EXPECT_THAT(order, ElementsAre("Ability", "Weapon", "Relic"));

  // An unknown hero loses only the abilities; the shared weapons and relics are still listed.
  auto unknown = hero_abilities(none.str(), "Nobody");
  ASSERT_FALSE(unknown.empty());
  EXPECT_EQ(unknown.front().category, "Weapon");
}

TEST(HeroAbilities, DiskSetWinsWhenItGivesAnything) {
  testing::TempDir res;
  res.write("game-data/heroes/3_Tariq/500_disk-only.jpg", "x");
  res.write("game-data/heroes/3_Tariq/sub/600_nested.jpg", "x");
  res.write("game-data/relics/Odd_Relic.png", "x");
  auto list = hero_abilities(res.str(), "tariq");
  // Exactly two: the disk set replaces the built-in list instead of merging with it, and the file
  // in the subfolder is not picked up.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].icon_path, "game-data/heroes/3_Tariq/500_disk-only.jpg");
  EXPECT_EQ(list[1].id, "odd_relic");
  EXPECT_EQ(hero_folder_name(res.str(), "Tariq"), "3_Tariq");
  EXPECT_EQ(hero_folder_name(res.str(), "elarion"), "2_Elarion");  // built in
  EXPECT_FALSE(hero_folder_name(res.str(), "Nobody"));
}

// Unlike the ability list, this table merges: a disk file replaces the built-in name of the same
// number, and the other built-in numbers stay.
TEST(NumericTable, BuiltInFallbackWithDiskOverrides) {
  testing::TempDir res;
  res.write("game-data/heroes/10_Tariq/1219_renamed-hit.jpg", "x");
  res.write("game-data/weapons/+77_plus-sign.png", "x");
  // Nothing follows the underscore, so there is no name to store and 88 stays out of the table.
  res.write("game-data/relics/88_.jpg", "x");
  // Larger than 32 bits can hold (4294967295 at most); the build must get past it for the lookups
  // below to run.
  res.write("game-data/relics/99999999999_too-big.jpg", "x");
  auto table = build_numeric_ability_table(res.file("game-data"));
  EXPECT_EQ(table.at(1219), "renamed_hit");
  EXPECT_EQ(table.at(1225), "leap_smash");  // only in the built-in set
  EXPECT_EQ(table.at(1226), "war_cry");
  EXPECT_EQ(table.at(77), "plus_sign");
  EXPECT_EQ(table.count(88), 0u);

  auto builtin_only = build_numeric_ability_table(res.file("missing"));
  EXPECT_EQ(builtin_only.at(1219), "face_breaker");
}

// Relic icons carry no number; the catalog gives each relic one, so that a
// condition (which holds numbers only) can name it.
TEST(RelicNumbers, EveryBuiltInRelicHasItsOwn) {
  const auto& numbers = relic_numbers();
  EXPECT_EQ(numbers, (std::map<std::string, std::uint32_t>{
                         {"bloodrite_drums", 9101}, {"ember_chalice", 9102}, {"warden_sigil", 9103},
                         {"tome_of_echoes", 9104}}));
  const auto table = build_numeric_ability_table("");
  // Checked in both directions: if two relics shared a number, the table could hold only one of
  // them and the other's lookup would fail.
  for (const auto& [relic, number] : numbers) {
    EXPECT_EQ(table.at(number), relic);
    EXPECT_EQ(ability_number(relic), number);
  }
  EXPECT_EQ(ability_number("1225"), 1225u);
  EXPECT_EQ(ability_number("Bloodrite_Drums"), 9101u);
  EXPECT_FALSE(ability_number("face_breaker"));
  EXPECT_FALSE(ability_number(""));
}

TEST(RuleDisplay, KeepsEveryFieldAndShowsTheSlotKeyBeside) {
  testing::TempDir res;
  PixelConfig cal;
  // Differs in case from the rule's ability_id, yet the slot must still be found.
  cal.slot_abilities[3] = "Leap_Smash";
  cal.slot_hotkeys[3] = "4";
  PriorityRule mapped;
  mapped.ability_id = "leap_smash";
  mapped.hotkey = "9";
  mapped.target_mode = "focus";
  mapped.delay_ms = 250;
  mapped.hp_min = 10;
  mapped.hp_max = 90;
  mapped.enemy_hp_above = 20;
  mapped.buff_stack_id = 1221;
  mapped.buff_stack_min = 3;
  mapped.requires_after_ability = "face_breaker";
  mapped.requires_after_secs = 4;
  mapped.cooldown_ms = 1500;
  mapped.active_conditions = {{ConditionType::MyHP, ConditionOp::Below, 40, 0}};
  Json j = rule_display(mapped, cal, res.str(), "Tariq");
  // Starts from the rule's own JSON and adds just the two display keys, so a field that
  // rule_display drops, changes or adds fails the comparison.
  Json want = Json::parse(rule_to_json(mapped).dump());
  want["slot_hotkey"] = "4";
  want["icon_path"] = "game-data/heroes/10_Tariq/1225_leap-smash.jpg";
  EXPECT_EQ(j, want);
  EXPECT_EQ(j["hotkey"], "9");  // the rule's own key, not the slot's

  PriorityRule unmapped;
  unmapped.ability_id = "bloodrite_drums";
  unmapped.hotkey = "7";
  Json u = rule_display(unmapped, cal, res.str(), "Tariq");
  EXPECT_EQ(u["hotkey"], "7");
  // Without a slot the key is present but empty, whereas an icon that cannot be found is null.
  EXPECT_EQ(u["slot_hotkey"], "");
  EXPECT_EQ(u["icon_path"], "game-data/relics/Bloodrite_Drums.jpg");

  unmapped.ability_id = "disk_thing";
  EXPECT_TRUE(rule_display(unmapped, cal, res.str(), "Tariq")["icon_path"].is_null());
  // The same rule now finds its icon, so the earlier miss must not be remembered.
  res.write("game-data/heroes/10_Tariq/4000_disk-thing.jpg", "x");
  EXPECT_EQ(rule_display(unmapped, cal, res.str(), "Tariq")["icon_path"],
            "game-data/heroes/10_Tariq/4000_disk-thing.jpg");
}

TEST(IconData, DataUrlsOfBuiltInFiles) {
  auto png = icon_data("game-data/relics/empty.png");
  ASSERT_TRUE(png.url);
  // rfind from position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(png.url->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  // Backslashes are accepted as separators, although the embedded files are looked up with forward
  // slashes and without the "game-data/" part.
  auto jpg = icon_data("game-data\\heroes\\10_Tariq\\1219_face-breaker.jpg");
  ASSERT_TRUE(jpg.url);
  auto bytes = find_embedded(builtin_game_data(), "heroes/10_Tariq/1219_face-breaker.jpg");
  EXPECT_EQ(*jpg.url, "data:image/jpeg;base64," + base64_encode(*bytes));

  // Two different refusals: the first path lacks the game-data prefix, the second has it but
  // matches no embedded file. Both messages repeat the path as given.
  EXPECT_EQ(icon_data("/etc/passwd").error, "Not a game-data path: /etc/passwd");
  EXPECT_EQ(icon_data("game-data/../ui/index.html").error, "Embedded icon not found: game-data/../ui/index.html");
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  // Bytes above 0x7F must be treated as unsigned. FB FF splits into the six-bit groups 62, 63 and
  // 60, giving "+/8" and one pad; the explicit length fixes the input at two bytes.
  EXPECT_EQ(base64_encode(std::string("\xfb\xff", 2)), "+/8=");
}

}  // namespace
}  // namespace quillon
