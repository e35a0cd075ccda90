/*
 * Parses a JSON scenario into plain structs and throws ScenarioError, with the key's path where
 * there is one, for anything unknown, out of range or inconsistent. parse_scenario walks the root
 * object and hands each slot, proc and event to its reader, which wraps the entry in Fields to
 * check its key names and fetch typed values. Proc ids are collected before the names used by
 * slots and events are checked against them. The caller gets a complete Scenario or an exception,
 * not a partly filled one.
 */
#include "scenario.h"

#include <fstream>
#include <initializer_list>
#include <limits>
#include <set>
#include <sstream>

#include "common/json.h"

namespace gamesim {
namespace {

using quillon::Json;

// One day, 86,400,000 ms: the upper limit for every time read from a scenario.
constexpr std::int64_t kMaxMs = 24LL * 3600 * 1000;
constexpr int kSlotCountMax = 16;

// An empty `where` stands for the root object, whose messages carry no path prefix.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ScenarioError(where.empty() ? what : where + ": " + what);
}

// Reads one object, refusing keys it does not know so that a misspelt key is
// reported instead of silently taking its default.
class Fields {
 public:
  Fields(const Json& value, std::string where, std::initializer_list<const char*> known)
      : value_(value), where_(std::move(where)) {
    // Comes before the key loop, which makes sense only for an object; an array or number is
    // reported by its type instead.
    if (!value_.is_object()) fail(where_, "expected an object, got " + quillon::json_type_name(value_));
    for (const auto& [key, _] : value_.items()) {
      bool ok = false;
      for (const char* k : known) ok = ok || key == k;
      if (!ok) fail(where_, "unknown key \"" + key + "\"");
    }
  }

  bool has(const char* key) const { return value_.contains(key); }
  // Builds the path shown in errors: "key" inside "slots[2]" gives "slots[2].key", while at the
  // root it stays "key".
  std::string at(const char* key) const { return where_.empty() ? key : where_ + "." + key; }

  const Json& need(const char* key) const {
    if (!has(key)) fail(where_, "missing key \"" + std::string(key) + "\"");
    return value_.at(key);
  }

  std::int64_t integer(const char* key, std::int64_t lo, std::int64_t hi, std::int64_t fallback,
                       bool required = false) const {
    // The fallback is returned without a range check, so a caller may pass one outside lo..hi to
    // mark an absent key, as read_proc does with -1. For a required key `need` throws, and the
    // fallback is not reached.
    if (!has(key)) {
      if (required) need(key);
      return fallback;
    }
    return integer_value(value_.at(key), at(key), lo, hi);
  }

  std::string text(const char* key, bool required = false) const {
    if (!has(key)) {
      if (required) need(key);
      return {};
    }
    const Json& v = value_.at(key);
    if (!v.is_string()) fail(at(key), "expected a string, got " + quillon::json_type_name(v));
    return v.get<std::string>();
  }

  bool boolean(const char* key, bool fallback) const {
    if (!has(key)) return fallback;
    const Json& v = value_.at(key);
    if (!v.is_boolean()) fail(at(key), "expected true or false, got " + quillon::json_type_name(v));
    return v.get<bool>();
  }

  // Goes through `need`, so a missing array is an error; callers with an optional array test `has`
  // first.
  const Json& array(const char* key) const {
    const Json& v = need(key);
    if (!v.is_array()) fail(at(key), "expected an array, got " + quillon::json_type_name(v));
    return v;
  }

  // Static and given its own path because party values are array elements, with an index but no
  // key for `integer` to look up. Both limits are inclusive.
  static std::int64_t integer_value(const Json& v, const std::string& where, std::int64_t lo, std::int64_t hi) {
    auto n = quillon::json_signed(v);
    if (!n || *n < lo || *n > hi) {
      fail(where, "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " +
                      quillon::dump_json(v));
    }
    return *n;
  }

