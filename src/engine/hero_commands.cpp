#include "engine/hero_commands.h"

#include <string>

#include "common/dispatcher.h"
#include "common/log.h"
#include "common/network_worker.h"
#include "engine/hero_data.h"
#include "net/config_client.h"
#include "platform/platform.h"
#include "state/app_state.h"
#include "state/calibration.h"
#include "store/hero_choices.h"
#include "store/local_hero_settings.h"

namespace quillon {
namespace {

void log_loaded(const std::string& what, const HeroSettings& hs) {
  log_line("[set_hero] Loaded " + what + ": chill=" + std::to_string(hs.rules_chill.size()) +
           ", spend=" + std::to_string(hs.rules_spend.size()));
}

// The service's default rules for the hero, applied when they arrive unless
// the user has moved on: another hero chosen, or other rules loaded or saved
// since `local` was installed.
void fetch_service_rules(AppState& st, const std::string& hero, const std::string& ticket, const HeroSettings& local) {
  HeroSettings fetched = build_hero_settings(st.service, hero, ticket, {st.data_dir, st.resource_dir});
  if (fetched.rules_chill == local.rules_chill && fetched.rules_spend == local.rules_spend) return;
  {
    if (*st.hero.lock() != hero) {
      log_line("[set_hero] service rules for " + hero + " arrived after a switch to another hero; not used");
      return;
    }
    auto hs = st.hero_settings->write();
    if (hs->hero != local.hero || hs->rules_chill != local.rules_chill || hs->rules_spend != local.rules_spend) {
      log_line("[set_hero] service rules for " + hero + " arrived after other rules were chosen; not used");
      return;
    }
    // Only the rules: the mode, burst and cooldowns stay as the user has them.
    hs->rules_chill = std::move(fetched.rules_chill);
    hs->rules_spend = std::move(fetched.rules_spend);
    share_slot_ability_ids(*hs, *st.calibration->lock());
    log_loaded("service config for " + hero, *hs);
  }
  if (st.shell != nullptr) st.shell->emit("hero-settings-changed", Json{{"hero", hero}});
}

// The hero and what this machine holds for it at once; the service's default
// rules, when there is a ticket, follow from the network worker.
Json set_hero(AppState& st, const Args& args) {
  const std::string hero = args.str("hero");
  console_line("[set_hero] " + hero);
  *st.hero.lock() = hero;
  (void)store_last_hero(st.data_dir, hero);  // a failure is logged; the switch itself stands

  HeroSettings local = local_hero_settings(hero, {st.data_dir, st.resource_dir});
  {
    auto hs = st.hero_settings->write();
    *hs = local;
    share_slot_ability_ids(*hs, *st.calibration->lock());
    log_loaded("config for " + hero, *hs);
  }

  const std::string ticket = *st.session_ticket.lock();
  if (!ticket.empty()) {
    post_to_network_worker([&st, hero, ticket, local = std::move(local)] { fetch_service_rules(st, hero, ticket, local); });
  }
  return nullptr;
}

}  // namespace

void register_hero_commands(Dispatcher& d) { d.add("set_hero", {{"hero", ArgType::String}}, set_hero); }

}  // namespace quillon
