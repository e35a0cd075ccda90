/*
 * Stores named rule configurations in one JSON file per hero, each file also naming its latest
 * one. The hero's name is turned into a key that serves both as the file name and as part of the
 * id by which a configuration is found or deleted. Saving and deleting hold one mutex while they
 * read the file, rebuild its list of entries and hand the new text to write_file_atomic; lookups
 * read without the mutex. Each read sorts the file into missing, damaged, unreadable or read, and
 * that state decides whether a save starts afresh, moves the file aside or refuses.
 */
#include "store/rule_store.h"

#include <atomic>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <variant>
#include <mutex>
#include <utility>

#include "common/files.h"
#include "common/json.h"
#include "common/log.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdPrefix = "local:";

// Saves read, change and rewrite a hero's file; one at a time keeps a save from undoing another.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

std::string rules_dir(const std::string& data_dir) { return data_dir + "/rules"; }

// Windows treats these names as devices even with an extension, so "con.json" would not be an
// ordinary file there. The key is already lower case when it gets here. "com1" to "com9" match,
// "com0" and "com10" do not.
bool is_reserved_device_name(const std::string& key) {
  static constexpr std::array<const char*, 4> plain = {"con", "prn", "aux", "nul"};
  for (const char* name : plain) {
    if (key == name) return true;
  }
  return key.size() == 4 && (key.rfind("com", 0) == 0 || key.rfind("lpt", 0) == 0) && key[3] >= '1' && key[3] <= '9';
}

// Writes the high half of the byte first, so a space (0x20) becomes "%20". The digits are upper
// case, which is why id_target accepts A to F in a key.
std::string percent_byte(unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  return std::string{'%', hex[c >> 4], hex[c & 0xF]};
}

// Escaped keys stay short enough that the file name, its temporaries and the
// names it is set aside under fit the 255 bytes a file name may have; keys up
// to this length are the ones earlier versions wrote, and stay as they were.
constexpr std::size_t kMaxKeyBytes = 200;
// A shortened key has at most 160 + 1 + 16 = 177 bytes, which stays below kMaxKeyBytes.
constexpr std::size_t kKeptPrefixBytes = 160;

