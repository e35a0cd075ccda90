/*
 * Answers the interface's requests about abilities, icons, slot assignments and settings. Saving a
 * slot first settles its hotkey, then updates the calibration record and its file, and then
 * carries the change into the hero settings and priority rules. The reading commands build their
 * JSON from the same shared records. A poisoned calibration lock is tolerated when slots are saved
 * or listed but fails the settings request. The registration at the end ties names and argument
 * types to the handlers.
 */
#include "engine/engine_commands.h"

#include <cmath>
#include <optional>
#include <string>

#include "common/dispatcher.h"
#include "common/log.h"
#include "engine/hero_data.h"
#include "state/app_state.h"
#include "state/calibration.h"

namespace quillon {
namespace {

Json get_hero_abilities(AppState& st, const Args& args) {
  Json out = Json::array();
  for (const AbilityEntry& e : hero_abilities(st.resource_dir, args.str("hero"))) out.push_back(ability_entry_json(e));
  // The reply wraps the output of dump_json, not the array itself.
  return Json(dump_json(out));
}

Json get_icon_data(AppState&, const Args& args) {
  IconData d = icon_data(args.str("path"));
  // A missing url is the sign of failure; the error text then becomes the command's error.
  if (!d.url) throw CommandError(d.error);
  return Json(*d.url);
}

// The hotkey has to be settled before the calibration is written, because that write replaces the
// slot's old hotkey. A slot of 16 or more changes no slot entry, yet the map is still rebuilt and
// the rules still follow the hotkey.
Json save_slot_mapping(AppState& st, const Args& args) {
  const std::uint32_t slot = args.integer("slot");
  const std::string ability = args.str("abilityId");
  const std::string given_hotkey = args.str("hotkey");
  const std::optional<std::uint32_t> numeric = ability_number(ability);
  const bool in_range = slot < 16;

  std::string hotkey = given_hotkey;
  // An empty hotkey with an ability means "keep or find one": first the slot's own, then that of a
  // rule for the ability. With both empty the slot is cleared.
  if (hotkey.empty() && !ability.empty()) {
    // The slot's own hotkey, even where another slot shares it and the map names that one.
    std::string from_slot;
    if (in_range) {
      try {
        // The lock lasts for this statement, so it is free again before the hero settings are
        // read. If it is poisoned, from_slot stays empty and the rules are searched instead.
        from_slot = st.calibration->lock()->slot_hotkeys[slot];
      } catch (const PoisonedLock&) {
      }
    }
    if (!from_slot.empty()) {
      hotkey = from_slot;
    } else {
      auto hs = st.hero_settings->read();
      bool found = false;
      // The chill set is searched first, so its hotkey wins when both sets name the ability. The
      // flag is needed because the inner break leaves just one of the two loops.
      for (const RuleSet* set : {&hs->rules_chill, &hs->rules_spend}) {
        for (const PriorityRule& r : *set) {
          if (r.ability_id == ability) {
            hotkey = r.hotkey;
            found = true;
            break;
          }
        }
        if (found) break;
      }
    }
  }

  // A poisoned calibration record is left alone; the hero grid and rules still follow.
  try {
    auto cal = st.calibration->lock();
    if (in_range) {
      cal->slot_abilities[slot] = ability;
      cal->slot_hotkeys[slot] = hotkey;
      if (numeric) cal->slot_ability_ids[slot] = *numeric;
    }
    // Rebuilt rather than patched: a patch cannot tell whether another slot still holds a hotkey.
    cal->hotkey_map = hotkey_map_of(cal->slot_hotkeys);
    // Saved while the lock is still held, so no other holder can change the record between the
    // update and the save.
    save_calibration_file(*cal, st.data_dir);
    console_line("[slot-map] slot " + std::to_string(slot) + " = " + ability + " (" + hotkey + ")");
  } catch (const PoisonedLock&) {
  }

  // Clearing a slot ends here. Going on with a given hotkey would match rules whose ability id is
  // empty and give them that hotkey.
  if (ability.empty()) return nullptr;
  bool synced = false;
  std::string hero;
  {
    // The calibration lock is released by now. get_settings takes it while holding the hero
    // settings, so holding both here in the opposite order could deadlock.
    auto hs = st.hero_settings->write();
    if (in_range) {
      if (hs->slot_abilities.size() <= 16) {
        // With 5 entries, slot 9 grows the list to 16 before the write, while slot 2 leaves its
        // size alone. The list never shrinks here, as a slot below 16 that is past the end means
        // fewer than 16 entries.
        if (slot >= hs->slot_abilities.size()) hs->slot_abilities.resize(16);
        hs->slot_abilities[slot] = ability;
      }
      if (numeric) hs->slot_ability_ids[slot] = *numeric;
    }
    hero = hs->hero;
    // When no hotkey was found the rules keep theirs instead of being blanked.
    if (!hotkey.empty()) {
      for (RuleSet* set : {&hs->rules_chill, &hs->rules_spend}) {
        for (PriorityRule& r : *set) {
          if (r.ability_id == ability && r.hotkey != hotkey) {
            r.hotkey = hotkey;
            synced = true;
          }
        }
      }
    }
  }
  console_line("[slot-map] updated per-hero grid for " + hero);
  if (synced) console_line("[slot-map] synced '" + hotkey + "' to priority rules");
  return nullptr;
}

Json get_slot_mappings(AppState& st, const Args&) {
  PixelConfig cal;
  try {
    // Copied whole, so the JSON is built without the lock. A poisoned record is answered with
    // default values rather than an error.
    cal = *st.calibration->lock();
  } catch (const PoisonedLock&) {
    cal = PixelConfig{};
  }
  // Hotkeys as each slot holds them: a hotkey shared by two slots shows on both.
  Json abilities = Json::array(), hotkeys = Json::array();
  for (std::size_t i = 0; i < 16; ++i) {
    abilities.push_back(cal.slot_abilities[i]);
    hotkeys.push_back(cal.slot_hotkeys[i]);
  }
  return Json{{"abilities", abilities}, {"hotkeys", hotkeys}};
}

// Both settings records stay locked for reading until the reply is complete, so its fields come
// from one state of each.
Json get_settings(AppState& st, const Args&) {
  auto hs = st.hero_settings->read();
  auto ui = st.ui_settings->read();
  const std::string hero = *st.hero.lock();

  Json out = Json::object();
  out["hero"] = hero;
  auto dir = hero_folder_name(st.resource_dir, hero);
  out["hero_dir"] = dir ? Json(*dir) : Json(nullptr);
  out["resource_dir"] = st.resource_dir;
  out["mode"] = hs->mode;
  out["input_enabled"] = st.input_enabled->load();

  const RuleSet& active = active_rule_set(*hs);
  log_line("[get_settings] hero=" + hs->hero + " mode=" + hs->mode + " chill_len=" +
           std::to_string(hs->rules_chill.size()) + " spend_len=" + std::to_string(hs->rules_spend.size()) +
           " current_len=" + std::to_string(active.size()));
  // Needed because front() on an empty rule set is undefined.
  if (!active.empty()) {
    const PriorityRule& r = active.front();
    log_line("[get_settings] first_rule: ability_id=" + r.ability_id + " hotkey=" + r.hotkey +
             " fury_threshold=" + std::to_string(r.fury_threshold) +
             " active_conditions=" + std::to_string(r.active_conditions.size()));
  }

  {
    // A poisoned calibration record fails the call like the hero lock does.
    auto cal = st.calibration->lock();
    // One calibration lock covers all three lists, so their rules are rendered against the same
    // slots.
    auto display = [&](const RuleSet& set) {
      Json arr = Json::array();
      for (const PriorityRule& r : set) arr.push_back(rule_display(r, *cal, st.resource_dir, hero));
      return arr;
    };
    out["rules"] = display(active);
    out["rules_chill"] = display(hs->rules_chill);
    out["rules_spend"] = display(hs->rules_spend);
  }

  // JSON has no form for NaN or infinity, so those go out as null.
  out["theme_opacity"] =
      std::isfinite(ui->theme_opacity) ? Json::parse(float32_json(ui->theme_opacity).dump()) : Json(nullptr);
  out["theme_hue_offset"] = ui->theme_hue_offset;
  out["hotkey_start_stop"] = ui->hotkey_start_stop;
  out["hotkey_toggle_mode"] = ui->hotkey_toggle_mode;
  out["hotkey_hide_menu"] = ui->hotkey_hide_menu;
  out["hotkey_hide_modifier"] = ui->hotkey_hide_modifier;
  out["hotkey_mini_mode"] = ui->hotkey_mini_mode;
  out["pause_key_1"] = ui->pause_key_1;
  out["pause_key_2"] = ui->pause_key_2;
  out["pause_key_3"] = ui->pause_key_3;
  out["pause_key_4"] = ui->pause_key_4;
  out["pause_dur_1"] = ui->pause_dur_1;
  out["pause_dur_2"] = ui->pause_dur_2;
  out["pause_dur_3"] = ui->pause_dur_3;
  out["pause_dur_4"] = ui->pause_dur_4;
  out["mini_show_hp"] = ui->mini_show_hp;
  out["mini_show_fury"] = ui->mini_show_fury;
  out["mini_show_mode"] = ui->mini_show_mode;
  out["window_mode"] = ui->window_mode;
  out["burst_hotkey"] = ui->burst_hotkey;
  out["mount_pause_key"] = ui->mount_pause_key;
  out["burst_sequence"] = hs->burst_sequence;
  out["slot_ability_ids"] = hs->slot_ability_ids;
  out["slot_abilities"] = hs->slot_abilities;
  out["cooldown_abilities"] = hs->cooldown_abilities;
  out["minimize_to_tray"] = ui->minimize_to_tray;
  out["main_on_top"] = ui->main_on_top;
  out["mini_on_top"] = ui->mini_on_top;
  out["cooldown_hotkey"] = ui->cooldown_hotkey;
  out["cooldown_auto_resume"] = ui->cooldown_auto_resume;
  out["cooldown_resume_ms"] = ui->cooldown_resume_ms;
  return out;
}

}  // namespace

// The argument names declared here must match the ones the handlers ask for, such as "abilityId".
void register_engine_commands(Dispatcher& d) {
  d.add("get_hero_abilities", {{"hero", ArgType::String}}, get_hero_abilities);
  d.add("get_icon_data", {{"path", ArgType::String}}, get_icon_data);
  d.add("save_slot_mapping",
        {{"slot", ArgType::Integer}, {"abilityId", ArgType::String}, {"hotkey", ArgType::String}}, save_slot_mapping);
  d.add("get_slot_mappings", {}, get_slot_mappings);
  d.add("get_settings", {}, get_settings);
}

}  // namespace quillon
