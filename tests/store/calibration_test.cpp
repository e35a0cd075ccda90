/*
 * Pins how a PixelConfig becomes the text of calibration.json and is read back, and what loading
 * and saving do when the file is absent, incomplete or damaged. The earlier tests work on text
 * alone: one long literal and the record from varied_config hold the same values, and single keys
 * of that JSON are altered to see which defaults come in. The load and save tests run in temporary
 * folders and compare the lines on standard error as well, so those messages are part of what is
 * promised. Loading may also write: it can fill in ids, keep a copy of a damaged file and then
 * replace it.
 */
#include "state/calibration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Default slot centres and bars with one of each kind of non-default value.
constexpr const char* kVariedText = R"({
  "slot_centers": [
    [
      1507,
      1146
    ],
    [
      1559,
      1146
    ],
    [
      1611,
      1146
    ],
    [
      1663,
      1146
    ],
    [
      1715,
      1146
    ],
    [
      1767,
      1146
    ],
    [
      1819,
      1146
    ],
    [
      1871,
      1146
    ],
    [
      1507,
      1198
    ],
    [
      1559,
      1198
    ],
    [
      1611,
      1198
    ],
    [
      1663,
      1198
    ],
    [
      1715,
      1198
    ],
    [
      1767,
      1198
    ],
    [
      1819,
      1198
    ],
    [
      1871,
      1198
    ]
  ],
  "resource_bar": [
    1109,
    1027,
    339,
    5
  ],
  "hp_bar": [
    10,
    20,
    300,
    7
  ],
  "cast_bar": [
    1200,
    140,
    160,
    6
  ],
  "sat_threshold": 25.0,
  "center_ratio": 0.1,
  "hotkey_map": {
    "1": 0,
    "s-2": 9
  },
  "slot_abilities": [
    "",
    "",
    "",
    "1234",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    ""
  ],
  "slot_hotkeys": [
    "1",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "s-2",
    "",
    "",
    "",
    "",
    "",
    ""
  ],
  "slot_ability_ids": [
    0,
    0,
    0,
    1234,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0
  ],
  "buff_bar": [
    0,
    0,
    0,
    0
  ],
  "buff_tracked": [
    "311",
    "Schild é"
  ],
  "gold_ring": [
    -3,
    4,
    30,
    31
  ],
  "party_frames": [
    0,
    0,
    0,
    0
  ],
  "enemy_hp_bar": [
    4294967295,
    0,
    1,
    2
  ]
})";

// Has to hold the same values as kVariedText, so a change to one needs the matching change in the
// other. Fields not set here, such as sat_threshold and the slot centres, stand in that text with
// their defaults.
PixelConfig varied_config() {
  PixelConfig c;
  c.hp_bar = Region{10, 20, 300, 7};
  c.center_ratio = 0.1;
  // Listed in the opposite order to the text. The map sorts its keys, so "1" is written before
  // "s-2" either way.
  c.hotkey_map = {{"s-2", 9}, {"1", 0}};
  c.slot_abilities[3] = "1234";
  c.slot_hotkeys[0] = "1";
  c.slot_hotkeys[9] = "s-2";
  c.slot_ability_ids[3] = 1234;
  // The escape is the same letter that stands unescaped in the text, so the writer must put it out
  // as UTF-8 and not as a JSON escape.
  c.buff_tracked = {"311", "Schild \u00e9"};
  // The first two numbers of a gold ring are signed, unlike those of a Region, so -3 is a valid
  // value here.
  c.gold_ring = GoldRing{-3, 4, 30, 31};
  // The largest value of 32 bits; it would turn negative in a signed type of that width.
  c.enemy_hp_bar = Region{4294967295u, 0, 1, 2};
  return c;
}

// The bare minimum a file must hold.
const char* const kMinimalText = R"({"slot_centers": [[1,2],[3,4],[5,6],[7,8],[9,10],[11,12],[13,14],[15,16],
  [17,18],[19,20],[21,22],[23,24],[25,26],[27,28],[29,30],[31,32]],
  "resource_bar": [1,2,3,4], "hp_bar": [5,6,7,8], "cast_bar": [9,10,11,12]})";

