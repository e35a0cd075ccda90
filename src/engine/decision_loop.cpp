/*
 * Chooses the hotkey the rotation should press next and hands it over through a shared record. A
 * pass goes through its gates in order (input off, mount pause, window or picture hold,
 * unconfirmed press), and the first that applies ends it without a choice. Otherwise the pass
 * copies the readings, tries the rules in list order and stores the first hotkey that passes, or
 * nothing. Buff counters, pull counts, the hold text and the cooldown deadline carry over between
 * passes. Cast times, which some rules depend on, are written by the recorder at the end from
 * frame outcomes.
 */
#include "engine/decision_loop.h"

#include <algorithm>
#include <thread>

#include "common/hotkey_text.h"
#include "common/log.h"
#include "common/stop_wait.h"
#include "engine/rotation_hold.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

// Cuts off the fraction, so 50.9 ms counts as 50 and a test such as e > 50 first holds at a full
// 51 ms.
std::int64_t whole_ms(TimePoint from, TimePoint to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// Keeps the fraction, unlike whole_ms: 5.2 s after a cast is already outside a window of 5 s.
double seconds_between(TimePoint from, TimePoint to) { return std::chrono::duration<double>(to - from).count(); }

// Changes just ASCII capitals, hyphens and spaces, one byte for one, so "Shield-Wall" and "shield
// wall" both become "shield_wall".
std::string normalise_id(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-' || c == ' ') c = '_';
  }
  return out;
}

}  // namespace

std::string comparable_ability_id(const std::string& id, const NumericAbilityTable& table) {
  const bool numeric = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Nine digits at most go to stoul: 999999999 still fits 32 bits, while a longer run could be cut
  // by the cast or make stoul throw. Longer or unlisted numbers stay as their digits.
  if (numeric && id.size() <= 9) {
    if (auto it = table.find(static_cast<std::uint32_t>(std::stoul(id))); it != table.end()) {
      return normalise_id(it->second);
    }
  }
  return normalise_id(id);
}

RuleSet working_rules(const HeroSettings& hs, bool cooldown_mode, const NumericAbilityTable& table) {
  RuleSet rules = active_rule_set(hs);
  if (!cooldown_mode || hs.cooldown_abilities.empty()) return rules;
  // The Cooldowns page names abilities by number, rules by name; both are brought to the name.
  std::vector<std::string> held;
  for (const std::string& id : hs.cooldown_abilities) held.push_back(comparable_ability_id(id, table));
  // Works on a copy, so the stored settings keep their rules. The order of the remaining rules is
  // preserved, which matters because select takes the first one that passes.
  std::erase_if(rules, [&](const PriorityRule& r) {
    return std::find(held.begin(), held.end(), comparable_ability_id(r.ability_id, table)) != held.end();
  });
  return rules;
}

DecisionShared DecisionShared::from(const AppState& st) {
  // Filled by position, so this order must match the fields of the struct. mount_paused and
  // cooldown_mode share one type, as do slots_committed and key_handed, and swapping such a pair
  // would still compile.
  return DecisionShared{st.input_enabled, st.mount_paused, st.hero_settings, st.cooldown_mode,
                        st.calibration,   st.last_press,   st.pending_key,   st.game_state,
                        st.slots_committed, st.key_handed, st.game_window, st.picture_clock};
}

// The clock is kept by reference and the table by pointer, so both must outlive the loop.
DecisionLoop::DecisionLoop(DecisionShared shared, const Clock& clock, milliseconds global_cooldown,
                           const NumericAbilityTable* table)
    : shared_(std::move(shared)), clock_(clock), global_cooldown_(global_cooldown), table_(table) {}

void DecisionLoop::log(DecisionPass& pass, std::string line) {
  log_line(line);
  pass.log.push_back(std::move(line));
}