 private:
  // Held by reference, so the parsed JSON has to outlive the Fields that reads it.
  const Json& value_;
  std::string where_;
};

// Narrows without a check of its own; it relies on callers passing values already held to a range
// that fits an int, at most 1000 here.
int small(std::int64_t v) { return static_cast<int>(v); }

SlotDef read_slot(const Json& v, const std::string& where) {
  Fields f(v, where,
           {"slot", "ability", "ability_id", "key", "cooldown_ms", "cost", "gain", "damage", "heal", "cast_ms",
            "channel_ms", "marker", "procs", "start_cooldown_ms"});
  SlotDef s;
  s.slot = small(f.integer("slot", 0, kSlotCountMax - 1, 0, true));
  s.ability = f.text("ability", true);
  if (s.ability.empty()) fail(f.at("ability"), "must not be empty");
  // Read as 64 bits because the upper limit, 4294967295, does not fit a signed 32-bit integer.
  s.ability_id = static_cast<std::uint32_t>(f.integer("ability_id", 0, std::numeric_limits<std::uint32_t>::max(), 0));
  s.key = f.text("key", true);
  if (!valid_hotkey(s.key)) {
    fail(f.at("key"), "\"" + s.key + "\" is not a hotkey (a digit or capital letter, optionally after \"s-\")");
  }
  s.cooldown_ms = f.integer("cooldown_ms", 0, kMaxMs, 0);
  s.cost = small(f.integer("cost", 0, 100, 0));
  s.gain = small(f.integer("gain", 0, 100, 0));
  s.damage = f.integer("damage", 0, std::numeric_limits<std::int32_t>::max(), 0);
  s.heal = small(f.integer("heal", 0, 100, 0));
  s.cast_ms = f.integer("cast_ms", 0, kMaxMs, 0);
  s.channel_ms = f.integer("channel_ms", 0, kMaxMs, 0);
  // Only two positive times clash; writing one of them as 0 is the same as leaving it out.
  if (s.cast_ms > 0 && s.channel_ms > 0) fail(where, "an ability has either cast_ms or channel_ms, not both");
  s.marker = f.boolean("marker", false);
  if (f.has("procs")) {
    // Only the element type is checked here. Whether each name exists is settled in
    // parse_scenario, since the procs are read after the slots.
    const Json& list = f.array("procs");
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_string()) fail(f.at("procs") + "[" + std::to_string(i) + "]", "expected a string");
      s.procs.push_back(list[i].get<std::string>());
    }
  }
  s.start_cooldown_ms = f.integer("start_cooldown_ms", 0, kMaxMs, 0);
  return s;
}

ProcDef read_proc(const Json& v, const std::string& where) {
  Fields f(v, where, {"id", "ring_slot", "buff_icon", "duration_ms", "consumed_on_use"});
  ProcDef p;
  p.id = f.text("id", true);
  if (p.id.empty()) fail(f.at("id"), "must not be empty");
  // An absent key gives -1, meaning no ring, yet a written -1 is refused because the range starts
  // at 0.
  p.ring_slot = small(f.integer("ring_slot", 0, kSlotCountMax - 1, -1));
  p.buff_icon = f.boolean("buff_icon", false);
  p.duration_ms = f.integer("duration_ms", 0, kMaxMs, 0);
  p.consumed_on_use = f.boolean("consumed_on_use", true);
  if (p.ring_slot < 0 && !p.buff_icon) fail(where, "a proc needs a ring_slot, a buff_icon or both");
  return p;
}

EventDef read_event(const Json& v, const std::string& where) {
  Fields f(v, where,
           {"at_ms", "every_ms", "type", "amount", "member", "hp", "proc", "value", "slot", "on", "reopen_after_ms"});
  EventDef e;
  e.at_ms = f.integer("at_ms", 0, kMaxMs, 0, true);
  e.every_ms = f.integer("every_ms", 0, kMaxMs, 0);
  // In EventDef 0 means the event happens once, so a one-time event leaves the key out and a
  // written 0 is refused.
  if (f.has("every_ms") && e.every_ms == 0) fail(f.at("every_ms"), "must be above 0");
  std::string type = f.text("type", true);
  // Each type names the keys it uses; any other optional key is a mistake.
  auto only = [&](std::initializer_list<const char*> keys) {
    // Lists every key read_event accepts besides at_ms, every_ms and type. A new key needs adding
    // here as well as to the Fields list above, or it would pass unnoticed on event types that
    // ignore it.
    for (const char* k : {"amount", "member", "hp", "proc", "value", "slot", "on", "reopen_after_ms"}) {
      bool allowed = false;
      // The string_view makes this compare characters; two plain `const char*` would compare
      // addresses.
      for (const char* a : keys) allowed = allowed || std::string_view(a) == k;
      if (!allowed && f.has(k)) fail(where, "key \"" + std::string(k) + "\" does not belong to type \"" + type + "\"");
    }
  };
  if (type == "damage" || type == "heal") {
    only({"amount"});
    e.type = type == "damage" ? EventType::Damage : EventType::Heal;
    e.amount = small(f.integer("amount", 0, 100, 0, true));
  } else if (type == "party_hp") {
    only({"member", "hp"});
    e.type = EventType::PartyHp;
    // An index into the three party values, hence 0 to 2.
    e.member = small(f.integer("member", 0, 2, 0, true));
    e.hp = small(f.integer("hp", 0, 100, 0, true));
  } else if (type == "proc") {
    only({"proc"});
    e.type = EventType::Proc;
    e.proc = f.text("proc", true);
  } else if (type == "resource") {
    only({"value"});
    e.type = EventType::Resource;
    e.value = small(f.integer("value", 0, 100, 0, true));
  } else if (type == "marker") {
    only({"slot", "on"});
    e.type = EventType::Marker;
    e.slot = small(f.integer("slot", 0, kSlotCountMax - 1, 0, true));
    // `boolean` has no required flag and would quietly return false, so the missing key is caught
    // here.
    f.need("on");
    e.on = f.boolean("on", false);
  } else if (type == "window_close") {
    only({"reopen_after_ms"});
    e.type = EventType::WindowClose;
    e.reopen_after_ms = f.integer("reopen_after_ms", 0, kMaxMs, 0);
    // The window must be open again before the next close: with a reopen after 5000 ms, a repeat
    // of 5000 is refused and 5001 passes. A reopen time of 0, which leaves it closed, passes with
    // any repeat.
    if (e.every_ms > 0 && e.every_ms <= e.reopen_after_ms) {
      fail(where, "every_ms must be longer than reopen_after_ms");
    }
  } else {
    fail(f.at("type"), "unknown event type \"" + type +
                           "\" (damage, heal, party_hp, proc, resource, marker, window_close)");
  }
  return e;
}

}  // namespace