TEST(CalibrationFile, SerialisesToTheExactFileText) {
  EXPECT_EQ(serialize_calibration(varied_config()), kVariedText);
}

TEST(CalibrationFile, DefaultsWriteEmptyContainersCompactlyAndFloatsWithAPoint) {
  const std::string text = serialize_calibration(PixelConfig{});
  // Each fragment includes the line breaks around it, so it has to match a whole line with its
  // indent and its comma.
  for (const char* line : {"\n  \"sat_threshold\": 25.0,\n", "\n  \"center_ratio\": 0.35,\n",
                           "\n  \"hotkey_map\": {},\n", "\n  \"buff_tracked\": [],\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The text stops at the closing brace, without a line break after it.
  EXPECT_NE(text.back(), '\n');
}

TEST(CalibrationFile, RoundTrip) {
  auto c = parse_calibration(kVariedText);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(serialize_calibration(*c), kVariedText);
  EXPECT_EQ(c->gold_ring, (GoldRing{-3, 4, 30, 31}));
  EXPECT_EQ(c->hotkey_map.at("s-2"), 9u);
  EXPECT_EQ(c->buff_tracked.at(1), "Schild \u00e9");
  EXPECT_EQ(c->center_ratio, 0.1);

  PixelConfig odd;
  // These two values would be lost by a writer with a fixed or small number of digits:
  // 0.30000000000000004 is the double just above 0.3 and needs 17 digits to come back as itself.
  odd.sat_threshold = 1e-300;
  odd.center_ratio = 0.30000000000000004;
  // Starts at the top of the 32-bit range. The result is compared with the grid itself, so
  // whatever centres come out have to survive the trip.
  odd.slot_centers = action_bar_grid(0, 4294967295u, 8, 8);
  auto back = parse_calibration(serialize_calibration(odd));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->sat_threshold, 1e-300);
  EXPECT_EQ(back->center_ratio, 0.30000000000000004);
  EXPECT_EQ(back->slot_centers, odd.slot_centers);
}

TEST(CalibrationFile, NonFiniteThresholdsAreWrittenAsDefaultsSoTheFileStillReads) {
  PixelConfig c = varied_config();
  // JSON has no number for infinity or NaN. The writer puts the defaults 25.0 and 0.35 in their
  // place, and the keys beside them keep their values.
  c.sat_threshold = std::numeric_limits<double>::infinity();
  c.center_ratio = std::numeric_limits<double>::quiet_NaN();
  auto back = parse_calibration(serialize_calibration(c));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->sat_threshold, 25.0);
  EXPECT_EQ(back->center_ratio, 0.35);
  EXPECT_EQ(back->hp_bar, c.hp_bar);
  EXPECT_EQ(back->hotkey_map, c.hotkey_map);
}

TEST(CalibrationFile, OnlyTheFourRequiredKeysGiveDefaultsForTheRest) {
  auto c = parse_calibration(kMinimalText);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->slot_centers[15], (SlotCenter{31, 32}));
  EXPECT_EQ(c->resource_bar, (Region{1, 2, 3, 4}));
  EXPECT_EQ(c->hp_bar, (Region{5, 6, 7, 8}));
  EXPECT_EQ(c->cast_bar, (Region{9, 10, 11, 12}));

  // Comparing the serialised records covers the remaining fields too, without naming each one.
  PixelConfig expected;
  expected.slot_centers = c->slot_centers;
  expected.resource_bar = c->resource_bar;
  expected.hp_bar = c->hp_bar;
  expected.cast_bar = c->cast_bar;
  EXPECT_EQ(serialize_calibration(*c), serialize_calibration(expected));
  EXPECT_EQ(c->sat_threshold, 25.0);
  EXPECT_EQ(c->center_ratio, 0.35);
}

