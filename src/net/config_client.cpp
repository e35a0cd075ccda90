#include "net/config_client.h"

#include "common/log.h"

namespace quillon {

HeroSettings build_hero_settings(const std::string& hero, const std::string& ticket) {
  (void)ticket;  // fetching from the service comes with the HTTP client
  console_line("[settings] no server config, using empty defaults for " + hero);
  return default_hero_settings(hero);
}

}  // namespace quillon
