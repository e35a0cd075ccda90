#pragma once
// The user's interface and hotkey preferences, kept in ui_settings.json.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quillon {

// Member initialisers are the values used when the file is absent or unreadable.
struct UiSettings {
  std::uint32_t hotkey_start_stop = 107;
  std::uint32_t hotkey_toggle_mode = 109;
  std::uint32_t hotkey_hide_menu = 192;
  std::uint32_t hotkey_hide_modifier = 1;
  std::uint32_t hotkey_mini_mode = 0;
  std::uint32_t pause_key_1 = 90;
  std::uint32_t pause_dur_1 = 800;
  std::uint32_t pause_key_2 = 5;
  std::uint32_t pause_dur_2 = 1000;
  std::uint32_t pause_key_3 = 0;
  std::uint32_t pause_dur_3 = 600;
  std::uint32_t pause_key_4 = 0;
  std::uint32_t pause_dur_4 = 400;
  float theme_opacity = 0.75f;
  std::int32_t theme_hue_offset = 0;
  bool main_on_top = true;
  bool mini_on_top = true;
  bool minimize_to_tray = false;
  std::int32_t main_x = 100;
  std::int32_t main_y = 100;
  std::uint32_t main_w = 1100;
  std::uint32_t main_h = 685;
  std::int32_t mini_x = 0;
  std::int32_t mini_y = 0;
  std::uint32_t mini_w = 240;
  std::uint32_t mini_h = 160;
  bool mini_show_hp = true;
  bool mini_show_fury = true;
  bool mini_show_mode = true;
  std::string window_mode = "both";
  std::uint32_t burst_hotkey = 0;
  std::uint32_t mount_pause_key = 0;
  // The cooldown hold: its toggle key, and whether and after how long it
  // releases itself.
  std::uint32_t cooldown_hotkey = 0;
  bool cooldown_auto_resume = true;
  std::uint32_t cooldown_resume_ms = 45000;
};

// The auto-resume timer's range, as the page offers it; values outside are
// brought into it.
inline constexpr std::uint32_t kCooldownResumeMinMs = 500;
inline constexpr std::uint32_t kCooldownResumeMaxMs = 120000;

// "{data_dir}/ui_settings.json"; creates the data folder (errors ignored).
std::string ui_settings_path(const std::string& data_dir);

// What a settings file's text yields, key by key: a key that is missing takes
// its key default, one holding a bad value (wrong type or range) too, and is
// named in `ignored`.
struct UiSettingsReading {
  UiSettings settings;
  std::vector<std::string> ignored;
};
// Nothing when the text is not one JSON object (with `error` saying why).
std::optional<UiSettingsReading> read_ui_settings_text(std::string_view text, std::string* error = nullptr);
// The record of read_ui_settings_text.
std::optional<UiSettings> parse_ui_settings(std::string_view text);
// True when no key of the text was ignored.
bool ui_settings_read_cleanly(std::string_view text);
// Never fails: file defaults when the file is missing, unreadable or not an
// object; a line in the log for each key ignored.
UiSettings read_ui_settings(const std::string& data_dir);
// Pretty-printed, two-space indent, keys in declaration order, no trailing line feed.
std::string serialize_ui_settings(const UiSettings& s);
// Write errors are ignored.
void write_ui_settings(const std::string& data_dir, const UiSettings& s);
// The same, but the window geometry stays as the file has it: geometry is
// saved to the file only, so the file's is newer than any in memory. (With
// no valid file, the record's geometry is written.)
void write_ui_settings_keeping_geometry(const std::string& data_dir, const UiSettings& s);
// Why a partial update must be refused as a whole (a value that the file
// could not hold), naming the key; nothing when it may be applied.
std::optional<std::string> ui_settings_update_error(const Json& update);
// Applies the acceptable keys of a partial update (the command's rules); geometry is never applied.
void apply_ui_settings_update(UiSettings& s, const Json& update);

}  // namespace quillon
