#pragma once
// Client of the configuration service.
#include <string>

#include "state/rules.h"
#include "state/service_settings.h"
#include "store/local_hero_settings.h"

namespace quillon {

class Dispatcher;

// A hero's settings: from the service's default configuration when a ticket is
// given, else (or when the service gives none) from this machine, see local_hero_settings.
HeroSettings build_hero_settings(const ServiceSettings& service, const std::string& hero, const std::string& ticket,
                                 const LocalRuleFolders& local);

// Heroes whose shipped default files seed_all_defaults uploads, in upload order.
inline constexpr const char* kSeededHeroes[] = {"Tariq",  "Elarion", "Helena", "Meiko",  "Xavian", "Aeona",
                                                "Sylvie", "Vigour",  "Ardeos", "Gunde",  "Mara",   "Rime"};

void register_config_commands(Dispatcher& d);

}  // namespace quillon