TEST(CalibrationFile, AcceptedVariations) {
  // An edit made to the valid varied JSON and a test of the record that is read from it; name only
  // labels a failure.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::function<bool(const PixelConfig&)> check;
  };
  // The gold ring case uses the ends of both ranges, signed for the offsets and unsigned for the
  // sizes. The smallest int is spelled -2147483647 - 1 because 2147483648 does not fit an int,
  // even with a minus in front.
  const Case cases[] = {
      {"unknown keys ignored", [](Json& j) { j["future"] = {{"a", 1}}; },
       [](const PixelConfig& c) { return c.hp_bar == Region{10, 20, 300, 7}; }},
      {"integer thresholds", [](Json& j) { j["sat_threshold"] = 30; },
       [](const PixelConfig& c) { return c.sat_threshold == 30.0; }},
      {"negative thresholds", [](Json& j) { j["center_ratio"] = -0.5; },
       [](const PixelConfig& c) { return c.center_ratio == -0.5; }},
      {"gold ring extremes", [](Json& j) { j["gold_ring"] = {-2147483648LL, 2147483647, 4294967295u, 0}; },
       [](const PixelConfig& c) { return c.gold_ring == GoldRing{-2147483647 - 1, 2147483647, 4294967295u, 0}; }},
      {"any number of tracked buffs", [](Json& j) { j["buff_tracked"] = Json::array(); },
       [](const PixelConfig& c) { return c.buff_tracked.empty(); }},
      {"empty hotkey map", [](Json& j) { j["hotkey_map"] = Json::object(); },
       [](const PixelConfig& c) { return c.hotkey_map.empty(); }},
  };
  for (const Case& c : cases) {
    // Parsed anew for each case, so that one edit does not carry over into the next.
    Json j = *parse_json(kVariedText);
    c.change(j);
    auto parsed = parse_calibration(dump_json(j));
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_TRUE(c.check(*parsed)) << c.name;
  }
}