// The order of the gates matters: each one returns before the rules are read, and the counters and
// deadline they leave alone are picked up again by the next evaluation.
DecisionPass DecisionLoop::step() {
  DecisionPass pass;
  if (!shared_.input_enabled->load()) {
    // A pull lasts as long as input stays on: the counts are cleared here and not by a mount pause
    // or a hold. Forgetting the hold as well means that a hold still present when input comes back
    // is logged afresh.
    pull_counts_.clear();
    hold_.reset();
    pass.kind = DecisionPass::Kind::Off;
    pass.pause = milliseconds(100);
    return pass;
  }
  if (shared_.mount_paused->load()) {
    pass.kind = DecisionPass::Kind::MountPause;
    pass.pause = milliseconds(50);
    return pass;
  }

  if (shared_.game_window) {
    // Copied out so that the window record is unlocked again before the hold is worked out.
    const GameWindowView view = *shared_.game_window->lock_ignoring_poison();
    const auto picture = shared_.picture_clock ? shared_.picture_clock->last() : std::nullopt;
    std::optional<std::string> reason = hold_reason(view, picture, clock_.now());
    // A count of seconds going up is the same hold, not a new line each second.
    const auto without_digits = [](const std::optional<std::string>& t) {
      std::string out;
      if (t) {
        for (char c : *t) {
          if (c < '0' || c > '9') out += c;
        }
      }
      // The flag tells "no hold" from a reason with nothing left once its digits are gone. Two
      // texts that differ just in a number, such as 3 s and 12 s, compare equal.
      return std::make_pair(t.has_value(), out);
    };
    if (without_digits(reason) != without_digits(hold_)) {
      log(pass, reason ? "[ROT] held: " + *reason : std::string("[ROT] resumed"));
    }
    hold_ = reason;
    if (reason) {
      // A key chosen before the hold must not be typed into whatever has the keyboard now.
      shared_.pending_key->lock_ignoring_poison()->reset();
      pass.kind = DecisionPass::Kind::Held;
      pass.hold_reason = std::move(reason);
      pass.pause = milliseconds(100);
      return pass;
    }
  }

  RuleSet rules;
  std::string mode;
  {
    // Rules and mode are copied under one read lock, so they belong to the same state of the
    // settings and the lock is free again before any rule is checked.
    auto hs = shared_.hero_settings->read();
    rules = working_rules(*hs, shared_.cooldown_mode->load(),
                          table_ != nullptr ? *table_ : numeric_ability_table());
    mode = hs->mode;
  }

  if (evaluations_ == 0) {
    std::string list;
    for (const PriorityRule& r : rules) {
      if (!list.empty()) list += ", ";
      list += r.ability_id + "/" + r.hotkey;
    }
    log(pass, "[ENG] rules: " + list);
  }

  {
    auto cal = shared_.calibration->lock_ignoring_poison();
    // An empty map leaves the last known one in use, while the ability slots below are rebuilt
    // from scratch on each pass that gets here.
    if (!cal->hotkey_map.empty()) hotkey_map_ = cal->hotkey_map;
    ability_slots_.clear();
    for (std::uint32_t slot = 0; slot < 16; ++slot) {
      // Id 0 means the slot has no numeric id. If two slots hold the same id, the higher slot wins
      // because it is written last.
      if (cal->slot_ability_ids[slot] != 0) ability_slots_[cal->slot_ability_ids[slot]] = slot;
    }
  }

  bool awaiting = false;
  {
    auto press = shared_.last_press->lock_ignoring_poison();
    if (press->has_value()) {
      awaiting = true;
      const auto [slot, sent] = **press;
      const TimePoint now = clock_.now();
      const std::int64_t e = whole_ms(sent, now);
      // With passes at 0, 25, 50 and 75 ms after the send, the first three wait and the one at 75
      // starts the cooldown, by default until 775 ms. A deadline that is still set is not pushed
      // back by a further press.
      if (!gcd_deadline_ && e > 50) {
        log(pass, "[GCD] started slot=" + std::to_string(slot) + " (input-driven, " + std::to_string(e) +
                      "ms after send)");
        gcd_deadline_ = now + global_cooldown_;
        press->reset();
      }
      // Upper limit on the wait: without it, a press left in the record while a deadline is set
      // would keep the loop from evaluating.
      if (e > 300) {
        log(pass, "[CAST] pending slot=" + std::to_string(slot) + " forced timeout (" + std::to_string(e) + "ms)");
        press->reset();
      }
    }
  }
  // Tested with the flag taken before the record was cleared, so the pass that starts the cooldown
  // also ends here and evaluation begins with the next one.
  if (awaiting) {
    // Keep the key from being handed over again while its press is confirmed.
    ++evaluations_;
    shared_.pending_key->lock_ignoring_poison()->reset();
    pass.kind = DecisionPass::Kind::AwaitingConfirmation;
    pass.pause = milliseconds(25);
    return pass;
  }

  // Copy what the pass reads and let the capture thread publish meanwhile; the
  // pass still works on one consistent set of readings.
  Readings r;
  // What was committed up to now is read below: only later changes end the pause early.
  if (shared_.slots_committed) shared_.slots_committed->clear();
  {
    auto game = shared_.game_state->read();
    r.slots = game->slots;
    r.cooldown_started = game->cooldown_started;
    r.party.reserve(game->party.size());
    for (const auto& [name, pct] : game->party) r.party.push_back(pct);
    r.focus = game->focus;
    r.focus_max = game->focus_max;
    r.target_health_pct = game->target_health_pct;
    r.player_health_pct = game->player_health_pct;
    r.last_cast = game->last_cast;
  }
  const TimePoint now = clock_.now();
  pass.kind = DecisionPass::Kind::Evaluation;

  std::optional<std::string> choice;
  bool in_gcd = false;
  if (gcd_deadline_) {
    if (now < *gcd_deadline_) {
      pass.reasons.push_back("GCD:" + std::to_string(whole_ms(now, *gcd_deadline_)) + "ms");
      in_gcd = true;
    } else {
      // The deadline itself no longer counts as cooldown, so a pass exactly at that moment already
      // checks the rules.
      gcd_deadline_.reset();
    }
  }
  // The buff counters stand still during the global cooldown, so they measure evaluations outside
  // it rather than elapsed time.
  if (!in_gcd) {
    for (std::size_t i = 0; i < 16; ++i) {
      // Smooths the gold reading over several evaluations, within 0 to 10. From 0, three readings
      // of 0.08 or more reach the 3 that Buff calls active; from 10, eight lower ones are needed
      // to fall to 2. The sums are done as int, so 0 - 1 gives -1 and is raised to 0 instead of
      // wrapping.
      if (r.slots[i].gold_ratio >= 0.08) {
        gold_counters_[i] = static_cast<std::uint8_t>(std::min(gold_counters_[i] + 1, 10));
      } else {
        gold_counters_[i] = static_cast<std::uint8_t>(std::max(gold_counters_[i] - 1, 0));
      }
    }
    if (!rules.empty()) choice = select(pass, rules, r, now);
  }

  const std::uint64_t c = ++evaluations_;
  log(pass, "[ROT] c=" + std::to_string(c) + " res=" + std::to_string(r.focus) + "% hp=" +
                std::to_string(r.player_health_pct) + "% m=" + mode + " \xE2\x86\x92 " + choice.value_or("NONE"));
  if (!choice && !pass.reasons.empty()) {
    std::string list;
    for (std::size_t i = 0; i < pass.reasons.size() && i < 5; ++i) {
      if (i > 0) list += ", ";
      list += pass.reasons[i];
    }
    log(pass, "[ROT] c=" + std::to_string(c) + " reasons: " + list);
  }

  {
    auto pending = shared_.pending_key->lock_ignoring_poison();
    // An empty choice is stored too, which withdraws a key that an earlier pass chose and nobody
    // has taken yet.
    if (*pending != choice) *pending = choice;
  }
  // Notified after the pending key is unlocked, so a woken thread does not run into this lock. It
  // happens for each choice, even when the same key was already pending.
  if (choice && shared_.key_handed) shared_.key_handed->notify();
  pass.choice = std::move(choice);
  pass.pause = milliseconds(100);
  return pass;
}

