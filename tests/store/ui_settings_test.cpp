/*
 * Tests the settings record on its two ways in: from ui_settings.json and from a page's update.
 * The file route is strict about number types and gives an unacceptable value its default, while
 * the update route leaves the previous value standing and wraps or clamps some numbers instead. On
 * the way out the tests fix the exact text, the round trip and what happens to a damaged file when
 * it is replaced. Most tables change one key and compare the record as a JSON object, so a side
 * effect on another key fails as well.
 */
#include "state/ui_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "common/files.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

// Fixes key order, indentation and the missing newline at the end, as the comparison is byte for
// byte. A new setting or a changed default has to be entered here too.
constexpr const char* kDefaultText = R"({
  "hotkey_start_stop": 107,
  "hotkey_toggle_mode": 109,
  "hotkey_hide_menu": 192,
  "hotkey_hide_modifier": 1,
  "hotkey_mini_mode": 0,
  "pause_key_1": 90,
  "pause_dur_1": 800,
  "pause_key_2": 5,
  "pause_dur_2": 1000,
  "pause_key_3": 0,
  "pause_dur_3": 600,
  "pause_key_4": 0,
  "pause_dur_4": 400,
  "theme_opacity": 0.75,
  "theme_hue_offset": 0,
  "main_on_top": true,
  "mini_on_top": true,
  "minimize_to_tray": false,
  "main_x": 100,
  "main_y": 100,
  "main_w": 1100,
  "main_h": 685,
  "mini_x": 0,
  "mini_y": 0,
  "mini_w": 240,
  "mini_h": 160,
  "mini_show_hp": true,
  "mini_show_fury": true,
  "mini_show_mode": true,
  "window_mode": "both",
  "burst_hotkey": 0,
  "mount_pause_key": 0,
  "cooldown_hotkey": 0,
  "cooldown_auto_resume": true,
  "cooldown_resume_ms": 45000
})";

// The record as a plain JSON object, so a test can compare every field at once.
Json as_json(const UiSettings& s) { return *parse_json(serialize_ui_settings(s)); }

// Holds edge values that the reader accepts unchanged, so writing and reading must give the same
// record. A value outside an accepted range would be altered on reading and break the round trip
// tests.
UiSettings varied_settings() {
  UiSettings s;
  s.hotkey_start_stop = 4294967295u;
  s.hotkey_hide_modifier = 4;
  s.pause_dur_3 = 1;
  s.theme_opacity = 0.1f;
  // The smallest 32-bit integer, written as a subtraction because 2147483648 does not fit an int
  // and so cannot simply be negated.
  s.theme_hue_offset = -2147483647 - 1;
  s.main_on_top = false;
  s.minimize_to_tray = true;
  s.main_x = -20;
  s.mini_y = 2147483647;
  s.mini_h = 0;
  s.mini_show_fury = false;
  // Quotes need escaping in JSON and the accented letter takes more than one byte, so both test
  // the text encoding.
  s.window_mode = "mini \"quoted\" \u00e9";
  s.mount_pause_key = 160;
  s.cooldown_hotkey = 0x06;
  s.cooldown_auto_resume = false;
  // Exactly the upper limit, which is kept and not clamped.
  s.cooldown_resume_ms = 120000;
  return s;
}

TEST(UiSettingsFile, DefaultsSerialiseToTheExactFileText) {
  EXPECT_EQ(serialize_ui_settings(UiSettings{}), kDefaultText);
}