// A bad or missing key takes its default alone; every other key is read.
TEST(CalibrationFile, EachBadKeyFallsBackAlone) {
  // An edit that spoils or removes exactly one key, together with the name of that key, which is
  // the only one allowed to fall back.
  struct Case {
    const char* name;
    const char* key;
    std::function<void(Json&)> change;
  };
  // Whole numbers and floats are not interchangeable in both directions: 2.0 inside a region is
  // refused, while a threshold written as 30 is accepted in the test above.
  const Case cases[] = {
      {"no slot_centers", "slot_centers", [](Json& j) { j.erase("slot_centers"); }},
      {"no resource_bar", "resource_bar", [](Json& j) { j.erase("resource_bar"); }},
      {"no hp_bar", "hp_bar", [](Json& j) { j.erase("hp_bar"); }},
      {"no cast_bar", "cast_bar", [](Json& j) { j.erase("cast_bar"); }},
      {"15 slot centres", "slot_centers", [](Json& j) { j["slot_centers"].erase(0); }},
      {"17 slot centres", "slot_centers", [](Json& j) { j["slot_centers"].push_back({1, 2}); }},
      {"centre of three", "slot_centers", [](Json& j) { j["slot_centers"][4].push_back(1); }},
      {"centre of one", "slot_centers", [](Json& j) { j["slot_centers"][4].erase(1); }},
      {"negative centre", "slot_centers", [](Json& j) { j["slot_centers"][2][1] = -1; }},
      {"centre as object", "slot_centers", [](Json& j) { j["slot_centers"][2] = {{"x", 1}, {"y", 2}}; }},
      {"region of three", "hp_bar", [](Json& j) { j["hp_bar"].erase(3); }},
      {"region of five", "resource_bar", [](Json& j) { j["resource_bar"].push_back(1); }},
      {"negative region", "cast_bar", [](Json& j) { j["cast_bar"][0] = -1; }},
      {"region beyond 32 bits", "hp_bar", [](Json& j) { j["hp_bar"][2] = 4294967296LL; }},
      {"fractional region", "hp_bar", [](Json& j) { j["hp_bar"][1] = 1.5; }},
      {"integral float in region", "hp_bar", [](Json& j) { j["hp_bar"][1] = 2.0; }},
      {"region as text", "hp_bar", [](Json& j) { j["hp_bar"] = "1,2,3,4"; }},
      {"null region", "buff_bar", [](Json& j) { j["buff_bar"] = nullptr; }},
      {"threshold as text", "sat_threshold", [](Json& j) { j["sat_threshold"] = "25"; }},
      {"null threshold", "center_ratio", [](Json& j) { j["center_ratio"] = nullptr; }},
      {"negative hotkey slot", "hotkey_map", [](Json& j) { j["hotkey_map"]["3"] = -1; }},
      {"hotkey map as list", "hotkey_map", [](Json& j) { j["hotkey_map"] = Json::array({1}); }},
      {"15 slot abilities", "slot_abilities", [](Json& j) { j["slot_abilities"].erase(0); }},
      {"numeric slot ability", "slot_abilities", [](Json& j) { j["slot_abilities"][0] = 5; }},
      {"17 slot hotkeys", "slot_hotkeys", [](Json& j) { j["slot_hotkeys"].push_back(""); }},
      {"negative ability id", "slot_ability_ids", [](Json& j) { j["slot_ability_ids"][0] = -1; }},
      {"15 ability ids", "slot_ability_ids", [](Json& j) { j["slot_ability_ids"].erase(0); }},
      {"negative buff bar", "buff_bar", [](Json& j) { j["buff_bar"][3] = -4; }},
      {"numeric tracked buff", "buff_tracked", [](Json& j) { j["buff_tracked"] = Json::array({1}); }},
      {"tracked buffs as text", "buff_tracked", [](Json& j) { j["buff_tracked"] = "311"; }},
      {"negative gold ring width", "gold_ring", [](Json& j) { j["gold_ring"][2] = -1; }},
      {"gold ring offset beyond 32 bits", "gold_ring", [](Json& j) { j["gold_ring"][0] = 2147483648LL; }},
      {"gold ring of three", "gold_ring", [](Json& j) { j["gold_ring"].erase(3); }},
      {"party frames of three", "party_frames", [](Json& j) { j["party_frames"].erase(0); }},
      {"negative enemy bar", "enemy_hp_bar", [](Json& j) { j["enemy_hp_bar"][0] = -1; }},
      {"null enemy bar", "enemy_hp_bar", [](Json& j) { j["enemy_hp_bar"] = nullptr; }},
  };
  // Both references pass through the serialiser, so they have the same form as the result they are
  // compared with.
  const Json varied = *parse_json(serialize_calibration(*parse_calibration(kVariedText)));
  const Json defaults = *parse_json(serialize_calibration(PixelConfig{}));
  for (const Case& c : cases) {
    Json j = *parse_json(kVariedText);
    c.change(j);
    const std::string text = dump_json(j);
    auto r = read_calibration_text(text);
    // One bad key must not make the whole read fail, so a record is expected in each of these
    // cases.
    ASSERT_TRUE(r.has_value()) << c.name;
    const bool erased = !j.contains(c.key);
    // An erased key has to be reported as missing and a malformed one as ignored. The next check
    // makes sure that the other list stays empty, so a key is not reported twice.
    EXPECT_EQ(erased ? r->missing : r->ignored, std::vector<std::string>{c.key}) << c.name;
    EXPECT_TRUE((erased ? r->ignored : r->missing).empty()) << c.name;
    // Here an absent key is no damage but a malformed one is: without cast_bar the answer is true,
    // with a -1 inside it the answer is false.
    EXPECT_EQ(calibration_reads_cleanly(text), erased) << c.name;
    // Starts from the full varied record and swaps in the default for the one key, so a neighbour
    // that was lost as well makes the comparison fail.
    Json expected = varied;
    expected[c.key] = defaults[c.key];
    EXPECT_EQ(*parse_json(serialize_calibration(r->config)), expected) << c.name;
  }
}

