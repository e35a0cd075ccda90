/*
 * Turns the calibration record into JSON text and back, and loads and saves it as a file in the
 * data folder. Reading goes key by key through small readers that return nothing on a value of the
 * wrong shape, so one bad key costs its own default and not the rest of the record. Loading then
 * repairs what was read: it rebuilds the hotkey map from the slot hotkeys, fills in numeric
 * ability ids and may write the result back. Saving first tests the file already on disk with the
 * same reading code. Apart from the files, no state is kept between calls.
 */
#include "state/calibration.h"

#include <cmath>
#include <limits>

#include "common/files.h"
#include "common/log.h"

namespace quillon {
namespace {

bool is_array_of(const Json& v, std::size_t n) { return v.is_array() && v.size() == n; }

// All or nothing: four elements in the order x, y, w, h, each an unsigned 32-bit number. One bad
// element rejects the whole region, so it never mixes file values with defaults.
std::optional<Region> read_region(const Json& v) {
  if (!is_array_of(v, 4)) return std::nullopt;
  auto x = json_u32(v[0]), y = json_u32(v[1]), w = json_u32(v[2]), h = json_u32(v[3]);
  if (!x || !y || !w || !h) return std::nullopt;
  return Region{*x, *y, *w, *h};
}

// Unlike a region, the first two values are signed, so a negative dx or dy is accepted; the sizes
// still have to be unsigned.
std::optional<GoldRing> read_gold_ring(const Json& v) {
  if (!is_array_of(v, 4)) return std::nullopt;
  auto dx = json_i32(v[0]), dy = json_i32(v[1]);
  auto w = json_u32(v[2]), h = json_u32(v[3]);
  if (!dx || !dy || !w || !h) return std::nullopt;
  return GoldRing{*dx, *dy, *w, *h};
}

// Needs exactly 16 pairs. A single bad pair drops the whole list, because a mix of saved and
// default centres would not describe one action bar.
std::optional<std::array<SlotCenter, 16>> read_slot_centers(const Json& v) {
  if (!is_array_of(v, 16)) return std::nullopt;
  std::array<SlotCenter, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    if (!is_array_of(v[i], 2)) return std::nullopt;
    auto x = json_u32(v[i][0]), y = json_u32(v[i][1]);
    if (!x || !y) return std::nullopt;
    out[i] = SlotCenter{*x, *y};
  }
  return out;
}

std::optional<std::array<std::string, 16>> read_texts16(const Json& v) {
  if (!is_array_of(v, 16)) return std::nullopt;
  std::array<std::string, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    if (!v[i].is_string()) return std::nullopt;
    out[i] = v[i].get<std::string>();
  }
  return out;
}

std::optional<std::array<std::uint32_t, 16>> read_ids16(const Json& v) {
  if (!is_array_of(v, 16)) return std::nullopt;
  std::array<std::uint32_t, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    auto id = json_u32(v[i]);
    if (!id) return std::nullopt;
    out[i] = *id;
  }
  return out;
}

// Any length will do, including an empty array, which replaces the field with an empty list.
std::optional<std::vector<std::string>> read_texts(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Slot numbers are not checked against 16 here. load_calibration replaces this map anyway, but a
// bad one still lands in the ignored keys and so makes calibration_reads_cleanly false.
std::optional<std::map<std::string, std::uint32_t>> read_hotkey_map(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  std::map<std::string, std::uint32_t> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto slot = json_u32(it.value());
    if (!slot) return std::nullopt;
    out.emplace(it.key(), *slot);
  }
  return out;
}

// Reads one key on its own: absent or bad keeps `field` as it is; a bad value
// is noted in `ignored`, the rest of the file still counts.
template <class T, class Reader>
void read_key(const Json& obj, const char* key, T& field, Reader reader, std::vector<std::string>& ignored) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  auto v = reader(*it);
  if (!v) {
    ignored.push_back(key);
    return;
  }
  // Reached only once the reader has accepted the whole value, so a field is never left half
  // updated.
  field = std::move(*v);
}

// Whole numbers count too: 25 reads as 25.0.
std::optional<double> read_number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

OrderedJson region_json(const Region& r) { return OrderedJson::array({r.x, r.y, r.w, r.h}); }

std::string ids_text(const std::array<std::uint32_t, 16>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

}  // namespace