// A non-finite opacity cannot be written as a JSON number; null would make the
// whole file unreadable, so the default is written in its place.
TEST(UiSettingsFile, OpacityIsWrittenAsTheShortestFloatTextOrTheDefault) {
  struct Case {
    float value;
    const char* line;
  };
  // Widened to double, 0.1f would print as 0.10000000149011612; the short form 0.1 is wanted. The
  // comma in each pattern marks the end of the number, so the longer form would not match. A whole
  // number keeps its .0.
  const Case cases[] = {
      {0.1f, "\"theme_opacity\": 0.1,"},
      {1.0f, "\"theme_opacity\": 1.0,"},
      {-0.3f, "\"theme_opacity\": -0.3,"},
      {std::numeric_limits<float>::infinity(), "\"theme_opacity\": 0.75,"},
      {-std::numeric_limits<float>::infinity(), "\"theme_opacity\": 0.75,"},
      {std::numeric_limits<float>::quiet_NaN(), "\"theme_opacity\": 0.75,"},
  };
  for (const Case& c : cases) {
    UiSettings s;
    s.theme_opacity = c.value;
    // A setting beside the opacity, used below to show that the written text can be read back in
    // full.
    s.pause_key_1 = 66;
    const std::string text = serialize_ui_settings(s);
    EXPECT_NE(text.find(c.line), std::string::npos) << c.line;
    auto back = parse_ui_settings(text);
    ASSERT_TRUE(back.has_value()) << c.line;
    EXPECT_EQ(back->pause_key_1, 66u) << c.line;
  }
}

TEST(UiSettingsFile, RoundTripKeepsEveryField) {
  const UiSettings s = varied_settings();
  const std::string text = serialize_ui_settings(s);
  auto back = parse_ui_settings(text);
  ASSERT_TRUE(back.has_value());
  // Comparing the text again covers all the fields. The two checks after it look at the values
  // themselves, where a float or an escaped string could be changed.
  EXPECT_EQ(serialize_ui_settings(*back), text);
  EXPECT_EQ(back->theme_opacity, 0.1f);
  EXPECT_EQ(back->window_mode, s.window_mode);
}

TEST(UiSettingsFile, MissingKeysTakeKeyDefaults) {
  // Only the hide modifier differs between a missing file and a missing key.
  auto s = parse_ui_settings("{}");
  ASSERT_TRUE(s.has_value());
  Json expected = as_json(UiSettings{});
  // The record in code starts with modifier 1, but an object without the key reads as 0. The two
  // defaults must not be merged.
  expected["hotkey_hide_modifier"] = 0;
  EXPECT_EQ(as_json(*s), expected);
}

// Files written before the cooldown hold had its settings load with its defaults.
TEST(UiSettingsFile, OlderFileWithoutCooldownHoldKeysTakesItsDefaults) {
  const std::string older = R"({"hotkey_start_stop": 120, "hotkey_hide_modifier": 1, "pause_key_1": 66,
                                "window_mode": "mini", "burst_hotkey": 121, "mount_pause_key": 122})";
  auto s = parse_ui_settings(older);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->hotkey_start_stop, 120u);
  EXPECT_EQ(s->mount_pause_key, 122u);
  // 0, true and 45000 are the same values a new record starts with.
  EXPECT_EQ(s->cooldown_hotkey, 0u);
  EXPECT_TRUE(s->cooldown_auto_resume);
  EXPECT_EQ(s->cooldown_resume_ms, 45000u);
}

TEST(UiSettingsFile, AcceptedValues) {
  struct Case {
    const char* text;
    const char* key;
    Json value;
  };
  // Whole numbers are accepted up to the ends of their 32-bit range, signed or unsigned by key. An
  // opacity may be written as the integer 1, and 0.30000001192092896, the double nearest to 0.3f,
  // comes back as 0.3. Surrounding white space and unknown keys do no harm, and window_mode takes
  // any text shown here without checking it against a list.
  const Case cases[] = {
      {R"({"main_w": 4294967295})", "main_w", 4294967295u},
      {R"({"main_w": 0})", "main_w", 0},
      {R"({"main_x": -2147483648})", "main_x", -2147483648LL},
      {R"({"mini_y": 2147483647})", "mini_y", 2147483647},
      {R"({"theme_hue_offset": -180})", "theme_hue_offset", -180},
      {R"({"theme_opacity": 1})", "theme_opacity", 1.0},
      {R"({"theme_opacity": 0.30000001192092896})", "theme_opacity", 0.3},
      {R"({"minimize_to_tray": true})", "minimize_to_tray", true},
      {R"({"window_mode": "anything"})", "window_mode", "anything"},
      {" \n\t{\"pause_key_4\": 77}\r\n ", "pause_key_4", 77},
      {R"({"pause_dur_2": 5, "not_a_setting": [1, {"x": null}]})", "pause_dur_2", 5},
      {R"({"cooldown_hotkey": 5})", "cooldown_hotkey", 5},
      {R"({"cooldown_auto_resume": false})", "cooldown_auto_resume", false},
      {R"({"cooldown_resume_ms": 1500})", "cooldown_resume_ms", 1500},
      // A hand-edited timer outside the page's range is brought into it.
      {R"({"cooldown_resume_ms": 0})", "cooldown_resume_ms", 500},
      {R"({"cooldown_resume_ms": 499})", "cooldown_resume_ms", 500},
      {R"({"cooldown_resume_ms": 120001})", "cooldown_resume_ms", 120000},
      {R"({"cooldown_resume_ms": 4294967295})", "cooldown_resume_ms", 120000},
  };
  for (const Case& c : cases) {
    auto s = parse_ui_settings(c.text);
    ASSERT_TRUE(s.has_value()) << c.text;
    // The base is an empty object, not a new record, because these texts lack hotkey_hide_modifier
    // and so read it as 0.
    Json expected = as_json(*parse_ui_settings("{}"));
    expected[c.key] = c.value;
    EXPECT_EQ(as_json(*s), expected) << c.text;
  }
}