TEST(CalibrationFile, RejectsBadTextAroundTheObject) {
  const std::string minimal = kMinimalText;
  // Falling back key by key does not apply here: these texts are refused as a whole. Cutting off
  // the first character removes the opening brace and cutting off the last removes the closing
  // one, which makes room for a repeated key at either end.
  const std::string cases[] = {
      "",
      minimal + " x",
      minimal + "{}",
      minimal.substr(0, minimal.size() - 1),
      // the same key twice, at the top and inside the hotkey map
      "{\"hp_bar\": [1,1,1,1], " + minimal.substr(1),
      minimal.substr(0, minimal.size() - 1) + ", \"hotkey_map\": {\"1\": 0, \"1\": 2}}",
      "[" + minimal + "]",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(parse_calibration(text).has_value()) << text;
    EXPECT_FALSE(calibration_reads_cleanly(text)) << text;
  }
  // White space before and after the object is allowed, unlike the trailing x in the cases above.
  EXPECT_TRUE(parse_calibration("\n  " + minimal + "\r\n\t ").has_value());
}

TEST(CalibrationFile, ParsesUnsignedDecimalText) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // Leading zeros and one plus are accepted, but no minus, not even before 0. 4294967296 is one
  // more than 32 bits can hold and gives nothing instead of wrapping round to 0.
  const Case cases[] = {
      {"1234", 1234u},    {"+7", 7u},           {"0", 0u},           {"007", 7u},
      {"4294967295", 4294967295u},              {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},   {"", std::nullopt},  {"+", std::nullopt},
      {"-5", std::nullopt}, {"-0", std::nullopt}, {"12a", std::nullopt}, {" 12", std::nullopt},
      {"12 ", std::nullopt}, {"++1", std::nullopt}, {"1.0", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_u32_decimal(c.text), c.value) << c.text;
}

TEST(CalibrationHotkeys, MapFollowsTheSlotHotkeys) {
  using Map = std::map<std::string, std::uint32_t>;
  struct Case {
    const char* name;
    std::map<std::size_t, std::string> slots;
    Map want;
  };
  // Only slots with a key are listed; the others stay empty and add nothing to the map. The result
  // does not depend on the order of listing: "4" is given for slots 5, 2 and 7 and ends up at 2.
  const Case cases[] = {
      {"none", {}, {}},
      {"one per slot", {{0, "1"}, {9, "s-2"}, {15, "Z"}}, {{"1", 0}, {"s-2", 9}, {"Z", 15}}},
      {"shared: the lowest slot", {{5, "4"}, {2, "4"}, {7, "4"}, {3, "6"}}, {{"4", 2}, {"6", 3}}},
      {"case and shift tell keys apart", {{1, "q"}, {2, "Q"}, {3, "s-Q"}}, {{"q", 1}, {"Q", 2}, {"s-Q", 3}}},
  };
  for (const Case& c : cases) {
    std::array<std::string, 16> hotkeys{};
    for (const auto& [slot, key] : c.slots) hotkeys[slot] = key;
    EXPECT_EQ(hotkey_map_of(hotkeys), c.want) << c.name;
  }
}

TEST(CalibrationGrid, DefaultSlotCentres) {
  // Slots run along the upper row from 0 to 7 and then along the lower one, 52 apart both ways:
  // 1507 + 7 * 52 = 1871 and 1146 + 52 = 1198.
  const auto centres = default_slot_centers();
  EXPECT_EQ(centres[0], (SlotCenter{1507, 1146}));
  EXPECT_EQ(centres[7], (SlotCenter{1871, 1146}));
  EXPECT_EQ(centres[8], (SlotCenter{1507, 1198}));
  EXPECT_EQ(centres[15], (SlotCenter{1871, 1198}));
}

TEST(CalibrationGrid, SlotsFollowTheDrawnBoxWithIntegerDivision) {
  // The first centre is half a column in, 100 + 400 / 16 = 125, and each further one adds 400 / 8
  // = 50, so slot 7 is at 475. The rows lie at 200 + 80 / 4 = 220 and, 80 / 2 further down, at
  // 260.
  auto g = action_bar_grid(100, 200, 400, 80);
  EXPECT_EQ(g[0], (SlotCenter{125, 220}));
  EXPECT_EQ(g[1], (SlotCenter{175, 220}));
  EXPECT_EQ(g[7], (SlotCenter{475, 220}));
  EXPECT_EQ(g[8], (SlotCenter{125, 260}));
  EXPECT_EQ(g[15], (SlotCenter{475, 260}));

  // w / 16 = 2, w / 8 = 4, h / 4 = 1, h / 2 + h / 4 = 2 + 1: each division truncates separately.
  g = action_bar_grid(0, 0, 39, 7);
  EXPECT_EQ(g[0], (SlotCenter{2, 1}));
  // Steps of 39 / 8 = 4 give 2 + 7 * 4 = 30. Dividing only once at the end would give 36, so the
  // order of the divisions matters.
  EXPECT_EQ(g[7], (SlotCenter{30, 1}));
  // The lower row is at 7 / 2 + 7 / 4 = 3 + 1 = 4.
  EXPECT_EQ(g[8], (SlotCenter{2, 4}));
}

