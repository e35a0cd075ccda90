#include "store/rule_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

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

bool is_reserved_device_name(const std::string& key) {
  static constexpr std::array<const char*, 4> plain = {"con", "prn", "aux", "nul"};
  for (const char* name : plain) {
    if (key == name) return true;
  }
  return key.size() == 4 && (key.rfind("com", 0) == 0 || key.rfind("lpt", 0) == 0) && key[3] >= '1' && key[3] <= '9';
}

std::string percent_byte(unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  return std::string{'%', hex[c >> 4], hex[c & 0xF]};
}

std::optional<std::string> string_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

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

enum class FileState { Missing, Unreadable, Read };

struct HeroFile {
  FileState state = FileState::Missing;
  std::string hero;
  std::string latest;
  Json configs = Json::array();  // entries as found, readable or not
};

HeroFile read_hero_file(const std::string& path) {
  HeroFile f;
  std::error_code ec;
  if (!fs::exists(path, ec)) return f;
  f.state = FileState::Unreadable;
  auto text = read_file(path);
  if (!text) return f;
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return f;
  auto configs = doc->find("configs");
  if (configs == doc->end() || !configs->is_array()) return f;
  f.state = FileState::Read;
  f.hero = string_at(*doc, "hero").value_or("");
  f.latest = string_at(*doc, "latest").value_or("");
  f.configs = *configs;
  return f;
}

std::vector<StoredRuleConfig> decode_all(const HeroFile& f) {
  std::vector<StoredRuleConfig> out;
  for (const Json& entry : f.configs) {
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
  if (is_reserved_device_name(key)) key = percent_byte(static_cast<unsigned char>(key[0])) + key.substr(1);
  return key;
}

std::string rule_store_path(const std::string& data_dir, const std::string& hero) {
  if (data_dir.empty() || hero.empty()) return "";
  return rules_dir(data_dir) + "/" + hero_file_key(hero) + ".json";
}

bool store_rule_config(const std::string& data_dir, const StoredRuleConfig& config) {
  const std::string path = rule_store_path(data_dir, config.hero);
  if (path.empty()) return false;
  std::lock_guard<std::mutex> guard(store_mutex());

  std::error_code ec;
  fs::create_directories(rules_dir(data_dir), ec);
  HeroFile f = read_hero_file(path);
  if (f.state == FileState::Unreadable) {
    const std::string aside = path + ".unreadable";
    fs::rename(path, aside, ec);
    console_line("[rules] " + path + " could not be read; moved aside to " + aside);
    f = HeroFile{};
  }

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
  if (!write_file_atomic(path, dump_json(doc, 2) + "\n")) {
    console_line("[rules] could not write " + path);
    return false;
  }
  return true;
}

std::optional<StoredRuleConfig> latest_rule_config(const std::string& data_dir, const std::string& hero) {
  const std::string path = rule_store_path(data_dir, hero);
  if (path.empty()) return std::nullopt;
  HeroFile f = read_hero_file(path);
  if (f.state != FileState::Read) return std::nullopt;
  for (StoredRuleConfig& c : decode_all(f)) {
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
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::vector<StoredRuleConfig> out;
  for (const fs::path& file : files) {
    for (StoredRuleConfig& c : configs_in(file.string())) out.push_back(std::move(c));
  }
  return out;
}

std::string stored_config_id(const StoredRuleConfig& config) {
  return kIdPrefix + hero_file_key(config.hero) + ":" + config.name;
}

bool is_stored_config_id(const std::string& id) { return id.rfind(kIdPrefix, 0) == 0; }

std::optional<StoredRuleConfig> find_stored_config(const std::string& data_dir, const std::string& id) {
  if (data_dir.empty() || !is_stored_config_id(id)) return std::nullopt;
  const std::string rest = id.substr(std::char_traits<char>::length(kIdPrefix));
  const auto colon = rest.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string key = rest.substr(0, colon);
  const std::string name = rest.substr(colon + 1);
  // Only a key this store could have written is looked up: no dots, no separators.
  const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '%' || (c >= 'A' && c <= 'F');
  });
  if (key.empty() || !plain || is_reserved_device_name(key)) return std::nullopt;
  for (StoredRuleConfig& c : configs_in(rules_dir(data_dir) + "/" + key + ".json")) {
    if (c.name == name) return std::move(c);
  }
  return std::nullopt;
}

std::string utc_timestamp_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{now - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  return buf;
}

}  // namespace quillon