// Two rows of eight, 52 pixels apart both ways: slot 0 is at (1507, 1146), slot 7 at (1871, 1146)
// and slot 8, below slot 0, at (1507, 1198).
std::array<SlotCenter, 16> default_slot_centers() {
  std::array<SlotCenter, 16> out{};
  for (std::uint32_t i = 0; i < 8; ++i) {
    out[i] = SlotCenter{1507 + 52 * i, 1146};
    out[8 + i] = SlotCenter{1507 + 52 * i, 1198};
  }
  return out;
}

// Splits the box into 8 by 2 cells and takes their middles. The box (1481, 1120, 416, 104) has
// cells 52 wide, so the first centre is 1481 + 26 = 1507 and the rows lie at 1146 and 1198, the
// default grid. Divisions truncate before multiplying by i, so a width that is no multiple of 8
// pulls the later columns left: with w = 100 the last centre is x + 6 + 7 * 12 = x + 90.
std::array<SlotCenter, 16> action_bar_grid(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  std::array<SlotCenter, 16> out{};
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t cx = x + w / 16 + i * (w / 8);
    out[i] = SlotCenter{cx, y + h / 4};
    out[8 + i] = SlotCenter{cx, y + h / 2 + h / 4};
  }
  return out;
}

std::map<std::string, std::uint32_t> hotkey_map_of(const std::array<std::string, 16>& slot_hotkeys) {
  std::map<std::string, std::uint32_t> map;
  for (std::uint32_t slot = 0; slot < 16; ++slot) {
    // emplace leaves an existing entry alone, and slots come in ascending order, so a key on slots
    // 2 and 9 maps to 2. Empty texts mean no hotkey and get no entry.
    if (!slot_hotkeys[slot].empty()) map.emplace(slot_hotkeys[slot], slot);
  }
  return map;
}

std::string calibration_path(const std::string& data_dir) { return data_dir + "/calibration.json"; }

std::optional<CalibrationReading> read_calibration_text(std::string_view text, std::string* error) {
  auto parsed = parse_json_strict(text, error);
  if (!parsed) return std::nullopt;
  if (!parsed->is_object()) {
    if (error) *error = "not a JSON object";
    return std::nullopt;
  }
  const Json& obj = *parsed;

  CalibrationReading r;
  PixelConfig& c = r.config;
  // Only these four are reported when absent; other absent keys take their defaults silently. A
  // key that is present with a bad value, null included, goes to the ignored list instead.
  for (const char* required : {"slot_centers", "resource_bar", "hp_bar", "cast_bar"}) {
    if (!obj.contains(required)) r.missing.push_back(required);
  }
  std::vector<std::string>& bad = r.ignored;
  read_key(obj, "slot_centers", c.slot_centers, read_slot_centers, bad);
  read_key(obj, "resource_bar", c.resource_bar, read_region, bad);
  read_key(obj, "hp_bar", c.hp_bar, read_region, bad);
  read_key(obj, "cast_bar", c.cast_bar, read_region, bad);
  read_key(obj, "sat_threshold", c.sat_threshold, read_number, bad);
  read_key(obj, "center_ratio", c.center_ratio, read_number, bad);
  read_key(obj, "hotkey_map", c.hotkey_map, read_hotkey_map, bad);
  read_key(obj, "slot_abilities", c.slot_abilities, read_texts16, bad);
  read_key(obj, "slot_hotkeys", c.slot_hotkeys, read_texts16, bad);
  read_key(obj, "slot_ability_ids", c.slot_ability_ids, read_ids16, bad);
  read_key(obj, "buff_bar", c.buff_bar, read_region, bad);
  read_key(obj, "buff_tracked", c.buff_tracked, read_texts, bad);
  read_key(obj, "gold_ring", c.gold_ring, read_gold_ring, bad);
  read_key(obj, "party_frames", c.party_frames, read_region, bad);
  read_key(obj, "enemy_hp_bar", c.enemy_hp_bar, read_region, bad);
  return r;
}

std::optional<PixelConfig> parse_calibration(std::string_view text) {
  auto r = read_calibration_text(text);
  if (!r) return std::nullopt;
  return std::move(r->config);
}

// Text that does not parse at all is also false. save_calibration_file hands this function to
// keep_damaged_file as its test.
bool calibration_reads_cleanly(std::string_view text) {
  auto r = read_calibration_text(text);
  return r && r->ignored.empty();
}