bool valid_hotkey(std::string_view text) {
  // "s-Q" is cut to "Q" and passes. "s-" has only two characters, so it keeps them and fails the
  // length test below; "q" fails as lower case.
  if (text.size() == 3 && text.substr(0, 2) == "s-") text.remove_prefix(2);
  if (text.size() != 1) return false;
  char c = text[0];
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

Scenario parse_scenario(std::string_view text) {
  std::string error;
  auto root = quillon::parse_json_strict(text, &error);
  if (!root) fail("", "not valid JSON: " + error);
  Fields f(*root, "", {"duration_ms", "player", "enemy", "party", "slots", "procs", "events"});
  Scenario s;
  s.duration_ms = f.integer("duration_ms", 0, kMaxMs, 0);

  if (f.has("player")) {
    Fields p(root->at("player"), "player", {"hp", "resource", "resource_regen_per_s"});
    s.player_hp = small(p.integer("hp", 0, 100, 100));
    s.resource = small(p.integer("resource", 0, 100, 0));
    s.resource_regen_per_s = small(p.integer("resource_regen_per_s", 0, 1000, 0));
  }
  if (f.has("enemy")) {
    Fields e(root->at("enemy"), "enemy", {"max_hp", "hp", "respawn_ms"});
    s.enemy_max_hp = e.integer("max_hp", 1, std::numeric_limits<std::int32_t>::max(), 1000);
    // max_hp is read first because it is both the limit and the default here: a max_hp of 500
    // alone gives hp 500, and adding an hp of 600 is refused.
    s.enemy_hp = e.integer("hp", 0, s.enemy_max_hp, s.enemy_max_hp);
    s.enemy_respawn_ms = e.integer("respawn_ms", 0, kMaxMs, 0);
  } else {
    s.enemy_hp = s.enemy_max_hp;
  }
  if (f.has("party")) {
    const Json& party = f.array("party");
    if (party.size() != 3) fail("party", "expected 3 health values, got " + std::to_string(party.size()));
    for (std::size_t i = 0; i < 3; ++i) {
      s.party[i] = small(Fields::integer_value(party[i], "party[" + std::to_string(i) + "]", 0, 100));
    }
  }

  // The only required key at the root; an empty array is accepted.
  const Json& slots = f.array("slots");
  std::set<int> used_slots;
  std::set<std::string> used_keys;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::string where = "slots[" + std::to_string(i) + "]";
    SlotDef def = read_slot(slots[i], where);
    // insert reports false in `second` for a number already present. With numbers held to 0..15,
    // this also limits a scenario to 16 slots.
    if (!used_slots.insert(def.slot).second) fail(where, "slot " + std::to_string(def.slot) + " is defined twice");
    // Compares the whole text, so "Q" and "s-Q" count as different keys.
    if (!used_keys.insert(def.key).second) fail(where, "key \"" + def.key + "\" is bound twice");
    s.slots.push_back(std::move(def));
  }

  // Stays empty when the scenario has no procs, so that any slot or event naming one is then
  // refused.
  std::set<std::string> proc_ids;
  if (f.has("procs")) {
    const Json& procs = f.array("procs");
    for (std::size_t i = 0; i < procs.size(); ++i) {
      std::string where = "procs[" + std::to_string(i) + "]";
      ProcDef def = read_proc(procs[i], where);
      if (!proc_ids.insert(def.id).second) fail(where, "proc \"" + def.id + "\" is defined twice");
      s.procs.push_back(std::move(def));
    }
  }
  // A second pass over the slots, possible only now that every proc id is known.
  for (std::size_t i = 0; i < s.slots.size(); ++i) {
    for (const auto& p : s.slots[i].procs) {
      if (!proc_ids.count(p)) fail("slots[" + std::to_string(i) + "].procs", "unknown proc \"" + p + "\"");
    }
  }

  if (f.has("events")) {
    const Json& events = f.array("events");
    for (std::size_t i = 0; i < events.size(); ++i) {
      std::string where = "events[" + std::to_string(i) + "]";
      EventDef def = read_event(events[i], where);
      // Other event types leave `proc` empty, so the type is tested before the lookup.
      if (def.type == EventType::Proc && !proc_ids.count(def.proc)) {
        fail(where + ".proc", "unknown proc \"" + def.proc + "\"");
      }
      s.events.push_back(std::move(def));
    }
  }
  return s;
}

Scenario load_scenario(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Leaves out the path, which read_setup puts in front of the message.
  if (!in) throw ScenarioError("cannot read the file");
  std::ostringstream ss;
  ss << in.rdbuf();
  return parse_scenario(ss.str());
}

}  // namespace gamesim