// A key past the bound keeps its start (cut before an escape) and is told apart
// by a hash of all of it after a "~", which no escaped key contains.
std::string bounded_key(const std::string& key) {
  if (key.size() <= kMaxKeyBytes) return key;
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  std::size_t cut = kKeptPrefixBytes;
  // An escape is three bytes long. A "%" at index 159 would be kept without its digits, so the cut
  // moves to 159; one at index 158 would keep a single digit, so it moves to 158. One at 157 ends
  // exactly at the cut and stays whole.
  if (key[cut - 1] == '%') {
    cut -= 1;
  } else if (key[cut - 2] == '%') {
    cut -= 2;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = key.substr(0, cut) + "~";
  // Sixteen hex digits, highest first and with leading zeros, so the suffix has a fixed length.
  for (int shift = 60; shift >= 0; shift -= 4) out += hex[(hash >> shift) & 0xF];
  return out;
}

std::optional<std::string> string_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An entry needs a string "name" and both rule lists, each readable; a missing "saved_at" becomes
// empty. The hero is passed in because the file holds it once, at the top, and not in each entry.
std::optional<StoredRuleConfig> decode_entry(const Json& entry, const std::string& hero) {
  if (!entry.is_object()) return std::nullopt;
  auto name = string_at(entry, "name");
  if (!name) return std::nullopt;
  StoredRuleConfig c;
  c.hero = hero;
  c.name = *name;
  c.saved_at = string_at(entry, "saved_at").value_or("");
  std::string error;
  auto chill = entry.find("rules_chill");
  auto spend = entry.find("rules_spend");
  if (chill == entry.end() || spend == entry.end()) return std::nullopt;
  if (!read_rule_list(*chill, c.rules_chill, error) || !read_rule_list(*spend, c.rules_spend, error)) {
    return std::nullopt;
  }
  return c;
}

OrderedJson encode_entry(const StoredRuleConfig& c) {
  OrderedJson o = OrderedJson::object();
  o["name"] = c.name;
  o["saved_at"] = c.saved_at;
  o["rules_chill"] = rule_list_to_json(c.rules_chill);
  o["rules_spend"] = rule_list_to_json(c.rules_spend);
  return o;
}

// A hero file holds every configuration of that hero, each of up to a few
// hundred rules; saves past this size are refused, so every file the store
// writes is one it reads.
std::atomic<std::size_t> hero_file_limit{kRuleStoreFileLimit};

// A file that holds something other than the store's form: set aside, never read again.
constexpr const char* kAsideTag = "unreadable";

// The difference between Damaged and Unreadable decides what a save may do. Unreadable may pass,
// so the save refuses and leaves the file in place; Damaged will not read later either, so the
// file is moved aside and a new one begun.
enum class FileState { Missing, Damaged, Unreadable, Read };

struct HeroFile {
  FileState state = FileState::Missing;
  std::string why;  // for Damaged and Unreadable
  std::string hero;
  std::string latest;
  Json configs = Json::array();  // entries as found, readable or not
};

// The file's content when it is the store's form; otherwise why not, logged.
HeroFile read_hero_file(const std::string& path) {
  HeroFile f;
  auto result = read_regular_file(path, hero_file_limit.load());
  if (auto* failure = std::get_if<ReadFailure>(&result)) {
    if (*failure == ReadFailure::Missing) return f;
    // An I/O error or a lock may pass; anything else at the path is not ours to read.
    f.state = *failure == ReadFailure::Unreadable ? FileState::Unreadable : FileState::Damaged;
    f.why = describe(*failure);
    log_line("[rules] ignoring " + path + ": " + f.why);
    return f;
  }
  const std::string& text = std::get<std::string>(result);
  std::string error;
  auto doc = parse_json(text, &error);
  const bool listed = doc && doc->is_object() && doc->contains("configs") && (*doc)["configs"].is_array();
  if (!listed) {
    f.state = FileState::Damaged;
    f.why = doc ? "not a list of configurations" : "not JSON (" + error + ")";
    log_line("[rules] ignoring " + path + ": " + f.why);
    return f;
  }
  f.state = FileState::Read;
  // Neither string is required for the file to count as read. Without "latest" the configurations
  // can still be listed, but latest_rule_config finds nothing unless one has an empty name.
  f.hero = string_at(*doc, "hero").value_or("");
  f.latest = string_at(*doc, "latest").value_or("");
  f.configs = std::move((*doc)["configs"]);
  return f;
}

// Gives back the new path, or an empty string when the file could not be moved. A save must check
// this before it writes to the same path.
std::string set_aside(const std::string& path, const std::string& why) {
  const std::string aside = set_file_aside(path, kAsideTag);
  if (!aside.empty()) log_line("[rules] " + path + " could not be read (" + why + "); set aside as " + aside);
  return aside;
}

// The shift divides by 1048576 and rounds down, so 5500000 bytes shows as 5 MiB.
std::string megabytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The file text to write, or why the store could not read it back.
std::optional<std::string> checked_text(const OrderedJson& doc, const StoredRuleConfig& config, std::string& error) {
  std::string text = dump_json(doc, 2) + "\n";
  const std::size_t limit = hero_file_limit.load();
  // This is the same limit that read_hero_file passes when reading, so text refused here is text
  // the next read would refuse.
  if (text.size() > limit) {
    error = "The saved configurations of " + config.hero + " would pass " + megabytes(limit) +
            ". Delete some of them in Load Config, then save again.";
    return std::nullopt;
  }
  std::string why;
  auto back = parse_json(text, &why);
  const Json* saved = nullptr;
  if (back) {
    for (const Json& entry : (*back)["configs"]) {
      if (string_at(entry, "name") == config.name) saved = &entry;
    }
  }
  // `why` is empty when the text parsed but the entry was not found or did not decode; the message
  // then ends without a reason.
  if (!saved || !decode_entry(*saved, config.hero)) {
    error = "The configuration " + config.name + " could not be saved in a form that reads back" +
            (why.empty() ? std::string(".") : ": " + why + ".");
    return std::nullopt;
  }
  return text;
}

std::vector<StoredRuleConfig> decode_all(const HeroFile& f) {
  std::vector<StoredRuleConfig> out;
  for (const Json& entry : f.configs) {
    // Entries that do not decode are left out of the result, though they remain in the file. The
    // hero comes from the file's own "hero" field, not from the caller's spelling.
    if (auto c = decode_entry(entry, f.hero)) out.push_back(std::move(*c));
  }
  return out;
}

std::vector<StoredRuleConfig> configs_in(const std::string& path) {
  HeroFile f = read_hero_file(path);
  if (f.state != FileState::Read) return {};
  return decode_all(f);
}

}  // namespace

// Swaps the limit for the whole process and remembers the old value, which the destructor puts
// back. Nested instances must therefore end in reverse order of creation, or an older limit would
// be restored too early.
RuleStoreFileLimit::RuleStoreFileLimit(std::size_t bytes) : before_(hero_file_limit.exchange(bytes)) {}
RuleStoreFileLimit::~RuleStoreFileLimit() { hero_file_limit.store(before_); }

