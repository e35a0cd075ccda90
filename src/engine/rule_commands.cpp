/*
 * Registers the commands that change the rotation's settings while the program runs. The three
 * that alter the hero settings follow one path: read the argument, save it through store_choice(),
 * then change the shared settings under a short write lock. A failed parse or save throws
 * CommandError before the live settings are touched. The cooldown switch skips the saving and acts
 * on the shared hold directly.
 */
#include "engine/rule_commands.h"

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/dispatcher.h"
#include "common/log.h"
#include "state/app_state.h"
#include "state/rules.h"
#include "store/hero_choices.h"

namespace quillon {
namespace {

// Stored before it is applied, so the user is never told of a choice that a restart would lose.
void store_choice(AppState& state, const HeroChoices& choice, const char* what) {
  // The name is copied out and the read lock ends with this statement, so it is not held during
  // the save or when the caller later asks for the write lock.
  const std::string hero = state.hero_settings->read()->hero;
  if (!store_hero_choices(state.data_dir, hero, choice)) {
    throw CommandError(std::string("The ") + what + " could not be saved to " + state.data_dir +
                       "; nothing was changed.");
  }
}

}  // namespace

void register_rule_commands(Dispatcher& d) {
  // Any text is stored; the engine treats everything but "Spend" as "Chill".
  d.add("set_mode", {{"mode", ArgType::String}}, [](AppState& state, const Args& args) {
    std::string mode = args.str("mode");
    store_choice(state, HeroChoices{mode, std::nullopt, std::nullopt}, "mode");
    {
      auto hs = state.hero_settings->write();
      hs->mode = mode;
    }
    console_line("[set_mode] mode=" + mode);
    return Json(nullptr);
  });

  d.add("save_burst_sequence", {{"sequenceJson", ArgType::String}}, [](AppState& state, const Args& args) {
    std::vector<std::string> sequence;
    std::string error;
    // Parsed before the lock is taken, so a failure leaves nothing behind.
    if (!read_string_list_text(args.str("sequenceJson"), sequence, error)) throw CommandError(error);
    // Counted now because the vector is moved away below, which leaves its size unspecified.
    const std::size_t n = sequence.size();
    store_choice(state, HeroChoices{std::nullopt, sequence, std::nullopt}, "burst sequence");
    {
      auto hs = state.hero_settings->write();
      hs->burst_sequence = std::move(sequence);
    }
    console_line("[burst] saved " + std::to_string(n) + " abilities");
    return Json(nullptr);
  });

  d.add("save_cooldown_abilities", {{"abilities", ArgType::StringList}}, [](AppState& state, const Args& args) {
    std::vector<std::string> abilities = args.strings("abilities");
    const std::size_t n = abilities.size();
    // The list is copied into the choice, so it is still whole for the move below.
    store_choice(state, HeroChoices{std::nullopt, std::nullopt, abilities}, "list of protected cooldowns");
    {
      auto hs = state.hero_settings->write();
      hs->cooldown_abilities = std::move(abilities);
    }
    console_line("[save_cooldown_abilities] saved " + std::to_string(n) + " abilities");
    return Json(nullptr);
  });

  d.add("set_cooldown_mode", {{"enabled", ArgType::Boolean}}, [](AppState& state, const Args& args) {
    const bool enabled = args.boolean("enabled");
    // The current time goes along because the hold is released when its time is up. Nothing is
    // saved here, unlike in the other commands.
    state.cooldown_hold->set(enabled, SteadyClock::now());
    console_line(std::string("[cooldown_mode] set to ") + (enabled ? "true" : "false"));
    return Json(nullptr);
  });
}

}  // namespace quillon
