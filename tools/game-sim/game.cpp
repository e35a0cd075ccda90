/*
 * Simulates a small action game as a set of deadlines, driven entirely by the caller's clock.
 * start arms the timers, key spends resource and begins cooldowns, casts and procs, and advance
 * fires whatever has fallen due. State changes funnel through small setters that write a log line
 * and set a dirty flag, which the renderer collects with take_dirty. Log lines carry the time of
 * the call (now), while repeating timers are computed from the time they were due, so a late call
 * does not shift the schedule.
 */
#include "game.h"

#include <algorithm>

namespace gamesim {

using quillon::OrderedJson;

Game::Game(Scenario scenario, Log log) : s_(std::move(scenario)), log_(std::move(log)) {
  // def_ turns a slot number into an index into s_.slots; -1 marks a slot with no ability.
  def_.fill(-1);
  for (std::size_t i = 0; i < s_.slots.size(); ++i) {
    def_[s_.slots[i].slot] = static_cast<int>(i);
    marker_[s_.slots[i].slot] = s_.slots[i].marker;
  }
  resource_ = s_.resource;
  player_hp_ = s_.player_hp;
  enemy_hp_ = s_.enemy_hp;
  party_ = s_.party;
  proc_on_.assign(s_.procs.size(), 0);
  proc_end_.assign(s_.procs.size(), kNever);
  proc_since_.assign(s_.procs.size(), 0);
  event_due_.assign(s_.events.size(), kNever);
}

OrderedJson Game::line(std::int64_t now, const char* event) const {
  OrderedJson j;
  j["t_ms"] = now;
  j["event"] = event;
  return j;
}

void Game::start(std::int64_t now, int width, int height) {
  auto j = line(now, "start");
  j["width"] = width;
  j["height"] = height;
  emit(j);
  for (const auto& d : s_.slots) {
    if (d.start_cooldown_ms > 0) start_cooldown(d.slot, d.start_cooldown_ms, now, now);
  }
  // Scenario times are relative to the start, so events cannot fire before this call arms them.
  for (std::size_t i = 0; i < s_.events.size(); ++i) event_due_[i] = now + s_.events[i].at_ms;
  if (s_.resource_regen_per_s > 0 && resource_ < 100) regen_due_ = now + 1000 / s_.resource_regen_per_s;
  // An enemy that begins dead never passes through damage_enemy, so its respawn is armed here.
  if (enemy_hp_ == 0) respawn_due_ = now + s_.enemy_respawn_ms;
  // Sixteen set bits, one for each slot, make the first frame draw everything.
  dirty_.slots = 0xffff;
  dirty_.resource = dirty_.hp = dirty_.enemy = dirty_.cast = dirty_.buffs = dirty_.party = true;
}

void Game::stop(std::int64_t now, const std::string& reason) {
  auto j = line(now, "exit");
  j["reason"] = reason;
  emit(j);
}

// Hands over the flags and clears them, so a change is reported once; a caller that drops the
// result loses that redraw.
Dirty Game::take_dirty() {
  Dirty d = dirty_;
  dirty_ = {};
  return d;
}

bool Game::ring_lit(int slot) const {
  for (std::size_t i = 0; i < s_.procs.size(); ++i) {
    if (proc_on_[i] && s_.procs[i].ring_slot == slot) return true;
  }
  return false;
}

// Rounds down: 1 health of 200 gives 0 while the enemy is still alive, so death is tested on
// enemy_hp_ and not on this.
int Game::enemy_pct() const { return static_cast<int>(enemy_hp_ * 100 / s_.enemy_max_hp); }

std::vector<int> Game::buff_icons() const {
  std::vector<int> out;
  for (std::size_t i = 0; i < s_.procs.size(); ++i) {
    if (proc_on_[i] && s_.procs[i].buff_icon) out.push_back(static_cast<int>(i));
  }
  // Stable, so procs lit at the same millisecond keep their scenario order.
  std::stable_sort(out.begin(), out.end(), [&](int a, int b) { return proc_since_[a] < proc_since_[b]; });
  return out;
}

// Returns -1 for an unknown id. fire_proc uses the result directly as an index, so the ids named
// by slots and events must exist among the scenario's procs.
int Game::proc_index(const std::string& id) const {
  for (std::size_t i = 0; i < s_.procs.size(); ++i) {
    if (s_.procs[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Clamps before comparing, so a change with no visible result is neither logged nor redrawn: from
// 95 a gain of 10 logs 100, and a further gain logs nothing.
void Game::set_resource(int value, std::int64_t now) {
  value = std::clamp(value, 0, 100);
  if (value == resource_) return;
  resource_ = value;
  dirty_.resource = true;
  auto j = line(now, "resource");
  j["value"] = value;
  emit(j);
}

void Game::set_player_hp(int value, std::int64_t now) {
  value = std::clamp(value, 0, 100);
  if (value == player_hp_) return;
  player_hp_ = value;
  dirty_.hp = true;
  auto j = line(now, "player_hp");
  j["value"] = value;
  emit(j);
}

void Game::set_party_hp(int member, int value, std::int64_t now) {
  value = std::clamp(value, 0, 100);
  if (value == party_[member]) return;
  party_[member] = value;
  dirty_.party = true;
  auto j = line(now, "party_hp");
  j["member"] = member;
  j["value"] = value;
  emit(j);
}

void Game::damage_enemy(std::int64_t amount, std::int64_t now) {
  // Hits on a dead enemy are dropped, which keeps them from pushing its respawn back.
  if (amount <= 0 || enemy_hp_ == 0) return;
  enemy_hp_ = std::max<std::int64_t>(0, enemy_hp_ - amount);
  dirty_.enemy = true;
  auto j = line(now, "enemy_hp");
  j["hp"] = enemy_hp_;
  j["pct"] = enemy_pct();
  emit(j);
  if (enemy_hp_ == 0) {
    emit(line(now, "enemy_died"));
    respawn_due_ = now + s_.enemy_respawn_ms;
  }
}

void Game::start_cooldown(int slot, std::int64_t length, std::int64_t due, std::int64_t now) {
  if (length <= 0) return;
  // In cd_end_ 0 means ready, unlike the other timers, where kNever means idle. A slot already
  // cooling gets a new end without a second log line.
  bool was_ready = cd_end_[slot] == 0;
  cd_end_[slot] = due + length;
  if (!was_ready) return;
  dirty_.slots |= 1u << slot;
  const SlotDef& d = s_.slots[def_[slot]];
  auto j = line(now, "slot");
  j["slot"] = slot;
  j["ability"] = d.ability;
  j["key"] = d.key;
  j["state"] = "cooldown";
  j["cooldown_ms"] = length;
  emit(j);
}

void Game::mark_proc(int proc) {
  dirty_.buffs = dirty_.buffs || s_.procs[proc].buff_icon;
  if (s_.procs[proc].ring_slot >= 0) dirty_.slots |= 1u << s_.procs[proc].ring_slot;
}

void Game::fire_proc(int proc, std::int64_t due, std::int64_t now) {
  const ProcDef& p = s_.procs[proc];
  bool was_on = proc_on_[proc];
  proc_on_[proc] = 1;
  // Lighting a lit proc extends it: with 5000 ms, firing at 1000 and again at 3000 ends it at
  // 8000. A duration of 0 leaves it lit until end_proc is called.
  proc_end_[proc] = p.duration_ms > 0 ? due + p.duration_ms : kNever;
  // A refresh keeps the first time, so the icon holds its place in the buff bar.
  if (!was_on) proc_since_[proc] = due;
  mark_proc(proc);
  auto j = line(now, "proc_on");
  j["proc"] = p.id;
  if (p.ring_slot >= 0) j["ring_slot"] = p.ring_slot;
  j["refreshed"] = was_on;
  emit(j);
}

void Game::end_proc(int proc, std::int64_t now, const char* why) {
  if (!proc_on_[proc]) return;
  proc_on_[proc] = 0;
  proc_end_[proc] = kNever;
  mark_proc(proc);
  auto j = line(now, "proc_off");
  j["proc"] = s_.procs[proc].id;
  j["reason"] = why;
  emit(j);
}

// Called at once for an instant ability, and from advance when a cast or channel ends.
void Game::apply_effects(const SlotDef& d, std::int64_t now) {
  if (d.gain > 0) set_resource(resource_ + d.gain, now);
  if (d.heal > 0) set_player_hp(player_hp_ + d.heal, now);
  damage_enemy(d.damage, now);
}

void Game::key(const std::string& text, std::int64_t now) {
  auto j = line(now, "key");
  j["key"] = text;
  int slot = -1;
  for (const auto& d : s_.slots) {
    // There is no break, so the last slot bound to the same key wins.
    if (d.key == text) slot = d.slot;
  }
  if (slot < 0) {
    j["result"] = "unbound";
    emit(j);
    return;
  }
  const SlotDef& d = s_.slots[def_[slot]];
  j["slot"] = slot;
  j["ability"] = d.ability;
  // The order decides which reason is logged: a cooling slot says on_cooldown even during a cast
  // or without enough resource.
  if (cd_end_[slot] != 0) {
    j["result"] = "on_cooldown";
    j["remaining_ms"] = cd_end_[slot] - now;
  } else if (casting()) {
    j["result"] = "casting";
  } else if (resource_ < d.cost) {
    j["result"] = "no_resource";
  } else {
    j["result"] = "used";
  }
  // Logged before the effects, so the key line precedes the changes it causes.
  emit(j);
  if (j["result"] != "used") return;

  if (d.cost > 0) set_resource(resource_ - d.cost, now);
  start_cooldown(slot, d.cooldown_ms, now, now);
  // Consumption comes before firing, so an ability that both uses up and grants the same proc
  // leaves it lit.
  for (std::size_t p = 0; p < s_.procs.size(); ++p) {
    if (s_.procs[p].ring_slot == slot && s_.procs[p].consumed_on_use) end_proc(static_cast<int>(p), now, "consumed");
  }
  for (const auto& id : d.procs) fire_proc(proc_index(id), now, now);
  // Cost and cooldown are already charged here; gain, heal and damage wait for the end of the
  // cast. If both lengths are set, the cast time is used.
  std::int64_t length = d.cast_ms > 0 ? d.cast_ms : d.channel_ms;
  if (length > 0) {
    cast_slot_ = slot;
    cast_end_ = now + length;
    dirty_.cast = true;
    auto c = line(now, "cast_start");
    c["slot"] = slot;
    c["ability"] = d.ability;
    c["kind"] = d.cast_ms > 0 ? "cast" : "channel";
    c["ms"] = length;
    emit(c);
  } else {
    apply_effects(d, now);
  }
}

void Game::run_event(std::size_t i, std::int64_t due, std::int64_t now) {
  const EventDef& e = s_.events[i];
  // Counted from due and not from now: an event every 1000 ms that was due at 5000 but ran at 5030
  // comes next at 6000.
  event_due_[i] = e.every_ms > 0 ? due + e.every_ms : kNever;
  switch (e.type) {
    case EventType::Damage:
      set_player_hp(player_hp_ - e.amount, now);
      break;
    case EventType::Heal:
      set_player_hp(player_hp_ + e.amount, now);
      break;
    case EventType::PartyHp:
      set_party_hp(e.member, e.hp, now);
      break;
    case EventType::Proc:
      fire_proc(proc_index(e.proc), due, now);
      break;
    case EventType::Resource:
      set_resource(e.value, now);
      break;
    case EventType::Marker:
      if (marker_[e.slot] != e.on) {
        marker_[e.slot] = e.on;
        dirty_.slots |= 1u << e.slot;
        auto j = line(now, "marker");
        j["slot"] = e.slot;
        j["on"] = e.on;
        emit(j);
      }
      break;
    case EventType::WindowClose:
      if (window_open_) {
        window_open_ = false;
        emit(line(now, "window_closed"));
      }
      // A close while already closed still resets the reopening time, and 0 leaves the window
      // closed with no reopening planned.
      reopen_due_ = e.reopen_after_ms > 0 ? due + e.reopen_after_ms : kNever;
      break;
  }
}

std::int64_t Game::next_deadline() const {
  std::int64_t t = std::min({cast_end_, regen_due_, respawn_due_, reopen_due_});
  for (auto end : cd_end_) {
    // Ready slots hold 0 and must be skipped, or 0 would be the minimum and advance would keep
    // finding a deadline that no timer owns.
    if (end != 0) t = std::min(t, end);
  }
  for (auto end : proc_end_) t = std::min(t, end);
  for (auto due : event_due_) t = std::min(t, due);
  return t;
}

void Game::advance(std::int64_t now) {
  // Timers run in the order they fell due, so one late wake-up replays them
  // as they would have happened.
  for (;;) {
    // One timer runs per pass and the minimum is then taken again, because a handler can arm or
    // cancel others. On a tie the order is cast, cooldowns, procs, events, then regeneration,
    // respawn and reopening.
    std::int64_t due = next_deadline();
    if (due > now) return;
    if (cast_end_ == due) {
      int slot = cast_slot_;
      const SlotDef& d = s_.slots[def_[slot]];
      // The cast is cleared before its effects, and with it the timer, which would otherwise match
      // again on the next pass.
      cast_slot_ = -1;
      cast_end_ = kNever;
      dirty_.cast = true;
      auto j = line(now, "cast_end");
      j["slot"] = slot;
      j["ability"] = d.ability;
      emit(j);
      apply_effects(d, now);
      continue;
    }
    bool handled = false;
    for (int slot = 0; slot < 16 && !handled; ++slot) {
      if (cd_end_[slot] != 0 && cd_end_[slot] == due) {
        cd_end_[slot] = 0;
        dirty_.slots |= 1u << slot;
        const SlotDef& d = s_.slots[def_[slot]];
        auto j = line(now, "slot");
        j["slot"] = slot;
        j["ability"] = d.ability;
        j["key"] = d.key;
        j["state"] = "ready";
        emit(j);
        handled = true;
      }
    }
    for (std::size_t p = 0; p < proc_end_.size() && !handled; ++p) {
      if (proc_end_[p] == due) {
        end_proc(static_cast<int>(p), now, "expired");
        handled = true;
      }
    }
    for (std::size_t i = 0; i < event_due_.size() && !handled; ++i) {
      if (event_due_[i] == due) {
        run_event(i, due, now);
        handled = true;
      }
    }
    if (handled) continue;
    if (regen_due_ == due) {
      // Adds one point per tick: at 4 per second the step is 250 ms, so waking a second late
      // replays four ticks. At 100 the set does nothing but the timer runs on.
      set_resource(resource_ + 1, now);
      regen_due_ = due + 1000 / s_.resource_regen_per_s;
    } else if (respawn_due_ == due) {
      respawn_due_ = kNever;
      enemy_hp_ = s_.enemy_max_hp;
      dirty_.enemy = true;
      auto j = line(now, "enemy_respawn");
      j["hp"] = enemy_hp_;
      emit(j);
    } else if (reopen_due_ == due) {
      reopen_due_ = kNever;
      window_open_ = true;
      emit(line(now, "window_opened"));
    }
  }
}

}  // namespace gamesim
