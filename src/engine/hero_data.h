#pragma once
// The game data set (built in, and the same layout on disk): ability ids from
// icon file names, ability lists per hero, the numeric id table and the slot
// mapping's display of rules.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/embedded.h"
#include "common/json.h"
#include "state/rules.h"

namespace quillon {

struct PixelConfig;

// What a file stem says about an ability: the number before the first "_"
// (0 when there is none or it is not a number) and the normalised name after it.
struct StemParts {
  std::uint32_t number = 0;
  std::optional<std::string> name;  // lower case, "-" and " " turned into "_"
};
StemParts split_stem(std::string_view stem);

// "1225_leap-smash.jpg" -> "leap_smash"; nothing when the stem has no "_".
std::optional<std::string> normalised_ability_id(std::string_view file_name);

// "Leap Smash" from "leap-smash"; the whole stem when it has no "_".
std::string ability_label(std::string_view stem);

struct AbilityEntry {
  std::string id;
  std::string label;
  std::string filename;
  std::string icon_path;
  std::string category;
  // The number conditions name it by, where its id is not one (relics).
  std::uint32_t number = 0;
};
// Nothing for files whose stem gives neither a non-zero number nor a name.
std::optional<AbilityEntry> ability_entry(const std::string& file_name, const std::string& folder,
                                          const std::string& category);
Json ability_entry_json(const AbilityEntry& e);

// The built-in set.
const EmbeddedFile* builtin_game_data();

// Relic numbers from the catalog of the built-in set (catalogs/relics.json),
// by normalised relic id ("bloodrite_drums" -> 9101).
const std::map<std::string, std::uint32_t>& relic_numbers();

// The number an ability id stands for: itself when it is one, a relic's
// catalog number, else nothing.
std::optional<std::uint32_t> ability_number(std::string_view ability_id);

// get_hero_abilities: the disk set under resource_dir first, the built-in set
// when the disk gives nothing.
std::vector<AbilityEntry> hero_abilities(const std::string& resource_dir, const std::string& hero);

// Name of the first hero folder (disk under resource_dir, else built in) whose
// lower-cased name contains the lower-cased hero name.
std::optional<std::string> hero_folder_name(const std::string& resource_dir, const std::string& hero);

// "game-data/heroes/10_Tariq/1219_face-breaker.jpg" for a rule's ability, or nothing.
std::optional<std::string> rule_icon_path(const std::string& resource_dir, const std::string& hero,
                                          const std::string& ability_id);

// The hotkey the slot mapping currently gives an ability ("" when none).
std::string mapped_hotkey(const PixelConfig& cal, const std::string& ability_id);

// Brings the numeric slot ids of freshly built hero settings and of the
// calibration together: ids the hero carries go to the calibration; a hero
// without any (built without the service) takes the calibration's instead of
// wiping them.
void share_slot_ability_ids(HeroSettings& hs, PixelConfig& cal);

// The rule as get_settings shows it: all its stored fields, the hotkey of the
// slot holding its ability ("" when none) as "slot_hotkey", and its picture.
Json rule_display(const PriorityRule& rule, const PixelConfig& cal, const std::string& resource_dir,
                  const std::string& hero);

using NumericAbilityTable = std::map<std::uint32_t, std::string>;

// Numeric id -> ability id from "{root}/heroes/*", "{root}/relics", "{root}/weapons"
// on disk, on top of the same table from the built-in set (the disk wins).
NumericAbilityTable build_numeric_ability_table(const std::string& disk_root);
// Process-wide table from "./game-data", built on first use.
const NumericAbilityTable& numeric_ability_table();

// Base64 "data:" URL of a built-in file, or the command's error text.
struct IconData {
  std::optional<std::string> url;
  std::string error;
};
IconData icon_data(const std::string& path);

}  // namespace quillon
