#pragma once
// What the user chose for each hero beside its rules: the mode, the burst
// sequence and the protected cooldowns, plus the hero picked last. Kept in
// "{data_dir}/hero_choices.json" and "{data_dir}/last_hero.txt", each written
// whole, so a restart or a switch away and back gives them back.
#include <optional>
#include <string>
#include <vector>

#include "state/rules.h"

namespace quillon {

// Unset fields were never chosen for the hero and keep the defaults.
struct HeroChoices {
  std::optional<std::string> mode;
  std::optional<std::vector<std::string>> burst_sequence;
  std::optional<std::vector<std::string>> cooldown_abilities;
};

// The hero's stored choices; nothing set when there are none or the file does
// not read (logged). Hero names are matched as default_hero_settings spells them.
HeroChoices stored_hero_choices(const std::string& data_dir, const std::string& hero);

// Overwrites the set fields of `choices` for the hero and keeps the rest, its
// own and other heroes'. A file that did not read is copied aside first (never replaced without a copy). False,
// with a log line, when nothing could be written.
bool store_hero_choices(const std::string& data_dir, const std::string& hero, const HeroChoices& choices);

// Sets the fields of `hs` that `choices` holds.
void apply_hero_choices(const HeroChoices& choices, HeroSettings& hs);

// Remembers the hero for the next start. False, with a log line, when it could not be written.
bool store_last_hero(const std::string& data_dir, const std::string& hero);

}  // namespace quillon