// Such a file costs only its opacity, never the hotkeys beside it (older
// versions wrote null for an opacity they could not write).
TEST(UiSettingsFile, OpacityNoFloatHoldsTakesTheDefaultAndKeepsTheRest) {
  // The three numbers are finite as doubles but lie beyond about 3.4028235e38 in size, so they
  // have to be caught when narrowed to float.
  for (const char* opacity : {"1e300", "-1e39", "3.5e38", "null"}) {
    const std::string text = std::string(R"({"pause_key_1": 66, "theme_opacity": )") + opacity + "}";
    auto s = parse_ui_settings(text);
    ASSERT_TRUE(s.has_value()) << text;
    EXPECT_EQ(s->theme_opacity, 0.75f) << text;
    EXPECT_EQ(s->pause_key_1, 66u) << text;
  }
  // Just above the largest float still rounds down to it.
  auto s = parse_ui_settings(R"({"theme_opacity": 3.4028235e38})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->theme_opacity, std::numeric_limits<float>::max());
}

TEST(UiSettingsFile, TextsThatAreNoObjectAreRejectedWhole) {
  // Beside wrong root types the list holds text after the object, a trailing comma, a repeated key
  // and a byte that is not valid UTF-8. A repeated key inside the unknown entry extra also rejects
  // the text, so the check is not limited to known settings.
  const char* cases[] = {
      "",
      "   ",
      "[]",
      "5",
      "null",
      R"("text")",
      R"({"main_w": 5} x)",
      R"({"main_w": 5}{})",
      R"({"main_w": 5,})",
      R"({"pause_key_1": 1, "pause_key_1": 1})",
      R"({"extra": {"a": 1, "a": 2}})",
      "{\"window_mode\": \"\xff\"}",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_ui_settings(text).has_value()) << text;
    // The second function must agree with the first: a text rejected as a whole never counts as
    // read cleanly.
    EXPECT_FALSE(ui_settings_read_cleanly(text)) << text;
  }
}

