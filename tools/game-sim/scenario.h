#pragma once
// What the stand-in game does: its action bar, player, enemy, party, procs and
// timed events, read from a JSON file.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gamesim {

struct SlotDef {
  int slot = 0;
  std::string ability;
  std::uint32_t ability_id = 0;
  std::string key;
  std::int64_t cooldown_ms = 0;
  int cost = 0;
  int gain = 0;
  std::int64_t damage = 0;
  int heal = 0;
  std::int64_t cast_ms = 0;
  std::int64_t channel_ms = 0;
  bool marker = false;
  std::vector<std::string> procs;  // fired when the ability is used
  std::int64_t start_cooldown_ms = 0;
};

struct ProcDef {
  std::string id;
  int ring_slot = -1;  // -1: no ring
  bool buff_icon = false;
  std::int64_t duration_ms = 0;  // 0: until consumed
  bool consumed_on_use = true;   // using the ring slot's ability ends it
};

enum class EventType { Damage, Heal, PartyHp, Proc, Resource, Marker, WindowClose };

struct EventDef {
  std::int64_t at_ms = 0;
  std::int64_t every_ms = 0;  // 0: once
  EventType type = EventType::Damage;
  int amount = 0;      // damage, heal
  int member = 0;      // party_hp
  int hp = 0;          // party_hp
  std::string proc;    // proc
  int value = 0;       // resource
  int slot = 0;        // marker
  bool on = false;     // marker
  std::int64_t reopen_after_ms = 0;  // window_close; 0: stays closed
};

struct Scenario {
  std::int64_t duration_ms = 0;  // 0: until SIGTERM
  int player_hp = 100;
  int resource = 0;
  int resource_regen_per_s = 0;
  std::int64_t enemy_max_hp = 1000;
  std::int64_t enemy_hp = 1000;
  std::int64_t enemy_respawn_ms = 0;
  std::array<int, 3> party{100, 100, 100};
  std::vector<SlotDef> slots;
  std::vector<ProcDef> procs;
  std::vector<EventDef> events;
};

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ScenarioError naming the offending key or position.
Scenario parse_scenario(std::string_view text);
Scenario load_scenario(const std::string& path);

// "4", "Q", "s-Q": optional "s-" and one character 0-9 or A-Z.
bool valid_hotkey(std::string_view text);

}  // namespace gamesim