// Runs the loader on a temporary folder while standard error is captured, so a test can check the
// record, the messages and the file left behind by one call.
class CalibrationLoad : public ::testing::Test {
 protected:
  // Runs the loader and returns its standard error lines.
  std::string load(PixelConfig& out) {
    ::testing::internal::CaptureStderr();
    out = load_calibration(tmp.str());
    return ::testing::internal::GetCapturedStderr();
  }
  std::string path() const { return tmp.file("calibration.json"); }

  TempDir tmp;
};

TEST_F(CalibrationLoad, NoFileGivesDefaultsAndWritesNothing) {
  PixelConfig c;
  // A value away from the default, to show that loading replaces what the record held before.
  c.sat_threshold = 1;
  EXPECT_EQ(load(c), "[calibrate] No saved calibration, using defaults\n");
  EXPECT_EQ(serialize_calibration(c), serialize_calibration(PixelConfig{}));
  // Using defaults is no reason to write them; the file first appears with a save.
  EXPECT_FALSE(tmp.exists("calibration.json"));
}

TEST_F(CalibrationLoad, UnreadableTextGivesDefaultsAndIsLeftAlone) {
  tmp.write("calibration.json", "{ half");
  PixelConfig c;
  const std::string lines = load(c);
  // Two lines are expected here, the reason for ignoring the file and then the same notice as when
  // there is no file.
  EXPECT_THAT(lines, HasSubstr("[calibrate] ignoring " + path() + ": it does not read as calibration"));
  EXPECT_THAT(lines, HasSubstr("[calibrate] No saved calibration, using defaults\n"));
  EXPECT_EQ(serialize_calibration(c), serialize_calibration(PixelConfig{}));
  // The broken text stays in place after loading. It is moved aside only when a save is about to
  // replace it, as a later test shows.
  EXPECT_EQ(tmp.read("calibration.json"), "{ half");
}

// Files beside calibration.json, other than itself.
std::vector<std::string> copies_in(const TempDir& tmp) {
  std::vector<std::string> out;
  // The order of a directory listing is not specified, so callers look at an entry only after
  // checking that there is exactly one.
  for (const auto& e : std::filesystem::directory_iterator(tmp.str())) {
    const std::string name = e.path().filename().string();
    if (name != "calibration.json") out.push_back(name);
  }
  return out;
}