// One bad value costs its own key only: it takes the key default, the rest is read.
TEST(UiSettingsFile, ABadValueFallsBackAlone) {
  struct Case {
    const char* key;
    const char* value;
  };
  // Integers must be written as integers: 5.0 and 1e2 are turned down although their values are
  // whole, and so is a quoted 5. Range ends are tested one step outside, such as 4294967296 and
  // -2147483649. Booleans do not accept 1. A cooldown_resume_ms of -1 is no unsigned number and
  // gives the default 45000, whereas 0 is one and would be clamped to 500.
  const Case cases[] = {
      {"main_w", "-1"},          {"main_w", "4294967296"}, {"main_w", "5.0"},        {"main_w", "1e2"},
      {"main_w", "null"},        {"main_w", "\"5\""},     {"main_x", "2147483648"}, {"main_x", "-2147483649"},
      {"theme_hue_offset", "1.5"}, {"theme_opacity", "\"0.5\""},
      {"theme_opacity", "null"}, {"main_on_top", "1"},     {"cooldown_hotkey", "-1"}, {"cooldown_auto_resume", "1"},
      {"cooldown_resume_ms", "-1"}, {"cooldown_resume_ms", "1000.5"}, {"cooldown_resume_ms", "null"},
      {"window_mode", "3"},      {"window_mode", "null"},  {"hotkey_hide_modifier", "-1"},
  };
  const Json defaults = as_json(UiSettings{});
  for (const Case& c : cases) {
    // The bad key stands between good ones, so reading must go on after it. The unknown
    // window_mode_x must not appear among the ignored keys, although its name begins like a real
    // one.
    const std::string text =
        std::string(R"({"pause_key_1": 66, "main_h": 700, ")") + c.key + "\": " + c.value + R"(, "window_mode_x": 1})";
    auto r = read_ui_settings_text(text);
    ASSERT_TRUE(r.has_value()) << text;
    // Lists exactly the key with the bad value. This is what the reader needs to name it in a log
    // line.
    EXPECT_EQ(r->ignored, std::vector<std::string>{c.key}) << text;
    EXPECT_EQ(r->settings.pause_key_1, 66u) << text;
    EXPECT_EQ(r->settings.main_h, 700u) << text;
    const Json read = as_json(r->settings);
    // The key default: a valid file lacking hotkey_hide_modifier means no modifier.
    const Json expected = std::string(c.key) == "hotkey_hide_modifier" ? Json(0) : defaults[c.key];
    EXPECT_EQ(read[c.key], expected) << text;
    EXPECT_FALSE(ui_settings_read_cleanly(text)) << text;
  }
  // An unknown key does not count against a file, so one with extra settings is not treated as
  // damaged.
  EXPECT_TRUE(ui_settings_read_cleanly(R"({"pause_key_1": 66, "someday": true})"));
}

TEST(UiSettingsFile, ReadFallsBackToFileDefaultsOnlyForAFileThatIsNoObject) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file at all
  };
  const Case cases[] = {
      {"absent", std::nullopt},
      {"truncated", R"({"hotkey_start_stop": 1)"},
      {"a list", "[1]"},
  };
  // Each case gets its own folder, so the absent case really has no file left from another.
  for (const Case& c : cases) {
    TempDir tmp;
    if (c.content) tmp.write("ui_settings.json", *c.content);
    // The expected text has hotkey_hide_modifier 1, the default of a whole record, not the 0 that
    // an object lacking the key would give.
    EXPECT_EQ(serialize_ui_settings(read_ui_settings(tmp.str())), kDefaultText) << c.name;
  }

  TempDir tmp;
  tmp.write("ui_settings.json", R"({"main_w": -1, "main_h": 700, "pause_key_1": 66, "hotkey_hide_modifier": 2})");
  ::testing::internal::CaptureStderr();
  const UiSettings s = read_ui_settings(tmp.str());
  // The message names both the key and the full path, so a user can find the value that was passed
  // over.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("[ui_settings] ignoring main_w in " + tmp.file("ui_settings.json")));
  EXPECT_EQ(s.main_w, 1100u);
  EXPECT_EQ(s.main_h, 700u);
  EXPECT_EQ(s.pause_key_1, 66u);
  EXPECT_EQ(s.hotkey_hide_modifier, 2u);
}

// Files beside ui_settings.json, other than itself.
std::vector<std::string> copies_in(const TempDir& tmp) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(tmp.str())) {
    const std::string name = e.path().filename().string();
    if (name != "ui_settings.json") out.push_back(name);
  }
  return out;
}