// The key names and element orders must match those in read_calibration_text, or the value falls
// back to its default on the next load.
std::string serialize_calibration(const PixelConfig& c) {
  OrderedJson centers = OrderedJson::array();
  for (const SlotCenter& p : c.slot_centers) centers.push_back(OrderedJson::array({p.x, p.y}));
  OrderedJson hotkeys = OrderedJson::object();
  for (const auto& [key, slot] : c.hotkey_map) hotkeys[key] = slot;

  OrderedJson j = OrderedJson::object();
  j["slot_centers"] = std::move(centers);
  j["resource_bar"] = region_json(c.resource_bar);
  j["hp_bar"] = region_json(c.hp_bar);
  j["cast_bar"] = region_json(c.cast_bar);
  // JSON has no infinity or NaN: such a value would be written as null and
  // make the whole file unreadable, so the default stands in for it.
  j["sat_threshold"] = std::isfinite(c.sat_threshold) ? c.sat_threshold : PixelConfig{}.sat_threshold;
  j["center_ratio"] = std::isfinite(c.center_ratio) ? c.center_ratio : PixelConfig{}.center_ratio;
  j["hotkey_map"] = std::move(hotkeys);
  j["slot_abilities"] = c.slot_abilities;
  j["slot_hotkeys"] = c.slot_hotkeys;
  j["slot_ability_ids"] = c.slot_ability_ids;
  j["buff_bar"] = region_json(c.buff_bar);
  j["buff_tracked"] = OrderedJson(c.buff_tracked);
  j["gold_ring"] = OrderedJson::array({c.gold_ring.dx, c.gold_ring.dy, c.gold_ring.w, c.gold_ring.h});
  j["party_frames"] = region_json(c.party_frames);
  j["enemy_hp_bar"] = region_json(c.enemy_hp_bar);
  return dump_json(j, 2);
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    // Checked after each digit, so the 64-bit value never exceeds 42949672959 and cannot wrap.
    // "4294967295" passes, "4294967296" gives nothing, and leading zeros do no harm.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

PixelConfig load_calibration(const std::string& data_dir) {
  const std::string path = calibration_path(data_dir);
  std::optional<CalibrationReading> loaded;
  // A file that cannot be read leaves `loaded` empty without a log line; only text that was read
  // but rejected is logged. Both end in the defaults below.
  if (auto text = read_file(path)) {
    std::string error;
    loaded = read_calibration_text(*text, &error);
    if (!loaded) log_line("[calibrate] ignoring " + path + ": it does not read as calibration (" + error + ")");
  }
  if (!loaded) {
    console_line("[calibrate] No saved calibration, using defaults");
    return PixelConfig{};
  }
  // Each bad or missing key costs only itself.
  for (const std::string& key : loaded->ignored) {
    log_line("[calibrate] ignoring " + key + " in " + path + ": not a value it can hold; using the default");
  }
  for (const std::string& key : loaded->missing) {
    log_line("[calibrate] " + path + " has no " + key + "; using the default");
  }

  PixelConfig c = std::move(loaded->config);
  // Files written before the map was kept in step with the slots may hold
  // entries of cleared or re-keyed slots.
  c.hotkey_map = hotkey_map_of(c.slot_hotkeys);
  // Older files kept only the textual ids.
  for (std::size_t i = 0; i < 16; ++i) {
    // Id 0 stands for not set, and an id already present wins over the text. With id 0 the text
    // "1234" gives 1234, while a text that is not a number leaves 0.
    if (c.slot_ability_ids[i] != 0 || c.slot_abilities[i].empty()) continue;
    if (auto id = parse_u32_decimal(c.slot_abilities[i])) c.slot_ability_ids[i] = *id;
  }
  bool any_id = false;
  for (std::uint32_t id : c.slot_ability_ids) any_id = any_id || id != 0;
  // With no id set, nothing is written, and the rebuilt hotkey map lives only in the returned
  // record.
  if (any_id) {
    console_line("[calibrate] Populated slot_ability_ids: " + ids_text(c.slot_ability_ids));
    save_calibration_file(c, data_dir);
  }
  console_line("[calibrate] Loaded from " + path);
  return c;
}

void save_calibration_file(const PixelConfig& c, const std::string& data_dir) {
  const std::string path = calibration_path(data_dir);
  // Must come before the write, which replaces the file this test looks at. When it returns false
  // the save is dropped and the caller is not told.
  if (!keep_damaged_file(path, calibration_reads_cleanly)) return;
  // The console line appears only when the write succeeded.
  if (write_file_atomic(path, serialize_calibration(c))) console_line("[calibrate] Saved to " + path);
}

}  // namespace quillon
