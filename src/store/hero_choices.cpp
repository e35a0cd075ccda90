/*
 * Keeps a JSON document whose "heroes" object maps each hero's key to the fields chosen for it,
 * and merges new choices into what is already there. Reading and storing both go through
 * read_choices under one mutex, so the read, merge and rewrite of one store cannot interleave with
 * another's. A file that is present but does not read counts as empty, and a store then goes on
 * only once keep_copy has saved a copy of it. Applying choices only fills in a settings record in
 * memory, and the last hero goes to its own text file outside the lock.
 */
#include "store/hero_choices.h"

#include <filesystem>
#include <mutex>

#include "common/files.h"
#include "common/json.h"
#include "common/log.h"

namespace quillon {
namespace {

// One writer at a time: the command thread, the network worker and the hotkeys all store here.
std::mutex& choices_mutex() {
  static std::mutex m;
  return m;
}

std::string choices_path(const std::string& data_dir) { return data_dir + "/hero_choices.json"; }

// Storing and looking up must both go through this spelling, or an entry written under one form of
// the name would be missed under another.
std::string hero_key(const std::string& hero) { return default_hero_settings(hero).hero; }

struct ChoicesFile {
  Json heroes = Json::object();
  bool clean = true;  // false when a file was there and did not read
};

ChoicesFile read_choices(const std::string& path) {
  ChoicesFile f;
  auto read = read_regular_file(path, kSmallFileLimit);
  if (auto* failure = std::get_if<ReadFailure>(&read)) {
    if (*failure != ReadFailure::Missing) {
      log_line("[choices] " + path + " ignored: " + describe(*failure));
      f.clean = false;
    }
    // A missing file returns with `clean` still true, so the first store starts from an empty
    // object and needs no copy.
    return f;
  }
  std::string error;
  auto doc = parse_json(std::get<std::string>(read), &error);
  if (!doc || !doc->is_object() || !doc->contains("heroes") || !(*doc)["heroes"].is_object()) {
    log_line("[choices] " + path + " ignored: " + (doc ? "no \"heroes\" object" : error));
    f.clean = false;
    return f;
  }
  f.heroes = std::move((*doc)["heroes"]);
  return f;
}

std::optional<std::vector<std::string>> string_list_at(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& v : *it) {
    // One element that is not a string drops the whole list. An empty array still gives a set,
    // empty list, which apply_hero_choices writes over the default, unlike nullopt.
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A copy under a name not yet taken, so no earlier copy is ever replaced.
std::string keep_copy(const std::string& path) {
  for (int n = 1; n < 1000; ++n) {
    const std::string copy = path + ".unreadable-" + std::to_string(n);
    std::error_code ec;
    if (std::filesystem::copy_file(path, copy, std::filesystem::copy_options::none, ec)) return copy;
    // With copy_options::none the copy fails when the target exists, so a taken name moves on to
    // the next number: with 1 and 2 taken, the copy gets 3. If the target is absent, the failure
    // has another cause and the search stops.
    if (!std::filesystem::exists(copy, ec)) return "";
  }
  return "";
}

}  // namespace

HeroChoices stored_hero_choices(const std::string& data_dir, const std::string& hero) {
  HeroChoices c;
  if (data_dir.empty()) return c;
  std::lock_guard<std::mutex> guard(choices_mutex());
  const ChoicesFile f = read_choices(choices_path(data_dir));
  auto entry = f.heroes.find(hero_key(hero));
  if (entry == f.heroes.end() || !entry->is_object()) return c;
  // Each field on its own: one bad value loses only itself.
  if (auto m = entry->find("mode"); m != entry->end() && m->is_string()) c.mode = m->get<std::string>();
  c.burst_sequence = string_list_at(*entry, "burst_sequence");
  c.cooldown_abilities = string_list_at(*entry, "cooldown_abilities");
  return c;
}

bool store_hero_choices(const std::string& data_dir, const std::string& hero, const HeroChoices& choices) {
  if (data_dir.empty()) return false;
  const std::string path = choices_path(data_dir);
  std::lock_guard<std::mutex> guard(choices_mutex());
  ChoicesFile f = read_choices(path);
  if (!f.clean) {
    const std::string copy = keep_copy(path);
    if (copy.empty()) {
      log_line("[choices] cannot keep a copy of the unreadable " + path + "; left as it is");
      return false;
    }
    log_line("[choices] kept the unreadable " + path + " as " + copy);
  }
  // Indexing creates a null entry for a new hero, which the next line turns into an object. An
  // existing object keeps the keys not set below.
  Json& entry = f.heroes[hero_key(hero)];
  if (!entry.is_object()) entry = Json::object();
  if (choices.mode) entry["mode"] = *choices.mode;
  if (choices.burst_sequence) entry["burst_sequence"] = *choices.burst_sequence;
  if (choices.cooldown_abilities) entry["cooldown_abilities"] = *choices.cooldown_abilities;
  if (!write_file_atomic(path, dump_json(Json{{"heroes", f.heroes}}, 2) + "\n")) {
    log_line("[choices] cannot write " + path);
    return false;
  }
  return true;
}

void apply_hero_choices(const HeroChoices& choices, HeroSettings& hs) {
  if (choices.mode) hs.mode = *choices.mode;
  if (choices.burst_sequence) hs.burst_sequence = *choices.burst_sequence;
  if (choices.cooldown_abilities) hs.cooldown_abilities = *choices.cooldown_abilities;
}

bool store_last_hero(const std::string& data_dir, const std::string& hero) {
  if (data_dir.empty()) return false;
  const std::string path = data_dir + "/last_hero.txt";
  if (!write_file_atomic(path, hero + "\n")) {
    log_line("[choices] cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace quillon