// Works byte by byte and lowers only ASCII letters, so "Foo Bar" gives "foo%20bar", and names that
// differ only in ASCII case share one file. Each byte of a non-ASCII UTF-8 character is escaped on
// its own. "%" and "~" are escaped too, which keeps them free for marking escapes and shortened
// keys.
std::string hero_file_key(const std::string& hero) {
  std::string key;
  for (char ch : hero) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      key += static_cast<char>(c);
    } else {
      key += percent_byte(c);
    }
  }
  // Escaping the first letter is enough to break the match: "con" becomes "%63on".
  if (is_reserved_device_name(key)) key = percent_byte(static_cast<unsigned char>(key[0])) + key.substr(1);
  return bounded_key(key);
}

std::string rule_store_path(const std::string& data_dir, const std::string& hero) {
  // An empty path means there is no file to work with, and callers test for it before touching the
  // disk.
  if (data_dir.empty() || hero.empty()) return "";
  return rules_dir(data_dir) + "/" + hero_file_key(hero) + ".json";
}

bool store_rule_config(const std::string& data_dir, const StoredRuleConfig& config, std::string* error) {
  std::string failure;
  const bool ok = store_rule_config_or_fail(data_dir, config, failure);
  if (!ok) console_line("[rules] " + failure);
  // Written on success as well, so the caller's string is then emptied.
  if (error) *error = failure;
  return ok;
}

bool store_rule_config_or_fail(const std::string& data_dir, const StoredRuleConfig& config, std::string& error) {
  const std::string path = rule_store_path(data_dir, config.hero);
  if (path.empty()) {
    error = "A configuration needs a hero to be saved.";
    return false;
  }
  std::lock_guard<std::mutex> guard(store_mutex());

  std::error_code ec;
  fs::create_directories(rules_dir(data_dir), ec);
  HeroFile f = read_hero_file(path);
  if (f.state == FileState::Unreadable) {
    error = "The saved configurations of " + config.hero + " could not be read (" + f.why + "); nothing was saved.";
    return false;
  }
  if (f.state == FileState::Damaged) {
    if (set_aside(path, f.why).empty()) {
      error = "The damaged file " + path + " could not be moved aside; nothing was saved.";
      return false;
    }
    // The damaged content is out of the way, so the new file starts with only the configuration
    // being saved.
    f = HeroFile{};
  }

  // Entries keep their places: saving A into [A, B] rewrites A where it stands, and saving C gives
  // [A, B, C]. Others are copied as found, even those decode_entry would reject, so a save does
  // not lose what it cannot read.
  OrderedJson configs = OrderedJson::array();
  bool replaced = false;
  for (const Json& entry : f.configs) {
    if (entry.is_object() && string_at(entry, "name") == config.name) {
      configs.push_back(encode_entry(config));
      replaced = true;
    } else {
      configs.push_back(OrderedJson(entry));
    }
  }
  if (!replaced) configs.push_back(encode_entry(config));

  OrderedJson doc = OrderedJson::object();
  doc["hero"] = config.hero;
  doc["latest"] = config.name;
  doc["configs"] = std::move(configs);
  // Checked before the write, so a refused save leaves the existing file as it was.
  auto text = checked_text(doc, config, error);
  if (!text) return false;
  if (!write_file_atomic(path, *text)) {
    error = "The configuration could not be written to " + path + ".";
    return false;
  }
  return true;
}

void set_aside_if_damaged(const std::string& data_dir, const std::string& hero) {
  const std::string path = rule_store_path(data_dir, hero);
  if (path.empty()) return;
  // Held so that the file is not moved while a save or delete is between its read and its write.
  std::lock_guard<std::mutex> guard(store_mutex());
  HeroFile f = read_hero_file(path);
  if (f.state == FileState::Damaged) set_aside(path, f.why);
}