// Rules are tried from the top and the first that passes wins, so list order is priority. The
// channel check has to come first, in a loop of its own, or a rule higher up could be chosen
// before the channel was seen.
std::optional<std::string> DecisionLoop::select(DecisionPass& pass, const RuleSet& rules, const Readings& r,
                                                TimePoint now) {
  // A channel that is still running blocks every rule, those above it included.
  for (const PriorityRule& rule : rules) {
    if (rule.channel_ms == 0) continue;
    auto it = hotkey_map_.find(rule.hotkey);
    if (it == hotkey_map_.end() || it->second > 15) continue;
    const auto& started = r.cooldown_started[it->second];
    // The start of the slot's cooldown stands for the start of the channel: with channel_ms 3000
    // and a start 1200 ms ago, nothing is chosen. No reason is recorded for this.
    if (started && whole_ms(*started, now) < static_cast<std::int64_t>(rule.channel_ms)) return std::nullopt;
  }
  for (const PriorityRule& rule : rules) {
    if (!passes(pass, rule, r, now)) continue;
    // Counted when the rule is chosen, under its hotkey, so rules with the same hotkey share one
    // count.
    if (rule.max_per_pull > 0) ++pull_counts_[rule.hotkey];
    return rule.hotkey;
  }
  return std::nullopt;
}

