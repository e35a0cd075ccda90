/*
 * Turns icon file names into ability data: ids, labels, picture paths and a table from number to
 * id. Names come from a compiled-in table or from the game-data folder on disk, and two listing
 * helpers give both the same shape so that callers can walk either one. Precedence differs by
 * function: ability lists and folder names try the disk first, rule pictures try the built-in set
 * first, and the numeric table merges both. The relic numbers and the process-wide numeric table
 * are built on first use and then kept, so later changes on disk do not reach them.
 */
#include "engine/hero_data.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/base64.h"
#include "state/calibration.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// Changes ASCII letters only; other bytes, such as those of UTF-8 sequences, pass through, so the
// result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An empty needle is found in any haystack, so an empty hero name matches whatever folder it is
// tested against.
bool contains_ignoring_case(std::string_view haystack, std::string_view needle) {
  return lower(haystack).find(lower(needle)) != std::string::npos;
}

// Cuts at the last dot: "a.b.png" gives "a.b", while ".png" comes back whole. The result is a view
// into the caller's text and must not outlive it.
std::string_view stem_of(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

std::string normalise(std::string_view name) {
  std::string out = lower(name);
  for (char& c : out) {
    if (c == '-' || c == ' ') c = '_';
  }
  return out;
}

// Names in a folder of the built-in set: files (or, with dirs, sub-folders)
// directly below "folder/", in the table's (sorted) order.
std::vector<std::string> builtin_listing(std::string_view folder, bool dirs) {
  std::vector<std::string> out;
  const std::string prefix = std::string(folder) + "/";
  // The table has no count; an entry with a null path ends it.
  for (const EmbeddedFile* e = builtin_game_data(); e->path != nullptr; ++e) {
    std::string_view p = e->path;
    if (p.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = p.substr(prefix.size());
    auto slash = rest.find('/');
    if (!dirs && slash == std::string_view::npos) out.emplace_back(rest);
    if (dirs && slash != std::string_view::npos) {
      std::string name(rest.substr(0, slash));
      // Comparing with the last name alone is enough because sorting keeps the files of one folder
      // together. In an unsorted table a folder could be listed twice.
      if (out.empty() || out.back() != name) out.push_back(std::move(name));
    }
  }
  return out;
}

// Disk folder entries sorted by name, so every platform lists them alike;
// an unreadable folder lists nothing.
std::vector<std::string> disk_listing(const fs::path& folder, bool dirs) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error in the middle of the walk ends the listing but keeps the names read so far.
    if (ec) break;
    // Type errors have their own code, so an entry whose type cannot be read is skipped without
    // ending the loop.
    std::error_code type_ec;
    bool is_dir = it->is_directory(type_ec);
    bool is_file = it->is_regular_file(type_ec);
    if (dirs ? is_dir : is_file) out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Takes entries of any type, where disk_listing filters by one. The sort decides which match
// hero_folder_name finds first.
std::vector<std::string> disk_entries_any(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

fs::path disk_root(const std::string& resource_dir) { return fs::path(resource_dir) / "game-data"; }

// Whether a file of the set stands for this rule ability id: its normalised id,
// or for files without a number (relics) the id of the whole stem.
bool file_matches_ability(const std::string& file, const std::string& ability_id) {
  // "1225_leap-smash.jpg" matches "leap_smash" here and "1225" by the next test;
  // "Bloodrite_Drums.png" gives "drums" here and "bloodrite_drums" there. Both comparisons are
  // exact, so the ability id must already be normalised.
  if (auto id = normalised_ability_id(file); id && *id == ability_id) return true;
  if (auto e = ability_entry(file, "", ""); e && e->id == ability_id) return true;
  return false;
}

// "1225_leap-smash.jpg" stores 1225 -> "leap_smash". A number already in the table is overwritten,
// so the order of the calls decides which name stays.
void add_numeric(NumericAbilityTable& table, std::string_view file_name) {
  std::string_view stem = file_name;
  auto strip = [&](std::string_view suffix) {
    if (stem.size() >= suffix.size() && stem.substr(stem.size() - suffix.size()) == suffix) {
      stem.remove_suffix(suffix.size());
    }
  };
  strip(".jpg");
  strip(".png");
  auto underscore = stem.find('_');
  if (underscore == std::string_view::npos) return;
  auto number = parse_u32_decimal(stem.substr(0, underscore));
  std::string_view name = stem.substr(underscore + 1);
  if (!number || name.empty()) return;
  table[*number] = normalise(name);
}

}  // namespace

// "1225_leap-smash" gives 1225 and "leap_smash", "1225" gives the number without a name, and
// "leap" gives 0 without a name. A stem ending in its only underscore has an empty name, which is
// not the same as none.
StemParts split_stem(std::string_view stem) {
  StemParts parts;
  auto underscore = stem.find('_');
  std::string_view head = underscore == std::string_view::npos ? stem : stem.substr(0, underscore);
  if (auto n = parse_u32_decimal(head)) parts.number = *n;
  if (underscore != std::string_view::npos) parts.name = normalise(stem.substr(underscore + 1));
  return parts;
}

std::optional<std::string> normalised_ability_id(std::string_view file_name) {
  return split_stem(stem_of(file_name)).name;
}

std::string ability_label(std::string_view stem) {
  // A numbered stem is labelled by what follows the number; any other by all of it.
  auto underscore = stem.find('_');
  const bool numbered = underscore != std::string_view::npos && parse_u32_decimal(stem.substr(0, underscore));
  std::string text(numbered ? stem.substr(underscore + 1) : stem);
  for (char& c : text) {
    if (c == '-' || c == '_') c = ' ';
  }
  // Words are rejoined with single spaces, so runs of separators collapse: "1225_leap--smash"
  // becomes "Leap Smash". Only the first letter of a word is changed.
  std::string out;
  std::size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    // Trailing separators end the loop here; without this an empty word would add a space at the
    // end of the label.
    if (i >= text.size()) break;
    std::size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    std::string word = text.substr(i, j - i);
    if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    if (!out.empty()) out += ' ';
    out += word;
    i = j;
  }
  return out;
}

std::optional<AbilityEntry> ability_entry(const std::string& file_name, const std::string& folder,
                                          const std::string& category) {
  std::string_view stem = stem_of(file_name);
  auto underscore = stem.find('_');
  StemParts parts = split_stem(stem);
  AbilityEntry e;
  // A number of 0 counts as no number, so "0_rest" takes the whole stem as its id.
  if (parts.number != 0) {
    e.id = std::to_string(parts.number);
  } else if (underscore != std::string_view::npos) {
    // No number: the whole stem names the item ("Bloodrite_Drums" -> "bloodrite_drums").
    e.id = normalise(stem);
  } else {
    return std::nullopt;
  }
  e.label = ability_label(stem);
  e.filename = file_name;
  // Forward slashes and this prefix are a form icon_data accepts, and they are used for files
  // found on disk as well.
  e.icon_path = "game-data/" + folder + "/" + file_name;
  e.category = category;
  // The id is already normalised here, as the catalog's keys are. A relic the catalog does not
  // know keeps 0, and ability_entry_json then leaves "number" out.
  if (parts.number == 0) {
    if (auto it = relic_numbers().find(e.id); it != relic_numbers().end()) e.number = it->second;
  }
  return e;
}

Json ability_entry_json(const AbilityEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["label"] = e.label;
  j["filename"] = e.filename;
  j["icon_path"] = e.icon_path;
  j["category"] = e.category;
  if (e.number != 0) j["number"] = e.number;
  return j;
}

const std::map<std::string, std::uint32_t>& relic_numbers() {
  // Filled once, even when several threads ask at the same time. A catalog that is missing, does
  // not parse or is not an array leaves the map empty for the rest of the process; a bad entry is
  // skipped by itself.
  static const std::map<std::string, std::uint32_t> numbers = [] {
    std::map<std::string, std::uint32_t> out;
    auto text = find_embedded(builtin_game_data(), "catalogs/relics.json");
    if (!text) return out;
    auto catalog = parse_json(*text);
    if (!catalog || !catalog->is_array()) return out;
    for (const Json& relic : *catalog) {
      if (!relic.is_object()) continue;
      auto id = relic.find("id");
      auto name = relic.find("name");
      if (id == relic.end() || name == relic.end() || !name->is_string()) continue;
      auto number = json_unsigned(*id);
      // Zero is kept out because it means "no number" in AbilityEntry. The upper bound stops the
      // cast below from wrapping: 4294967296 would become 0.
      if (!number || *number == 0 || *number > std::numeric_limits<std::uint32_t>::max()) continue;
      out[normalise(name->get<std::string>())] = static_cast<std::uint32_t>(*number);
    }
    return out;
  }();
  return numbers;
}

std::optional<std::uint32_t> ability_number(std::string_view ability_id) {
  // Decimal text is returned as its value without checking that such an ability exists.
  if (auto n = parse_u32_decimal(ability_id)) return n;
  auto it = relic_numbers().find(normalise(ability_id));
  if (it != relic_numbers().end()) return it->second;
  return std::nullopt;
}

std::vector<AbilityEntry> hero_abilities(const std::string& resource_dir, const std::string& hero) {
  std::vector<AbilityEntry> out;
  auto add = [&](const std::vector<std::string>& files, const std::string& folder, const char* category) {
    for (const std::string& f : files) {
      if (auto e = ability_entry(f, folder, category)) out.push_back(std::move(*e));
    }
  };

  const fs::path root = disk_root(resource_dir);
  // Each folder whose name contains the hero's adds its files, not just the first.
  for (const std::string& dir : disk_listing(root / "heroes", true)) {
    if (contains_ignoring_case(dir, hero)) add(disk_listing(root / "heroes" / dir, false), "heroes/" + dir, "Ability");
  }
  add(disk_listing(root / "weapons", false), "weapons", "Weapon");
  add(disk_listing(root / "relics", false), "relics", "Relic");
  // One entry of any category is enough to stay with the disk: if only weapons are found there,
  // the built-in hero abilities are not added.
  if (!out.empty()) return out;

  for (const std::string& dir : builtin_listing("heroes", true)) {
    if (contains_ignoring_case(dir, hero)) add(builtin_listing("heroes/" + dir, false), "heroes/" + dir, "Ability");
  }
  add(builtin_listing("weapons", false), "weapons", "Weapon");
  add(builtin_listing("relics", false), "relics", "Relic");
  return out;
}

std::optional<std::string> hero_folder_name(const std::string& resource_dir, const std::string& hero) {
  for (const std::string& name : disk_entries_any(disk_root(resource_dir) / "heroes")) {
    if (contains_ignoring_case(name, hero)) return name;
  }
  for (const std::string& name : builtin_listing("heroes", true)) {
    if (contains_ignoring_case(name, hero)) return name;
  }
  return std::nullopt;
}

std::optional<std::string> rule_icon_path(const std::string& resource_dir, const std::string& hero,
                                          const std::string& ability_id) {
  // The hero's folder, then weapons and relics; built-in files before those on disk.
  auto search = [&](const auto& listing) -> std::optional<std::string> {
    std::vector<std::string> folders;
    for (const std::string& dir : listing("heroes", true)) {
      if (contains_ignoring_case(dir, hero)) {
        folders.push_back("heroes/" + dir);
        // Only the first matching hero folder is searched, unlike in hero_abilities. It comes
        // first in the list, so its picture wins over a weapon or relic with the same id.
        break;
      }
    }
    folders.push_back("weapons");
    folders.push_back("relics");
    for (const std::string& folder : folders) {
      for (const std::string& f : listing(folder, false)) {
        if (file_matches_ability(f, ability_id)) return "game-data/" + folder + "/" + f;
      }
    }
    return std::nullopt;
  };
  if (auto found = search([](const std::string& folder, bool dirs) { return builtin_listing(folder, dirs); })) {
    return found;
  }
  const fs::path root = disk_root(resource_dir);
  return search([&](const std::string& folder, bool dirs) { return disk_listing(root / folder, dirs); });
}

std::string mapped_hotkey(const PixelConfig& cal, const std::string& ability_id) {
  const std::string wanted = lower(ability_id);
  // The first slot holding the ability wins. The same index is used for slot_hotkeys, so both
  // lists must keep the same slot order.
  for (std::size_t slot = 0; slot < cal.slot_abilities.size(); ++slot) {
    if (lower(cal.slot_abilities[slot]) == wanted) return cal.slot_hotkeys[slot];
  }
  return "";
}

void share_slot_ability_ids(HeroSettings& hs, PixelConfig& cal) {
  // One non-zero id is enough to count: the whole list is then copied, zeros included. Either way
  // both sides end up equal, and since either may be written, the caller needs write access to
  // both, as set_hero has through its two locks.
  const bool hero_has_ids =
      std::any_of(hs.slot_ability_ids.begin(), hs.slot_ability_ids.end(), [](std::uint32_t id) { return id != 0; });
  if (hero_has_ids) {
    cal.slot_ability_ids = hs.slot_ability_ids;
  } else {
    hs.slot_ability_ids = cal.slot_ability_ids;
  }
}

Json rule_display(const PriorityRule& rule, const PixelConfig& cal, const std::string& resource_dir,
                  const std::string& hero) {
  // Every field of the rule as stored, so that a page sending the row back
  // changes nothing it did not edit; the slot's key travels beside the rule's.
  Json j = Json::parse(rule_to_json(rule).dump());
  j["slot_hotkey"] = mapped_hotkey(cal, rule.ability_id);
  if (auto icon = rule_icon_path(resource_dir, hero, rule.ability_id)) {
    j["icon_path"] = *icon;
  } else {
    // Null rather than a missing key, so "icon_path" is present in each row.
    j["icon_path"] = nullptr;
  }
  return j;
}

// Later writes win, so the sources run from weakest to strongest: built-in files, the relic
// catalog, then the disk.
NumericAbilityTable build_numeric_ability_table(const std::string& disk_root_path) {
  NumericAbilityTable table;
  // Built-in set first, so ids that no disk file names still resolve.
  for (const std::string& dir : builtin_listing("heroes", true)) {
    for (const std::string& f : builtin_listing("heroes/" + dir, false)) add_numeric(table, f);
  }
  for (const char* folder : {"relics", "weapons"}) {
    for (const std::string& f : builtin_listing(folder, false)) add_numeric(table, f);
  }
  // Gives relics whose files carry no number an entry, such as 9101 -> "bloodrite_drums", and
  // replaces a built-in file's name for the same number.
  for (const auto& [relic, number] : relic_numbers()) table[number] = relic;

  const fs::path root(disk_root_path);
  for (const std::string& dir : disk_listing(root / "heroes", true)) {
    for (const std::string& f : disk_listing(root / "heroes" / dir, false)) add_numeric(table, f);
  }
  for (const char* folder : {"relics", "weapons"}) {
    for (const std::string& f : disk_listing(root / folder, false)) add_numeric(table, f);
  }
  return table;
}

const NumericAbilityTable& numeric_ability_table() {
  // The relative path is resolved against the working directory at the time of the first call.
  static const NumericAbilityTable table = build_numeric_ability_table("game-data");
  return table;
}

IconData icon_data(const std::string& path) {
  constexpr std::string_view kSlash = "game-data/", kBackslash = "game-data\\";
  std::string_view p = path;
  if (p.substr(0, kSlash.size()) != kSlash && p.substr(0, kBackslash.size()) != kBackslash) {
    return {std::nullopt, "Not a game-data path: " + path};
  }
  // Both prefixes have the same length, so one cut serves either. With the slashes then turned,
  // "game-data\weapons\x.png" is looked up as "weapons/x.png".
  std::string rest(p.substr(kSlash.size()));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  auto bytes = find_embedded(builtin_game_data(), rest);
  if (!bytes) return {std::nullopt, "Embedded icon not found: " + path};
  // Anything that does not end in exactly ".png" is labelled as JPEG; the bytes are not inspected.
  const bool png = rest.size() >= 4 && rest.substr(rest.size() - 4) == ".png";
  return {"data:" + std::string(png ? "image/png" : "image/jpeg") + ";base64," + base64_encode(*bytes), ""};
}

const EmbeddedFile* builtin_game_data() { return game_data_files(); }

}  // namespace quillon