// Covers the copy made when a damaged file is overwritten: its bytes are kept once under another
// name, so hand-edited settings are not lost to the next save.
TEST(UiSettingsFile, AFileThatDidNotReadCleanlyIsKeptOnceBeforeItIsReplaced) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The first file can be read in part and the second not at all. The third is valid JSON, but its
  // padding alone is kSmallFileLimit characters, which takes the file over the limit.
  const Case cases[] = {
      {"bad key", R"({"main_w": -1, "pause_key_1": 66})"},
      {"not JSON", "{ half"},
      {"too large", std::string(R"({"pause_key_1": 66, "pad": ")") + std::string(kSmallFileLimit, 'x') + "\"}"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    tmp.write("ui_settings.json", c.content);
    UiSettings s = read_ui_settings(tmp.str());
    s.pause_key_2 = 77;
    // The changed record goes over the damaged file. From here on the old content exists only in
    // the copy.
    write_ui_settings(tmp.str(), s);
    const auto kept = copies_in(tmp);
    ASSERT_EQ(kept.size(), 1u) << c.name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the name is left open.
    EXPECT_EQ(kept[0].rfind("ui_settings.json.damaged-", 0), 0u) << kept[0];
    // Compared as a plain condition, so a failure prints the case name and not the whole of the
    // oversized content.
    EXPECT_TRUE(tmp.read(kept[0]) == c.content) << c.name;
    EXPECT_EQ(read_ui_settings(tmp.str()).pause_key_2, 77u) << c.name;

    // The file now reads cleanly: later writes keep no further copy.
    write_ui_settings(tmp.str(), s);
    // Both ways of writing are tried, as each has to decide for itself whether the existing file
    // needs a copy.
    write_ui_settings_keeping_geometry(tmp.str(), s);
    EXPECT_EQ(copies_in(tmp).size(), 1u) << c.name;
  }

  // A clean file, or none, is replaced without a copy.
  TempDir tmp;
  write_ui_settings(tmp.str(), UiSettings{});
  // The first write found no file; this one replaces a file that reads without complaint.
  write_ui_settings(tmp.str(), varied_settings());
  EXPECT_TRUE(copies_in(tmp).empty());
}

TEST(UiSettingsFile, ReadIgnoresUnknownKeysAndKeepsTheRest) {
  TempDir tmp;
  tmp.write("ui_settings.json", R"({"pause_key_1": 66, "someday": true})");
  UiSettings s = read_ui_settings(tmp.str());
  EXPECT_EQ(s.pause_key_1, 66u);
  // The file has no such key, so the key default 0 applies even though other settings were read.
  EXPECT_EQ(s.hotkey_hide_modifier, 0u);
}