// Checks run from slot lookup to pull limit and stop at the first failure, so a rule adds at most
// one reason per pass.
bool DecisionLoop::passes(DecisionPass& pass, const PriorityRule& rule, const Readings& r, TimePoint now) {
  const std::string& key = rule.hotkey;
  auto it = hotkey_map_.find(key);
  if (it == hotkey_map_.end()) {
    pass.reasons.push_back(key + ":no_slot");
    return false;
  }
  // A key the sender cannot press would be chosen again and again while the
  // game gets nothing, starving every rule below it.
  if (!hotkey_pressable(key)) {
    pass.reasons.push_back(key + ":unpressable");
    return false;
  }
  const std::uint32_t s = it->second;
  const std::string S = "S" + std::to_string(s);
  // Must come before the lookups below, which index arrays of 16.
  if (s > 15) {
    pass.reasons.push_back(S + ":!rdy");
    return false;
  }
  if (r.slots[s].on_cooldown) {
    pass.reasons.push_back(S + ":on_cd");
    return false;
  }
  if (!r.slots[s].ready) {
    pass.reasons.push_back(S + ":!rdy");
    return false;
  }
  // A cooldown set on the rule, on top of what the slot shows. With 8000 ms, 7999 ms since the
  // start still blocks and 8000 passes; a slot without a recorded start is not held back.
  if (rule.cooldown_ms > 0 && r.cooldown_started[s] &&
      whole_ms(*r.cooldown_started[s], now) < static_cast<std::int64_t>(rule.cooldown_ms)) {
    pass.reasons.push_back(S + ":cd_" + std::to_string(rule.cooldown_ms) + "ms");
    return false;
  }
  if (!rule.requires_after_ability.empty() && rule.requires_after_secs != 0) {
    // Looked up exactly as the rule spells it, so the text must match one of the keys record_cast
    // stores.
    auto cast = r.last_cast.find(rule.requires_after_ability);
    if (cast == r.last_cast.end()) {
      pass.reasons.push_back(key + ":no_after");
      return false;
    }
    if (seconds_between(cast->second, now) > rule.requires_after_secs) {
      pass.reasons.push_back(key + ":after_exp");
      return false;
    }
  }
  // All conditions must hold; the first that fails rejects the rule.
  for (const ActiveCondition& c : rule.active_conditions) {
    if (!condition_passes(pass, rule, c, r, now)) return false;
  }
  if (rule.max_per_pull > 0) {
    auto count = pull_counts_.find(key);
    if (count != pull_counts_.end() && count->second >= rule.max_per_pull) {
      pass.reasons.push_back(key + ":max" + std::to_string(rule.max_per_pull));
      return false;
    }
  }
  return true;
}

