/*
 * Builds a hero's settings in layers: the defaults, then the stored choices, then the rules from
 * the first source that answers. Only the two rule lists come from that source.
 */
#include "store/local_hero_settings.h"

#include "common/log.h"
#include "store/hero_choices.h"
#include "store/rule_store.h"
#include "store/shipped_rules.h"

namespace quillon {
namespace {

std::string counts(const HeroSettings& hs) {
  return " chill=" + std::to_string(hs.rules_chill.size()) + " spend=" + std::to_string(hs.rules_spend.size());
}

}  // namespace

HeroSettings local_hero_settings(const std::string& hero, const LocalRuleFolders& folders) {
  HeroSettings hs = default_hero_settings(hero);
  apply_hero_choices(stored_hero_choices(folders.data_dir, hero), hs);
  if (auto saved = latest_rule_config(folders.data_dir, hero)) {
    // A saved configuration wins by being found, even if both its lists are empty; shipped rules
    // are then not consulted. The log line counts the lists in `hs` because those in `saved` have
    // been moved from.
    hs.rules_chill = std::move(saved->rules_chill);
    hs.rules_spend = std::move(saved->rules_spend);
    console_line("[settings] no server config, using the rules saved as '" + saved->name + "' for " + hero +
                 counts(hs));
    return hs;
  }
  if (auto shipped = shipped_default_rules(folders.data_dir, folders.resource_dir, hero)) {
    hs.rules_chill = std::move(shipped->rules_chill);
    hs.rules_spend = std::move(shipped->rules_spend);
    console_line("[settings] no server config, using shipped defaults for " + hero + " from " + shipped->source +
                 counts(hs));
    return hs;
  }
  console_line("[settings] no server config, using empty defaults for " + hero);
  return hs;
}

}  // namespace quillon
