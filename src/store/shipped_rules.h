#pragma once
// The per-hero default rule files shipped with the program, "configs/{hero}.json".
#include <optional>
#include <string>

#include "state/rules.h"

namespace quillon {

struct ShippedRules {
  RuleSet rules_chill;
  RuleSet rules_spend;
  std::string source;  // the file read, or "built-in configs/{file}"
};

// The hero's shipped defaults: the copy in "{data_dir}/configs", else the one
// in "{resource_dir}/configs", else the one built into the program. A file
// that is not a JSON object is passed over; "rules_st" / "rules_aoe" are taken
// before "rules_chill" / "rules_spend", and a set that does not read is empty.
std::optional<ShippedRules> shipped_default_rules(const std::string& data_dir, const std::string& resource_dir,
                                                  const std::string& hero);

}  // namespace quillon