TEST_F(CalibrationLoad, ABadKeyCostsOnlyItselfAndTheFileIsKeptOnceBeforeItIsReplaced) {
  Json j = *parse_json(kVariedText);
  // Damages the file in both ways at once: a null value, which is reported as ignored, and an
  // erased key, which is reported as absent.
  j["enemy_hp_bar"] = nullptr;
  j.erase("cast_bar");
  const std::string text = dump_json(j);
  tmp.write("calibration.json", text);
  PixelConfig c;
  const std::string lines = load(c);
  EXPECT_THAT(lines, HasSubstr("[calibrate] ignoring enemy_hp_bar in " + path()));
  EXPECT_THAT(lines, HasSubstr("[calibrate] " + path() + " has no cast_bar; using the default"));
  // The rest of the file was read, so the notice about starting from defaults must not appear.
  EXPECT_THAT(lines, Not(HasSubstr("No saved calibration")));
  const PixelConfig varied = *parse_calibration(kVariedText);
  EXPECT_EQ(c.hp_bar, varied.hp_bar);
  EXPECT_EQ(c.slot_centers, varied.slot_centers);
  // The two defaults differ in kind: an empty region for the enemy bar, but real coordinates for
  // the cast bar.
  EXPECT_EQ(c.enemy_hp_bar, Region{});
  EXPECT_EQ(c.cast_bar, kDefaultCastBar);

  // The varied file holds ids, so loading rewrote it: the damaged text was kept first.
  auto kept = copies_in(tmp);
  ASSERT_EQ(kept.size(), 1u);
  // A search that starts at position 0 with rfind can match only there, so this tests the
  // beginning of the name and leaves its ending open.
  EXPECT_EQ(kept[0].rfind("calibration.json.damaged-", 0), 0u) << kept[0];
  // The copy has to be the damaged text character for character, not a version rebuilt from what
  // could be read.
  EXPECT_EQ(tmp.read(kept[0]), text);
  EXPECT_TRUE(calibration_reads_cleanly(tmp.read("calibration.json")));

  // Later saves replace a clean file and keep nothing more.
  c.sat_threshold = 40;
  save_calibration_file(c, tmp.str());
  save_calibration_file(c, tmp.str());
  EXPECT_EQ(copies_in(tmp).size(), 1u);
  EXPECT_EQ(parse_calibration(tmp.read("calibration.json"))->sat_threshold, 40);
}

TEST(CalibrationSave, AFileThatDoesNotReadIsKeptBeforeTheFirstSave) {
  TempDir tmp;
  tmp.write("calibration.json", "not json");
  ::testing::internal::CaptureStderr();
  // Nothing was loaded before this call, so saving has to check the old file by itself and cannot
  // rely on the loader having done so.
  save_calibration_file(PixelConfig{}, tmp.str());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("did not read cleanly; kept it as "));
  auto kept = copies_in(tmp);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(tmp.read(kept[0]), "not json");
  EXPECT_EQ(tmp.read("calibration.json"), serialize_calibration(PixelConfig{}));
}

TEST_F(CalibrationLoad, FillsNumericIdsFromTextAndRewritesTheFile) {
  Json j = *parse_json(kMinimalText);
  j["slot_abilities"] = Json::array();
  // All sixteen entries are needed, because a list of any other length is ignored as a whole and
  // no id would be filled in.
  for (int i = 0; i < 16; ++i) j["slot_abilities"].push_back("");
  j["slot_abilities"][3] = "1234";
  j["slot_abilities"][5] = "+7";
  tmp.write("calibration.json", dump_json(j));

  PixelConfig c;
  // Compared as a whole, so the order counts too: the ids are filled and saved before the file is
  // reported as loaded. The text "+7" gives the id 7.
  EXPECT_EQ(load(c),
            "[calibrate] Populated slot_ability_ids: [0, 0, 0, 1234, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n"
            "[calibrate] Saved to " + path() + "\n"
            "[calibrate] Loaded from " + path() + "\n");
  EXPECT_EQ(c.slot_ability_ids[3], 1234u);
  EXPECT_EQ(c.slot_ability_ids[5], 7u);
  EXPECT_EQ(c.slot_abilities[3], "1234");
  // The file started with only the required keys and the abilities; now it is the full record,
  // including the keys that came from defaults.
  EXPECT_EQ(tmp.read("calibration.json"), serialize_calibration(c));
}

TEST_F(CalibrationLoad, TextsThatAreNotNumbersFillNothing) {
  // With no id to fill in, loading must not save: there is only the one line of output, and the
  // file keeps its exact text without the optional keys.
  for (const char* text : {"12a", "-5", "+", "4294967296", " 1"}) {
    Json j = *parse_json(kMinimalText);
    j["slot_abilities"] = Json::array();
    for (int i = 0; i < 16; ++i) j["slot_abilities"].push_back("");
    j["slot_abilities"][3] = text;
    const std::string original = dump_json(j);
    tmp.write("calibration.json", original);

    PixelConfig c;
    EXPECT_EQ(load(c), "[calibrate] Loaded from " + path() + "\n") << text;
    EXPECT_EQ(c.slot_ability_ids, (std::array<std::uint32_t, 16>{})) << text;
    EXPECT_EQ(tmp.read("calibration.json"), original) << text;
  }
}

