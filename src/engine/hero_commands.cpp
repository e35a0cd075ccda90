#include "engine/hero_commands.h"

#include <string>

#include "common/dispatcher.h"
#include "common/log.h"
#include "engine/hero_data.h"
#include "net/config_client.h"
#include "state/app_state.h"
#include "state/calibration.h"

namespace quillon {
namespace {

Json set_hero(AppState& st, const Args& args) {
  const std::string hero = args.str("hero");
  console_line("[set_hero] " + hero);
  *st.hero.lock() = hero;

  const std::string ticket = *st.session_ticket.lock();
  // Built with no lock held: it may wait for the service.
  HeroSettings fresh = build_hero_settings(st.service, hero, ticket, {st.data_dir, st.resource_dir});
  const std::size_t n_chill = fresh.rules_chill.size(), n_spend = fresh.rules_spend.size();
  {
    auto hs = st.hero_settings->write();
    *hs = std::move(fresh);
    share_slot_ability_ids(*hs, *st.calibration->lock());
  }
  log_line("[set_hero] Loaded config for " + hero + ": chill=" + std::to_string(n_chill) +
           ", spend=" + std::to_string(n_spend));
  return nullptr;
}

}  // namespace

void register_hero_commands(Dispatcher& d) { d.add("set_hero", {{"hero", ArgType::String}}, set_hero); }

}  // namespace quillon
