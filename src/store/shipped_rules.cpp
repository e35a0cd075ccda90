/*
 * Finds a hero's default rule sets and returns the first usable source. The hero name becomes a
 * file key once, and that key serves the folders under both roots and the built-in table. Each
 * candidate goes through from_json, whose empty result sends the search on; for the built-in copy
 * it ends it.
 */
#include "store/shipped_rules.h"

#include "common/embedded.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "store/rule_store.h"

namespace quillon {
namespace {

// A null value counts as missing, so {"rules_st": null, "rules_chill": [...]} reads rules_chill. A
// preferred list that is present but does not read gives an empty set, without trying the
// fallback.
RuleSet rules_under(const Json& file, const char* preferred, const char* fallback) {
  auto it = file.find(preferred);
  if (it == file.end() || it->is_null()) it = file.find(fallback);
  RuleSet rules;
  std::string error;
  if (it == file.end() || !read_rule_list(*it, rules, error)) rules.clear();
  return rules;
}

std::optional<ShippedRules> from_json(const std::optional<Json>& file, const std::string& source) {
  if (!file) return std::nullopt;
  if (!file->is_object()) {
    log_line("[files] ignoring " + source + ": not a JSON object");
    return std::nullopt;
  }
  return ShippedRules{rules_under(*file, "rules_st", "rules_chill"), rules_under(*file, "rules_aoe", "rules_spend"),
                      source};
}

}  // namespace

std::optional<ShippedRules> shipped_default_rules(const std::string& data_dir, const std::string& resource_dir,
                                                  const std::string& hero) {
  if (hero.empty()) return std::nullopt;
  // The same escaping as the rule store keeps a hero name from reaching outside "configs".
  const std::string file = hero_file_key(hero) + ".json";
  for (const std::string& root : {data_dir, resource_dir}) {
    if (root.empty()) continue;
    const std::string path = root + "/configs/" + file;
    if (auto rules = from_json(read_json_file(path), path)) return rules;
  }
  if (auto text = find_embedded(shipped_config_files(), file)) {
    return from_json(parse_json(*text), "built-in configs/" + file);
  }
  return std::nullopt;
}

}  // namespace quillon
