#pragma once
// The stand-in game's rules, without any window: keys in, state changes and
// log lines out. Times are CLOCK_MONOTONIC milliseconds supplied by the caller.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/json.h"
#include "scenario.h"

namespace gamesim {

inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// What must be redrawn since the last take_dirty().
struct Dirty {
  std::uint32_t slots = 0;  // bit i: slot i (icon, marker, ring)
  bool resource = false, hp = false, enemy = false, cast = false, buffs = false, party = false;
  bool any() const { return slots || resource || hp || enemy || cast || buffs || party; }
};

class Game {
 public:
  using Log = std::function<void(const quillon::OrderedJson&)>;

  Game(Scenario scenario, Log log);

  // Logs the start line and the slots that begin on cooldown.
  void start(std::int64_t now, int width, int height);
  // A key received by the window, as hotkey text ("4", "s-Q") or a key name.
  void key(const std::string& text, std::int64_t now);
  // Runs every timer due at or before now.
  void advance(std::int64_t now);
  std::int64_t next_deadline() const;
  void stop(std::int64_t now, const std::string& reason);

  Dirty take_dirty();

  // Read by the renderer.
  bool bound(int slot) const { return def_[slot] >= 0; }
  bool ready(int slot) const { return bound(slot) && cd_end_[slot] == 0; }
  bool marker_shown(int slot) const { return ready(slot) && marker_[slot]; }
  bool ring_lit(int slot) const;
  int resource() const { return resource_; }
  int player_hp() const { return player_hp_; }
  int enemy_pct() const;
  int party_hp(int member) const { return party_[member]; }
  bool casting() const { return cast_slot_ >= 0; }
  // Active procs with a buff icon, in the order they lit, as indices of scenario().procs.
  std::vector<int> buff_icons() const;
  bool window_open() const { return window_open_; }
  const Scenario& scenario() const { return s_; }

 private:
  quillon::OrderedJson line(std::int64_t now, const char* event) const;
  void emit(const quillon::OrderedJson& j) { log_(j); }
  void set_resource(int value, std::int64_t now);
  void set_player_hp(int value, std::int64_t now);
  void set_party_hp(int member, int value, std::int64_t now);
  void damage_enemy(std::int64_t amount, std::int64_t now);
  void start_cooldown(int slot, std::int64_t length, std::int64_t due, std::int64_t now);
  void fire_proc(int proc, std::int64_t due, std::int64_t now);
  void end_proc(int proc, std::int64_t now, const char* why);
  void apply_effects(const SlotDef& d, std::int64_t now);
  void run_event(std::size_t i, std::int64_t due, std::int64_t now);
  void mark_proc(int proc);
  int proc_index(const std::string& id) const;

  Scenario s_;
  Log log_;
  std::array<int, 16> def_{};  // index into s_.slots, -1 when the slot is empty
  std::array<std::int64_t, 16> cd_end_{};
  std::array<bool, 16> marker_{};
  int resource_ = 0;
  int player_hp_ = 100;
  std::int64_t enemy_hp_ = 0;
  std::array<int, 3> party_{};
  int cast_slot_ = -1;
  std::int64_t cast_end_ = kNever;
  std::vector<char> proc_on_;
  std::vector<std::int64_t> proc_end_;    // kNever: lasts until consumed
  std::vector<std::int64_t> proc_since_;  // for the buff bar's order
  std::vector<std::int64_t> event_due_;
  std::int64_t regen_due_ = kNever;
  std::int64_t respawn_due_ = kNever;
  std::int64_t reopen_due_ = kNever;
  bool window_open_ = true;
  Dirty dirty_;
};

}  // namespace gamesim