std::vector<std::string> set_aside_rule_files(const std::string& data_dir, const std::string& hero) {
  if (data_dir.empty()) return {};
  std::string lower = hero;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const bool every = lower == "all";
  // Including ".json." in the prefix keeps hero "foo" from also matching files of "foobar".
  const std::string prefix = every ? std::string() : hero_file_key(hero) + ".json." + kAsideTag;
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(rules_dir(data_dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool aside = every ? name.find(std::string(".json.") + kAsideTag) != std::string::npos
                             : name.rfind(prefix, 0) == 0;
    if (aside) out.push_back(rules_dir(data_dir) + "/" + name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<StoredRuleConfig> latest_rule_config(const std::string& data_dir, const std::string& hero) {
  const std::string path = rule_store_path(data_dir, hero);
  if (path.empty()) return std::nullopt;
  HeroFile f = read_hero_file(path);
  if (f.state != FileState::Read) return std::nullopt;
  for (StoredRuleConfig& c : decode_all(f)) {
    // Nothing else stands in when the latest entry does not decode; the caller gets no
    // configuration, even if others in the file are readable.
    if (c.name == f.latest) return std::move(c);
  }
  return std::nullopt;
}

std::vector<StoredRuleConfig> stored_rule_configs(const std::string& data_dir, const std::string& hero) {
  const std::string path = rule_store_path(data_dir, hero);
  if (path.empty()) return {};
  return configs_in(path);
}

std::vector<StoredRuleConfig> all_stored_rule_configs(const std::string& data_dir) {
  if (data_dir.empty()) return {};
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(rules_dir(data_dir), ec), end; !ec && it != end; it.increment(ec)) {
    // extension() looks at the last suffix only, so a name such as "foo.json.unreadable" is passed
    // over.
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting the paths gives a repeatable result.
  std::sort(files.begin(), files.end());
  std::vector<StoredRuleConfig> out;
  for (const fs::path& file : files) {
    for (StoredRuleConfig& c : configs_in(file.string())) out.push_back(std::move(c));
  }
  return out;
}

std::size_t remove_stale_rule_store_temps(const std::string& data_dir, std::filesystem::file_time_type started) {
  if (data_dir.empty()) return 0;
  return remove_stale_temp_files(rules_dir(data_dir), started);
}

// Hero "Foo Bar" with configuration "main" gives "local:foo%20bar:main".
std::string stored_config_id(const StoredRuleConfig& config) {
  return kIdPrefix + hero_file_key(config.hero) + ":" + config.name;
}

// Tests the prefix only; whether the rest names a stored configuration is left to id_target and
// the file.
bool is_stored_config_id(const std::string& id) { return id.rfind(kIdPrefix, 0) == 0; }

namespace {

// The file and configuration name an id names, when it is one this store could have written.
std::optional<std::pair<std::string, std::string>> id_target(const std::string& data_dir, const std::string& id) {
  if (data_dir.empty() || !is_stored_config_id(id)) return std::nullopt;
  const std::string rest = id.substr(std::char_traits<char>::length(kIdPrefix));
  // A key holds no colon, since hero_file_key escapes it, so the first one ends the key. The name
  // may contain colons itself: "local:foo:a:b" means configuration "a:b" of key "foo".
  const auto colon = rest.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string key = rest.substr(0, colon);
  // Only a key this store could have written is looked up: no dots, no separators.
  const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '%' || c == '~' ||
           (c >= 'A' && c <= 'F');
  });
  // hero_file_key escapes the first letter of a device name, so a bare "con" cannot be one of its
  // keys.
  if (key.empty() || !plain || is_reserved_device_name(key)) return std::nullopt;
  return std::make_pair(rules_dir(data_dir) + "/" + key + ".json", rest.substr(colon + 1));
}

}  // namespace

std::optional<StoredRuleConfig> find_stored_config(const std::string& data_dir, const std::string& id) {
  auto target = id_target(data_dir, id);
  if (!target) return std::nullopt;
  for (StoredRuleConfig& c : configs_in(target->first)) {
    if (c.name == target->second) return std::move(c);
  }
  return std::nullopt;
}

bool delete_stored_config(const std::string& data_dir, const std::string& id, std::string& error) {
  auto target = id_target(data_dir, id);
  if (!target) {
    error = "No saved configuration " + id;
    return false;
  }
  const auto& [path, name] = *target;
  std::lock_guard<std::mutex> guard(store_mutex());
  HeroFile f = read_hero_file(path);
  // A damaged file is only reported here and stays in place; moving it aside is left to a save or
  // to set_aside_if_damaged.
  if (f.state != FileState::Read) {
    error = f.state == FileState::Missing ? "No saved configuration " + id
                                          : "The saved configurations could not be read (" + f.why + ").";
    return false;
  }
  OrderedJson configs = OrderedJson::array();
  std::string last;
  bool found = false;
  for (const Json& entry : f.configs) {
    if (entry.is_object() && string_at(entry, "name") == name) {
      found = true;
      continue;
    }
    // Ends up as the name of the last remaining entry in list order, or empty when none remains.
    // With [A, B, C] and A as the latest, deleting A makes C the latest.
    if (auto entry_name = entry.is_object() ? string_at(entry, "name") : std::nullopt) last = *entry_name;
    configs.push_back(OrderedJson(entry));
  }
  if (!found) {
    error = "No saved configuration " + id;
    return false;
  }
  OrderedJson doc = OrderedJson::object();
  doc["hero"] = f.hero;
  // The latest gone, the one saved before it in the list takes its place.
  doc["latest"] = f.latest == name ? last : f.latest;
  doc["configs"] = std::move(configs);
  if (!write_file_atomic(path, dump_json(doc, 2) + "\n")) {
    error = "The configuration could not be removed from " + path + ".";
    return false;
  }
  return true;
}

}  // namespace quillon
