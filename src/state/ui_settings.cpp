#include "state/ui_settings.h"

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <limits>

#include "common/files.h"
#include "common/log.h"

namespace quillon {
namespace {

// Keys grouped by type, for the reader and the partial update.
struct UnsignedKey {
  const char* name;
  std::uint32_t UiSettings::*field;
  bool geometry = false;  // partial updates from the pages never move or resize windows
};
struct SignedKey {
  const char* name;
  std::int32_t UiSettings::*field;
};
struct BoolKey {
  const char* name;
  bool UiSettings::*field;
};

constexpr UnsignedKey kUnsignedKeys[] = {
    {"hotkey_start_stop", &UiSettings::hotkey_start_stop},
    {"hotkey_toggle_mode", &UiSettings::hotkey_toggle_mode},
    {"hotkey_hide_menu", &UiSettings::hotkey_hide_menu},
    {"hotkey_hide_modifier", &UiSettings::hotkey_hide_modifier},
    {"hotkey_mini_mode", &UiSettings::hotkey_mini_mode},
    {"pause_key_1", &UiSettings::pause_key_1},
    {"pause_dur_1", &UiSettings::pause_dur_1},
    {"pause_key_2", &UiSettings::pause_key_2},
    {"pause_dur_2", &UiSettings::pause_dur_2},
    {"pause_key_3", &UiSettings::pause_key_3},
    {"pause_dur_3", &UiSettings::pause_dur_3},
    {"pause_key_4", &UiSettings::pause_key_4},
    {"pause_dur_4", &UiSettings::pause_dur_4},
    {"main_w", &UiSettings::main_w, true},
    {"main_h", &UiSettings::main_h, true},
    {"mini_w", &UiSettings::mini_w, true},
    {"mini_h", &UiSettings::mini_h, true},
    {"burst_hotkey", &UiSettings::burst_hotkey},
    {"mount_pause_key", &UiSettings::mount_pause_key},
    {"cooldown_hotkey", &UiSettings::cooldown_hotkey},
};

constexpr SignedKey kSignedKeys[] = {
    {"theme_hue_offset", &UiSettings::theme_hue_offset},
    {"main_x", &UiSettings::main_x},
    {"main_y", &UiSettings::main_y},
    {"mini_x", &UiSettings::mini_x},
    {"mini_y", &UiSettings::mini_y},
};

constexpr BoolKey kBoolKeys[] = {
    {"main_on_top", &UiSettings::main_on_top},
    {"mini_on_top", &UiSettings::mini_on_top},
    {"minimize_to_tray", &UiSettings::minimize_to_tray},
    {"mini_show_hp", &UiSettings::mini_show_hp},
    {"mini_show_fury", &UiSettings::mini_show_fury},
    {"mini_show_mode", &UiSettings::mini_show_mode},
    {"cooldown_auto_resume", &UiSettings::cooldown_auto_resume},
};

// Nearest 32-bit float, overflowing to infinity as IEEE rounding does (a plain
// cast of an out-of-range double is undefined behaviour).
float nearest_float(double d) {
  if (!std::isfinite(d) || std::fabs(d) <= static_cast<double>(FLT_MAX)) return static_cast<float>(d);
  // Halfway between FLT_MAX and 2^128 ties to even, which is infinity.
  const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  const float big = std::fabs(d) < halfway ? FLT_MAX : std::numeric_limits<float>::infinity();
  return d < 0 ? -big : big;
}

const float kDefaultOpacity = UiSettings{}.theme_opacity;

std::uint32_t clamp_resume_ms(double ms) {
  if (!(ms >= kCooldownResumeMinMs)) return kCooldownResumeMinMs;  // NaN too
  if (ms >= kCooldownResumeMaxMs) return kCooldownResumeMaxMs;
  return static_cast<std::uint32_t>(std::lround(ms));
}

}  // namespace

std::string ui_settings_path(const std::string& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  return data_dir + "/ui_settings.json";
}

std::optional<UiSettingsReading> read_ui_settings_text(std::string_view text, std::string* error) {
  auto parsed = parse_json_strict(text, error);
  if (!parsed) return std::nullopt;
  if (!parsed->is_object()) {
    if (error) *error = "not a JSON object";
    return std::nullopt;
  }
  const Json& obj = *parsed;

  UiSettingsReading r;
  UiSettings& s = r.settings;
  // A file that exists but lacks the key means "no modifier".
  s.hotkey_hide_modifier = 0;
  // Each key on its own: a bad value keeps the key's default and costs nothing else.
  auto bad = [&](const char* key) { r.ignored.push_back(key); };

  for (const auto& k : kUnsignedKeys) {
    auto it = obj.find(k.name);
    if (it == obj.end()) continue;
    if (auto v = json_u32(*it)) s.*k.field = *v; else bad(k.name);
  }
  for (const auto& k : kSignedKeys) {
    auto it = obj.find(k.name);
    if (it == obj.end()) continue;
    if (auto v = json_i32(*it)) s.*k.field = *v; else bad(k.name);
  }
  for (const auto& k : kBoolKeys) {
    auto it = obj.find(k.name);
    if (it == obj.end()) continue;
    if (it->is_boolean()) s.*k.field = it->get<bool>(); else bad(k.name);
  }
  // Older versions wrote null for an opacity no float could hold; the writer
  // never does now, so it reads as a bad value like any other.
  if (auto it = obj.find("theme_opacity"); it != obj.end()) {
    const float opacity = it->is_number() ? nearest_float(it->get<double>()) : 0.0f;
    if (it->is_number() && std::isfinite(opacity)) s.theme_opacity = opacity; else bad("theme_opacity");
  }
  if (auto it = obj.find("window_mode"); it != obj.end()) {
    if (it->is_string()) s.window_mode = it->get<std::string>(); else bad("window_mode");
  }
  // A hand-edited length outside the page's range is brought into it.
  if (auto it = obj.find("cooldown_resume_ms"); it != obj.end()) {
    if (auto v = json_u32(*it)) s.cooldown_resume_ms = clamp_resume_ms(*v); else bad("cooldown_resume_ms");
  }
  return r;
}

std::optional<UiSettings> parse_ui_settings(std::string_view text) {
  auto r = read_ui_settings_text(text);
  if (!r) return std::nullopt;
  return std::move(r->settings);
}

bool ui_settings_read_cleanly(std::string_view text) {
  auto r = read_ui_settings_text(text);
  return r && r->ignored.empty();
}

UiSettings read_ui_settings(const std::string& data_dir) {
  const std::string path = ui_settings_path(data_dir);
  auto text = read_file(path);
  if (!text) return UiSettings{};
  std::string error;
  auto r = read_ui_settings_text(*text, &error);
  if (!r) {
    log_line("[ui_settings] ignoring " + path + ": not a settings object (" + error + "); using the defaults");
    return UiSettings{};
  }
  for (const std::string& key : r->ignored) {
    log_line("[ui_settings] ignoring " + key + " in " + path + ": not a value it can hold; using the default");
  }
  return std::move(r->settings);
}

std::string serialize_ui_settings(const UiSettings& s) {
  OrderedJson j = OrderedJson::object();
  j["hotkey_start_stop"] = s.hotkey_start_stop;
  j["hotkey_toggle_mode"] = s.hotkey_toggle_mode;
  j["hotkey_hide_menu"] = s.hotkey_hide_menu;
  j["hotkey_hide_modifier"] = s.hotkey_hide_modifier;
  j["hotkey_mini_mode"] = s.hotkey_mini_mode;
  j["pause_key_1"] = s.pause_key_1;
  j["pause_dur_1"] = s.pause_dur_1;
  j["pause_key_2"] = s.pause_key_2;
  j["pause_dur_2"] = s.pause_dur_2;
  j["pause_key_3"] = s.pause_key_3;
  j["pause_dur_3"] = s.pause_dur_3;
  j["pause_key_4"] = s.pause_key_4;
  j["pause_dur_4"] = s.pause_dur_4;
  // Written as null, a non-finite value would make the whole file invalid.
  j["theme_opacity"] = float32_json(std::isfinite(s.theme_opacity) ? s.theme_opacity : kDefaultOpacity);
  j["theme_hue_offset"] = s.theme_hue_offset;
  j["main_on_top"] = s.main_on_top;
  j["mini_on_top"] = s.mini_on_top;
  j["minimize_to_tray"] = s.minimize_to_tray;
  j["main_x"] = s.main_x;
  j["main_y"] = s.main_y;
  j["main_w"] = s.main_w;
  j["main_h"] = s.main_h;
  j["mini_x"] = s.mini_x;
  j["mini_y"] = s.mini_y;
  j["mini_w"] = s.mini_w;
  j["mini_h"] = s.mini_h;
  j["mini_show_hp"] = s.mini_show_hp;
  j["mini_show_fury"] = s.mini_show_fury;
  j["mini_show_mode"] = s.mini_show_mode;
  j["window_mode"] = s.window_mode;
  j["burst_hotkey"] = s.burst_hotkey;
  j["mount_pause_key"] = s.mount_pause_key;
  j["cooldown_hotkey"] = s.cooldown_hotkey;
  j["cooldown_auto_resume"] = s.cooldown_auto_resume;
  j["cooldown_resume_ms"] = s.cooldown_resume_ms;
  return dump_json(j, 2);
}

void write_ui_settings(const std::string& data_dir, const UiSettings& s) {
  const std::string path = ui_settings_path(data_dir);
  if (!keep_damaged_file(path, ui_settings_read_cleanly)) return;
  (void)write_file_atomic(path, serialize_ui_settings(s));
}

void write_ui_settings_keeping_geometry(const std::string& data_dir, const UiSettings& s) {
  UiSettings out = s;
  if (auto text = read_file(ui_settings_path(data_dir))) {
    if (auto saved = parse_ui_settings(*text)) {
      out.main_x = saved->main_x;
      out.main_y = saved->main_y;
      out.main_w = saved->main_w;
      out.main_h = saved->main_h;
      out.mini_x = saved->mini_x;
      out.mini_y = saved->mini_y;
      out.mini_w = saved->mini_w;
      out.mini_h = saved->mini_h;
    }
  }
  write_ui_settings(data_dir, out);
}

std::optional<std::string> ui_settings_update_error(const Json& update) {
  if (!update.is_object()) return std::nullopt;
  if (auto it = update.find("theme_opacity"); it != update.end() && it->is_number()) {
    const double d = it->get<double>();
    if (!std::isfinite(nearest_float(d))) {
      return "theme_opacity out of range: " + dump_json(*it) + " is not a finite 32-bit float";
    }
  }
  return std::nullopt;
}

void apply_ui_settings_update(UiSettings& s, const Json& update) {
  if (!update.is_object()) return;

  if (auto it = update.find("theme_opacity"); it != update.end() && it->is_number()) {
    const float opacity = nearest_float(it->get<double>());
    if (std::isfinite(opacity)) s.theme_opacity = opacity;
  }
  if (auto it = update.find("theme_hue_offset"); it != update.end()) {
    if (auto v = json_signed(*it)) {
      s.theme_hue_offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
    }
  }
  for (const auto& k : kUnsignedKeys) {
    if (k.geometry) continue;
    auto it = update.find(k.name);
    if (it == update.end()) continue;
    if (auto v = json_unsigned(*it)) s.*k.field = static_cast<std::uint32_t>(*v);
  }
  for (const auto& k : kBoolKeys) {
    auto it = update.find(k.name);
    if (it != update.end() && it->is_boolean()) s.*k.field = it->get<bool>();
  }
  if (auto it = update.find("window_mode"); it != update.end() && it->is_string()) {
    s.window_mode = it->get<std::string>();
  }
  // Any number is brought into the timer's range: a page that lets a
  // negative, fractional or huge value through still gets a usable timer.
  if (auto it = update.find("cooldown_resume_ms"); it != update.end() && it->is_number()) {
    s.cooldown_resume_ms = clamp_resume_ms(it->get<double>());
  }
}

}  // namespace quillon
