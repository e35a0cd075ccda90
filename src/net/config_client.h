#pragma once
// Client of the configuration service.
#include <string>

#include "engine/rules.h"

namespace quillon {

// A hero's settings: from the service's default configuration when a ticket is
// given, else (or when that fails) the empty defaults for the name.
HeroSettings build_hero_settings(const std::string& hero, const std::string& ticket);

}  // namespace quillon