TEST_F(CalibrationLoad, StoredIdRewritesTheFileOnEveryStart) {
  Json j = *parse_json(kMinimalText);
  j["slot_ability_ids"] = Json::array();
  for (int i = 0; i < 16; ++i) j["slot_ability_ids"].push_back(i == 15 ? 42 : 0);
  // A non-zero stored id is kept even when its text says otherwise.
  j["slot_abilities"] = Json::array();
  for (int i = 0; i < 16; ++i) j["slot_abilities"].push_back(i == 15 ? "99" : "");
  tmp.write("calibration.json", dump_json(j));

  // The second round reads what the first one wrote. Nothing is left to fill in, yet the file is
  // saved again, because a non-zero id is enough to cause it.
  for (int start = 0; start < 2; ++start) {
    PixelConfig c;
    EXPECT_EQ(load(c),
              "[calibrate] Populated slot_ability_ids: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 42]\n"
              "[calibrate] Saved to " + path() + "\n"
              "[calibrate] Loaded from " + path() + "\n");
    EXPECT_EQ(c.slot_ability_ids[15], 42u);
    EXPECT_EQ(tmp.read("calibration.json"), serialize_calibration(c));
  }
}

// Files saved before the map was rebuilt from the slots may name cleared or
// re-keyed slots; the map in memory follows the slot hotkeys from the start.
TEST_F(CalibrationLoad, HotkeyMapIsRebuiltFromTheSlotHotkeys) {
  Json j = *parse_json(kVariedText);
  j["slot_hotkeys"][5] = "4";
  j["hotkey_map"] = {{"1", 0}, {"3", 2}, {"6", 5}, {"X", 40}};  // "3": a cleared slot, "6": slot 5's old key
  tmp.write("calibration.json", dump_json(j));

  PixelConfig c;
  load(c);
  // "1" and "s-2" come from slots 0 and 9 of the varied text and "4" from the edit above. "3", "6"
  // and "X" stand in no slot hotkey, so they disappear, including the 40 that lies beyond the
  // sixteen slots.
  EXPECT_EQ(c.hotkey_map, (std::map<std::string, std::uint32_t>{{"1", 0}, {"4", 5}, {"s-2", 9}}));
  EXPECT_EQ(c.slot_hotkeys[5], "4");
}

TEST(CalibrationSave, WritesTheSerialisedRecordAtomically) {
  TempDir tmp;
  // A readable file is already there, so this save replaces it and has no reason to keep a copy.
  tmp.write("calibration.json", serialize_calibration(PixelConfig{}));
  ::testing::internal::CaptureStderr();
  save_calibration_file(varied_config(), tmp.str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[calibrate] Saved to " + tmp.file("calibration.json") + "\n");
  EXPECT_EQ(tmp.read("calibration.json"), kVariedText);
  // A single entry means that neither a temporary file nor a kept copy is left beside the result.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.str()), {}), 1);
}

TEST(CalibrationSave, FailedWriteIsSilentAndLeavesNothing) {
  TempDir tmp;
  ::testing::internal::CaptureStderr();
  // This folder does not exist, so the write cannot succeed. The call must not throw, print
  // anything or create the folder.
  save_calibration_file(varied_config(), tmp.file("missing"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.str()), {}), 0);
}

TEST(CalibrationSave, SomethingOtherThanAFileInItsPlaceIsMovedAsideNotLost) {
  TempDir tmp;
  // A directory with something in it, which a file cannot simply be renamed over, so it has to be
  // moved out of the way first.
  std::filesystem::create_directories(tmp.file("calibration.json/keep"));
  save_calibration_file(varied_config(), tmp.str());
  EXPECT_EQ(tmp.read("calibration.json"), kVariedText);
  auto kept = copies_in(tmp);
  ASSERT_EQ(kept.size(), 1u);
  // The inner folder came along, which shows that the directory was moved with its contents.
  EXPECT_TRUE(std::filesystem::is_directory(tmp.file(kept[0] + "/keep")));
}

}  // namespace
}  // namespace quillon
