#pragma once
// A hero's settings from what this machine holds, for when the configuration
// service gives none.
#include <string>

#include "state/rules.h"

namespace quillon {

struct LocalRuleFolders {
  std::string data_dir;      // holds the rule store and the user's copy of the shipped files
  std::string resource_dir;  // may hold another copy of the shipped files; may be empty
};

// The default settings for the name with the user's stored choices for the
// hero (mode, burst, protected cooldowns), and the rules saved last on this
// machine for that hero, else the shipped defaults, else no rules. Writes one
// console line saying which rules.
HeroSettings local_hero_settings(const std::string& hero, const LocalRuleFolders& folders);

}  // namespace quillon
