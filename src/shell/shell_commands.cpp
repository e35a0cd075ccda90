#include "shell/shell_commands.h"

#include "capture/capture_commands.h"
#include "capture/overlay_commands.h"

#include "common/hotkey_text.h"
#include "common/log.h"
#include "engine/engine_commands.h"
#include "engine/hero_commands.h"
#include "engine/rotation_hold.h"
#include "engine/rule_commands.h"
#include "net/config_upload.h"
#include "net/net_commands.h"
#include "platform/platform.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "common/files.h"
#include "shell/windows.h"
#include "store/rule_store.h"
#include "store/store_commands.h"

namespace quillon {
namespace {

Json get_game_state(AppState& st, const Args&) {
  auto game = st.game_state->read();
  auto hs = st.hero_settings->read();
  Json out = Json::object();
  out["focus"] = game->focus;
  out["player_health_pct"] = game->player_health_pct;
  out["target_health_pct"] = game->target_health_pct;
  out["input_enabled"] = st.input_enabled->load();
  out["mode"] = hs->mode;
  out["mount_paused"] = st.mount_paused->load();
  out["cooldown_mode"] = st.cooldown_mode->load();
  out["hero"] = *st.hero.lock();
  out["key_sender_ok"] = st.key_sender_ok->load();
  {
    const GameWindowView view = *st.game_window->lock_ignoring_poison();
    const auto picture = st.picture_clock->last();
    const TimePoint now = SteadyClock::now();
    out["game_window"] = presence_text(view.presence);
    const auto reason = hold_reason(view, picture, now);
    out["hold_reason"] = reason ? Json(*reason) : Json(nullptr);
    out["readings_live"] = readings_live(view, picture, now);
  }
  auto ui = st.ui_settings->read();
  out["mini_show_hp"] = ui->mini_show_hp;
  out["mini_show_fury"] = ui->mini_show_fury;
  out["mini_show_mode"] = ui->mini_show_mode;
  return out;
}

// The rule list under `key`, or nothing when the key is absent. A list that
// cannot be kept fails the whole save, naming the rule and the field.
std::optional<RuleSet> read_rule_key(const Json& settings, const char* key, const char* what) {
  if (!settings.is_object() || !settings.contains(key)) return std::nullopt;
  RuleSet rules;
  RuleListError error;
  if (read_rule_list(settings.at(key), rules, error)) return rules;
  console_line(std::string("[save_settings] FAILED to parse ") + key + ": " + error.message);
  std::string where = std::string("The ") + what;
  if (error.rule_index) {
    where = "Rule " + std::to_string(*error.rule_index + 1) +
            (error.ability_id.empty() ? "" : " (" + error.ability_id + ")") + " of the " + what;
  }
  throw CommandError(where + " could not be saved, nothing was changed: " + error.message);
}

std::string string_or(const Json& settings, const char* key, const char* fallback) {
  if (settings.is_object()) {
    auto it = settings.find(key);
    if (it != settings.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// Rules that name a calibrated ability take that slot's hotkey when it is one
// the game can be sent; a rule keeps its own key otherwise.
void sync_calibrated_hotkeys(HeroSettings& hs, const PixelConfig& cal) {
  for (RuleSet* set : {&hs.rules_chill, &hs.rules_spend}) {
    for (PriorityRule& rule : *set) {
      if (rule.ability_id.empty()) continue;
      for (std::size_t slot = 0; slot < cal.slot_abilities.size(); ++slot) {
        if (cal.slot_abilities[slot] != rule.ability_id) continue;
        if (hotkey_pressable(cal.slot_hotkeys[slot])) rule.hotkey = cal.slot_hotkeys[slot];
        break;
      }
    }
  }
}

// What the upload after a save needs, copied so that it runs without any lock.
struct PendingUpload {
  ServiceSettings service;
  std::string ticket;
  SavedConfig config;
  std::optional<std::string> refusal;
  bool kept = false;
  std::string not_kept;  // why, when the rules could not be kept
};

// First half of save_settings, on the command thread: reads every rule set
// first (one that cannot be kept fails the save before anything changes),
// applies them under the hero-settings write lock, then, with the lock
// released, stores the hero's rules on this machine whatever the upload will do.
PendingUpload apply_and_store_settings(AppState& st, const Args& args) {
  std::string parse_error;
  auto settings = parse_json(args.str("settingsJson"), &parse_error);
  if (!settings) throw CommandError(parse_error);

  const std::string hero = string_or(*settings, "hero", "Tariq");
  const std::string mode = string_or(*settings, "mode", "Chill");
  const std::optional<std::string> name = args.opt_str("configName");
  const std::string ticket = *st.session_ticket.lock();
  std::optional<RuleSet> chill = read_rule_key(*settings, "rules_chill", "Chill rules");
  std::optional<RuleSet> spend = read_rule_key(*settings, "rules_spend", "Spend rules");
  std::optional<RuleSet> active = read_rule_key(*settings, "rules", "rules");

  PendingUpload pending{st.service, ticket, SavedConfig{name, args.opt_bool("isPublic"), hero, {}, {}},
                        saved_config_refusal(ticket, name), false, {}};
  {
    auto hs = st.hero_settings->write();
    hs->hero = hero;
    hs->mode = mode;
    if (chill) hs->rules_chill = std::move(*chill);
    if (spend) hs->rules_spend = std::move(*spend);
    if (active) active_rule_set(*hs) = std::move(*active);
    sync_calibrated_hotkeys(*hs, *st.calibration->lock());
    pending.config.rules_chill = hs->rules_chill;
    pending.config.rules_spend = hs->rules_spend;
    *st.hero.lock() = hero;
  }

  const StoredRuleConfig stored{hero, name.value_or(kBuiltinConfigName), utc_timestamp_now(),
                                pending.config.rules_chill, pending.config.rules_spend};
  pending.kept = store_rule_config(st.data_dir, stored, &pending.not_kept);
  if (!pending.kept) console_line("[save_settings] the rules could not be kept on this machine");
  return pending;
}

// Second half: the upload, from the copy, holding no lock. The answer says
// what became of the save, in words the save dialog shows.
Json upload_after_save(const PendingUpload& pending) {
  const UploadOutcome upload = upload_saved_config(pending.service, pending.ticket, pending.config, pending.refusal);
  Json out = Json::object();
  out["kept"] = pending.kept;
  out["upload"] = upload.status;
  std::string message = upload.message;
  if (!pending.kept) {
    message = "The rules are in use but could not be written to this computer's disk: " + pending.not_kept +
              (message.empty() ? std::string() : " " + message);
  }
  out["message"] = message;
  return out;
}

// The apply runs in order with the other commands; only the upload waits on the network worker.
Continuation save_settings(AppState& st, const Args& args) {
  return [pending = apply_and_store_settings(st, args)]() { return upload_after_save(pending); };
}

}  // namespace

void register_shell_commands(Dispatcher& d) {
  d.add("get_game_state", {}, get_game_state);
  d.add_deferred("save_settings",
        {{"settingsJson", ArgType::String}, {"configName", ArgType::String, true}, {"isPublic", ArgType::Boolean, true}},
        save_settings);
  d.add("set_input_enabled", {{"enabled", ArgType::Boolean}}, [](AppState& st, const Args& a) {
    st.input_enabled->store(a.boolean("enabled"));
    return Json(nullptr);
  });
  d.add("toggle_bot", {}, [](AppState& st, const Args&) {
    bool next = !st.input_enabled->load();
    st.input_enabled->store(next);
    return Json(next);
  });
  d.add("open_url", {{"url", ArgType::String}}, [](AppState& st, const Args& a) {
    if (st.url_opener != nullptr) st.url_opener->open_url(a.str("url"));
    return Json(nullptr);
  });
  d.add("dbg_sidebar_ver", {{"text", ArgType::String}}, [](AppState&, const Args& a) {
    log_line("[SIDEBAR-VERSION] '" + a.str("text") + "'");
    return Json(nullptr);
  });
}

void register_all_commands(Dispatcher& d) {
  register_shell_commands(d);
  register_rule_commands(d);
  register_store_commands(d);
  register_capture_commands(d);
  register_overlay_commands(d);
  register_engine_commands(d);
  register_hero_commands(d);
  register_window_commands(d);
  register_net_commands(d);
}

}  // namespace quillon