// An operator that a condition type does not handle lets the rule pass. Failures of EnemyHP,
// PartyHP, After and Buff leave no reason behind.
bool DecisionLoop::condition_passes(DecisionPass& pass, const PriorityRule& rule, const ActiveCondition& c,
                                    const Readings& r, TimePoint now) {
  const std::string& key = rule.hotkey;
  const unsigned v = c.val % 256;
  const std::string val = std::to_string(c.val);
  const unsigned h = r.player_health_pct, t = r.target_health_pct;
  // Whole percent, rounded down: 45 of 120 gives 37. A maximum of 0 counts as 0 percent and avoids
  // a division by zero.
  const unsigned res = r.focus_max == 0 ? 0u : static_cast<unsigned>(r.focus) * 100u / r.focus_max;
  auto fail = [&](std::string reason) {
    pass.reasons.push_back(std::move(reason));
    return false;
  };

  switch (c.ct) {
    case ConditionType::MyHP:
      // Both bounds include the value itself: at exactly 50 percent, Below 50 and Above 50 both
      // pass.
      if (c.op == ConditionOp::Below && !(h <= v)) return fail(key + ":hp" + std::to_string(h) + "<" + val + "%");
      if (c.op == ConditionOp::Above && !(h >= v)) return fail(key + ":hp" + std::to_string(h) + ">" + val + "%");
      return true;
    case ConditionType::EnemyHP:
      if (c.op == ConditionOp::Below) return t <= v;
      if (c.op == ConditionOp::Above) return t >= v;
      return true;
    case ConditionType::PartyHP:
      if (c.op == ConditionOp::AllAbove) {
        // A member exactly at the value counts as above it. With no party readings AllAbove passes
        // and AnyBelow fails.
        return std::none_of(r.party.begin(), r.party.end(), [&](std::uint8_t p) { return p < v; });
      }
      if (c.op == ConditionOp::AnyBelow) {
        return std::any_of(r.party.begin(), r.party.end(), [&](std::uint8_t p) { return p < v; });
      }
      return true;
    case ConditionType::Resource:
      if (c.op == ConditionOp::Below && !(res <= v)) return fail(key + ":res" + std::to_string(res) + "<" + val + "%");
      if (c.op == ConditionOp::Above && !(res >= v)) return fail(key + ":res" + std::to_string(res) + ">" + val + "%");
      return true;
    case ConditionType::After: {
      const NumericAbilityTable& table = table_ != nullptr ? *table_ : numeric_ability_table();
      auto name = table.find(c.extra_id);
      // An id the table does not know lets the rule pass, whereas a known ability without a
      // recorded cast blocks it.
      if (name == table.end()) return true;
      auto cast = r.last_cast.find(name->second);
      return cast != r.last_cast.end() && seconds_between(cast->second, now) <= static_cast<double>(c.val);
    }
    case ConditionType::Buff: {
      if (c.op != ConditionOp::Active && c.op != ConditionOp::NotActive) return true;
      const bool active = c.op == ConditionOp::Active;
      auto slot = ability_slots_.find(c.extra_id);
      // An ability without a slot fails for NotActive as well as Active, since there is no counter
      // to judge it by.
      if (slot == ability_slots_.end()) {
        log(pass, std::string("[BUFF] ") + (active ? "Active" : "NotActive") + ": ability_id " +
                      std::to_string(c.extra_id) + " not found in ability_slots");
        return false;
      }
      const std::uint8_t counter = gold_counters_[slot->second];
      return active ? counter >= 3 : counter <= 2;
    }
    default:
      return true;
  }
}

void DecisionLoop::wait_after(const DecisionPass& pass, const std::stop_token& stop) {
  // While the cooldown runs, an early pass could choose nothing, so a slot change is not worth
  // waking for.
  const bool can_act =
      pass.kind == DecisionPass::Kind::Evaluation && !(gcd_deadline_ && clock_.now() < *gcd_deadline_);
  if (!can_act || !shared_.slots_committed) {
    sleep_unless_stopped(stop, pass.pause);
    return;
  }
  shared_.slots_committed->wait_for(pass.pause, stop);
}

void DecisionLoop::run(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    const DecisionPass pass = step();
    wait_after(pass);
  }
}

void record_cast(GameState& game, const PixelConfig& cal, std::uint32_t slot, TimePoint when,
                 const NumericAbilityTable& table) {
  if (slot >= 16) return;
  std::vector<std::string> keys;
  auto add_numeric = [&](std::uint32_t id) {
    if (id == 0) return;
    keys.push_back(std::to_string(id));
    // The name is stored as the table spells it, because the After condition looks it up in that
    // same spelling.
    if (auto it = table.find(id); it != table.end()) keys.push_back(it->second);
  };
  const std::string& text = cal.slot_abilities[slot];
  if (auto id = parse_u32_decimal(text)) {
    add_numeric(*id);
  } else if (!text.empty()) {
    keys.push_back(normalise_id(text));
  }
  add_numeric(cal.slot_ability_ids[slot]);
  // One cast is stored under each spelling with the same time. A key that occurs twice is just
  // written again.
  for (const std::string& k : keys) game.last_cast[k] = when;
}

std::function<void(GameState&, const FrameOutcome&, TimePoint)> cast_recorder(
    std::shared_ptr<Locked<PixelConfig>> calibration) {
  // A slot going dark is the cast that After conditions and requires_after_* rules wait for.
  return [calibration = std::move(calibration)](GameState& gs, const FrameOutcome& outcome, TimePoint now) {
    if (outcome.became_not_ready == 0) return;
    // Copied so that the calibration lock is not held while the casts are written.
    const PixelConfig cal = *calibration->lock_ignoring_poison();
    for (std::uint32_t slot = 0; slot < 16; ++slot) {
      // One bit per slot: a mask of 5 records casts for slots 0 and 2, both with the time passed
      // in.
      if ((outcome.became_not_ready >> slot) & 1u) record_cast(gs, cal, slot, now);
    }
  };
}

}  // namespace quillon