TEST(UiSettingsFile, PathCreatesTheDataFolderWithParents) {
  TempDir tmp;
  const std::string dir = tmp.file("a/b/quillon");
  // Asking for the path has a side effect: it makes the folder and its missing parents, so a
  // caller can write there straight away.
  EXPECT_EQ(ui_settings_path(dir), dir + "/ui_settings.json");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST(UiSettingsFile, WriteThenReadGivesTheSameRecord) {
  TempDir tmp;
  // Uses the varied record, since defaults would also come back if the write had failed and the
  // read had fallen back.
  const UiSettings s = varied_settings();
  write_ui_settings(tmp.str(), s);
  EXPECT_EQ(tmp.read("ui_settings.json"), serialize_ui_settings(s));
  EXPECT_EQ(serialize_ui_settings(read_ui_settings(tmp.str())), serialize_ui_settings(s));
  // Only the file itself is left behind, no temporary.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.str()), {}), 1);
}

TEST(UiSettingsFile, WriteFailureIsIgnoredAndLeavesNoFile) {
  TempDir tmp;
  tmp.write("taken", "a file where the data folder should be");
  // The folder name belongs to an ordinary file, so the write cannot succeed. It must return
  // without throwing and leave that file as it was.
  write_ui_settings(tmp.file("taken"), UiSettings{});
  EXPECT_EQ(tmp.read("taken"), "a file where the data folder should be");
}

// Works on the record in memory, without files. A value that is not acceptable leaves the field
// alone; it does not reset it to the default as reading a file does.
TEST(UiSettingsUpdate, AppliesOnlyAcceptableValues) {
  struct Case {
    const char* update;
    const char* key;  // nullptr: nothing changes
    Json value;
  };
  // Key codes and pause times keep their low 32 bits: 4294967297 gives 1 and 2^64 - 1 gives
  // 4294967295, while 2^64 no longer fits and is ignored. The hue wraps the same way but signed,
  // so 4294967301 gives 5 and 2147483648 gives -2147483648. cooldown_resume_ms takes any JSON
  // number and clamps it to 500 to 120000, so 4294967297 gives 120000, not 1, and 1250.4 gives
  // 1250. Geometry keys are known settings but are not taken from a page.
  const Case cases[] = {
      {R"({"pause_key_1": 4294967297})", "pause_key_1", 1},
      {R"({"pause_key_1": 18446744073709551615})", "pause_key_1", 4294967295u},
      {R"({"pause_key_1": 0})", "pause_key_1", 0},
      {R"({"pause_key_1": -3})", nullptr, nullptr},
      {R"({"pause_key_1": 7.5})", nullptr, nullptr},
      {R"({"pause_key_1": 7.0})", nullptr, nullptr},
      {R"({"pause_key_1": 18446744073709551616})", nullptr, nullptr},
      {R"({"pause_key_1": "7"})", nullptr, nullptr},
      {R"({"hotkey_start_stop": 1})", "hotkey_start_stop", 1},
      {R"({"hotkey_toggle_mode": 2})", "hotkey_toggle_mode", 2},
      {R"({"hotkey_hide_menu": 3})", "hotkey_hide_menu", 3},
      {R"({"hotkey_hide_modifier": 4})", "hotkey_hide_modifier", 4},
      {R"({"hotkey_mini_mode": 5})", "hotkey_mini_mode", 5},
      {R"({"pause_dur_1": 6})", "pause_dur_1", 6},
      {R"({"pause_key_2": 7})", "pause_key_2", 7},
      {R"({"pause_dur_2": 8})", "pause_dur_2", 8},
      {R"({"pause_key_3": 9})", "pause_key_3", 9},
      {R"({"pause_dur_3": 10})", "pause_dur_3", 10},
      {R"({"pause_key_4": 11})", "pause_key_4", 11},
      {R"({"pause_dur_4": 12})", "pause_dur_4", 12},
      {R"({"burst_hotkey": 13})", "burst_hotkey", 13},
      {R"({"mount_pause_key": 14})", "mount_pause_key", 14},
      {R"({"cooldown_hotkey": 5})", "cooldown_hotkey", 5},
      {R"({"cooldown_hotkey": -5})", nullptr, nullptr},
      {R"({"cooldown_auto_resume": false})", "cooldown_auto_resume", false},
      {R"({"cooldown_auto_resume": "false"})", nullptr, nullptr},
      {R"({"cooldown_resume_ms": 500})", "cooldown_resume_ms", 500},
      {R"({"cooldown_resume_ms": 120000})", "cooldown_resume_ms", 120000},
      {R"({"cooldown_resume_ms": 1250.4})", "cooldown_resume_ms", 1250},
      // Outside the page's range: clamped into it.
      {R"({"cooldown_resume_ms": 499})", "cooldown_resume_ms", 500},
      {R"({"cooldown_resume_ms": 0})", "cooldown_resume_ms", 500},
      {R"({"cooldown_resume_ms": -45000})", "cooldown_resume_ms", 500},
      {R"({"cooldown_resume_ms": 120001})", "cooldown_resume_ms", 120000},
      {R"({"cooldown_resume_ms": 4294967297})", "cooldown_resume_ms", 120000},
      {R"({"cooldown_resume_ms": 1e300})", "cooldown_resume_ms", 120000},
      {R"({"cooldown_resume_ms": "1000"})", nullptr, nullptr},
      {R"({"cooldown_resume_ms": null})", nullptr, nullptr},
      {R"({"cooldown_resume_ms": true})", nullptr, nullptr},
      {R"({"theme_hue_offset": -5})", "theme_hue_offset", -5},
      {R"({"theme_hue_offset": 4294967301})", "theme_hue_offset", 5},
      {R"({"theme_hue_offset": 2147483648})", "theme_hue_offset", -2147483648LL},
      {R"({"theme_hue_offset": -4294967297})", "theme_hue_offset", -1},
      {R"({"theme_hue_offset": 9223372036854775807})", "theme_hue_offset", -1},
      {R"({"theme_hue_offset": 9223372036854775808})", nullptr, nullptr},
      {R"({"theme_hue_offset": 1.5})", nullptr, nullptr},
      {R"({"theme_hue_offset": true})", nullptr, nullptr},
      {R"({"theme_opacity": 0.5})", "theme_opacity", 0.5},
      {R"({"theme_opacity": 2})", "theme_opacity", 2.0},
      {R"({"theme_opacity": 0.1})", "theme_opacity", 0.1},
      {R"({"theme_opacity": 1e300})", nullptr, nullptr},
      {R"({"theme_opacity": "0.5"})", nullptr, nullptr},
      {R"({"theme_opacity": null})", nullptr, nullptr},
      {R"({"minimize_to_tray": true})", "minimize_to_tray", true},
      {R"({"main_on_top": false})", "main_on_top", false},
      {R"({"mini_on_top": false})", "mini_on_top", false},
      {R"({"mini_show_hp": false})", "mini_show_hp", false},
      {R"({"mini_show_fury": false})", "mini_show_fury", false},
      {R"({"mini_show_mode": false})", "mini_show_mode", false},
      {R"({"mini_show_hp": 0})", nullptr, nullptr},
      {R"({"window_mode": "sideways"})", "window_mode", "sideways"},
      {R"({"window_mode": ""})", "window_mode", ""},
      {R"({"window_mode": null})", nullptr, nullptr},
      {R"({"main_x": 5, "main_y": 5, "main_w": 5, "main_h": 5, "mini_x": 5, "mini_y": 5, "mini_w": 5, "mini_h": 5})",
       nullptr, nullptr},
      {R"({"not_a_setting": 1})", nullptr, nullptr},
      {R"([{"pause_key_1": 1}])", nullptr, nullptr},
      {R"("pause_key_1")", nullptr, nullptr},
      {"null", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    UiSettings s;
    // Each text is valid JSON, including the bare null, so the parse result holds a value. A root
    // that is not an object must be accepted here and change nothing.
    apply_ui_settings_update(s, *parse_json(c.update));
    Json expected = as_json(UiSettings{});
    // Without a key the expectation stays at the defaults, so the whole record must be untouched.
    if (c.key != nullptr) expected[c.key] = c.value;
    EXPECT_EQ(as_json(s), expected) << c.update;
  }
}

// Applying an update passes over an opacity that is too large without saying so. This separate
// check reports it, so a caller can refuse the update before applying a part of it.
TEST(UiSettingsUpdate, RefusesOnlyValuesTheFileCannotHold) {
  struct Case {
    const char* update;
    bool refused;
  };
  // Negative or oversized integers are not errors, since applying simply skips them. The opacity
  // inside a list is not looked at, because a list carries no settings. -3.5e38 is refused even
  // with a good key beside it.
  const Case cases[] = {
      {R"({"theme_opacity": 1e300})", true},
      {R"({"theme_opacity": -3.5e38, "pause_key_1": 1})", true},
      {R"({"theme_opacity": 3.4028235e38})", false},
      {R"({"theme_opacity": 2})", false},
      {R"({"theme_opacity": "1e300"})", false},  // not a number: ignored, as other unacceptable values are
      {R"({"pause_key_1": -1})", false},
      {R"({"theme_hue_offset": 9223372036854775808})", false},
      {R"([{"theme_opacity": 1e300}])", false},
  };
  for (const Case& c : cases) {
    auto error = ui_settings_update_error(*parse_json(c.update));
    EXPECT_EQ(error.has_value(), c.refused) << c.update;
    if (error) {
      // The message has to name the setting at fault.
      EXPECT_NE(error->find("theme_opacity"), std::string::npos) << *error;
    }
  }
}

TEST(UiSettingsUpdate, SeveralKeysAtOnceAndOverPreviousValues) {
  // Starts from values other than the defaults, so a field that was reset instead of kept would be
  // noticed.
  UiSettings s = varied_settings();
  apply_ui_settings_update(s, *parse_json(R"({"pause_key_1": 1, "window_mode": "main", "mini_show_fury": true,
                                             "pause_key_2": -1, "main_x": 999})"));
  // Five keys are sent and three change. pause_key_2 keeps its value because -1 is not acceptable,
  // and main_x stays at -20 because geometry is not part of a page's update.
  Json expected = as_json(varied_settings());
  expected["pause_key_1"] = 1;
  expected["window_mode"] = "main";
  expected["mini_show_fury"] = true;
  EXPECT_EQ(as_json(s), expected);
}

}  // namespace
}  // namespace quillon
