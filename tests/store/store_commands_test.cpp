/*
 * Runs the settings and calibration commands the way a page would, by name and with JSON arguments
 * through a Dispatcher, against an AppState with a temporary data folder and a virtual shell.
 * After a call the tests compare up to four results: the reply, the record in memory, the file on
 * disk and the events or log lines sent out. Saves follow the rule that a refused call changes
 * none of these, while an accepted one updates memory first and foremost and tolerates a missing
 * window or folder. Expected files are built with the same serialisers the program uses, so a
 * stray change to another field also fails a test.
 */
#include "store/store_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include "state/app_state.h"
#include "platform/virtual_shell.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

// Built anew for each test, so memory starts at the defaults and the folder starts empty. The
// state holds a plain pointer to the shell, which the fixture owns; a test may set it to null to
// run without windows.
class StoreCommands : public ::testing::Test {
 protected:
  StoreCommands() {
    state.data_dir = tmp.str();
    state.shell = &shell;
    register_store_commands(d);
  }

  // Captures standard error around the invocation and overwrites err, so a test must check err
  // before its next call. Failures come back in the result's ok and error fields.
  CommandResult call(const std::string& name, const Json& args) {
    ::testing::internal::CaptureStderr();
    CommandResult r = d.invoke(name, args, state);
    err = ::testing::internal::GetCapturedStderr();
    return r;
  }
  // The settings travel as a string holding JSON, not as a nested object, which is why text that
  // is not JSON can reach the command at all.
  CommandResult save_ui(const std::string& text) { return call("save_ui_settings", Json{{"settingsJson", text}}); }

  // Returns a copy. The read guard is a temporary that ends with this statement, so no lock is
  // held when the test goes on to its next command; cal() works the same way.
  UiSettings ui() { return *state.ui_settings->read(); }
  PixelConfig cal() { return *state.calibration->lock(); }
  // Counts every entry in the folder, so an expected 1 also proves that no temporary or backup
  // file was left beside the saved one.
  std::size_t files_in_data_dir() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tmp.str()), {}));
  }

  TempDir tmp;
  AppState state;
  VirtualWebShell shell;
  Dispatcher d;
  std::string err;  // standard error of the last call
};

// The event carries the window mode and the three mini window switches, not the whole settings
// record. Comparing whole objects means an extra key would fail too.
Json settings_event(const std::string& mode, bool hp, bool fury, bool show_mode) {
  return Json{{"window_mode", mode}, {"mini_show_hp", hp}, {"mini_show_fury", fury}, {"mini_show_mode", show_mode}};
}

TEST_F(StoreCommands, SaveUiSettingsUpdatesMemoryFileAndPages) {
  // The key code is 2^32 + 1. Page updates keep the low 32 bits, so 1 is stored rather than the
  // value being refused.
  auto r = save_ui(R"({"pause_key_1": 4294967297, "mini_show_fury": false, "window_mode": "mini"})");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(err, "[save_ui_settings] saved\n");

  UiSettings expected;
  expected.pause_key_1 = 1;
  expected.mini_show_fury = false;
  expected.window_mode = "mini";
  EXPECT_EQ(serialize_ui_settings(ui()), serialize_ui_settings(expected));
  EXPECT_EQ(tmp.read("ui_settings.json"), serialize_ui_settings(expected));
  EXPECT_EQ(files_in_data_dir(), 1u);

  const auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "settings-changed");
  // Two of the switches were not in the update and are sent with their current value, true.
  EXPECT_EQ(events[0].second, settings_event("mini", true, false, true));
}

TEST_F(StoreCommands, SaveUiSettingsOverAnInvalidFileWritesMemoryGeometry) {
  // The write guard ends with the statement. Holding it any longer would keep the lock during the
  // save below.
  state.ui_settings->write()->main_x = 42;
  // A repeated key makes the text unreadable as a whole, so neither 300 nor 301 can be taken over
  // as the file's geometry. The save falls back to the 42 in memory.
  tmp.write("ui_settings.json", R"({"main_x": 300, "main_x": 301})");
  ASSERT_TRUE(save_ui(R"({"pause_key_1": 65})").ok);
  EXPECT_EQ(tmp.read("ui_settings.json"), serialize_ui_settings(ui()));
}

TEST_F(StoreCommands, SaveUiSettingsBuildsOnEarlierSaves) {
  ASSERT_TRUE(save_ui(R"({"pause_key_1": 65})").ok);
  // The -1 is not acceptable and is skipped, leaving the 65 of the first save, while burst_hotkey
  // in the same update is still applied. One bad value does not cost the others.
  ASSERT_TRUE(save_ui(R"({"pause_key_1": -1, "burst_hotkey": 66})").ok);
  EXPECT_EQ(ui().pause_key_1, 65u);
  EXPECT_EQ(ui().burst_hotkey, 66u);
  EXPECT_EQ(tmp.read("ui_settings.json"), serialize_ui_settings(ui()));
  EXPECT_EQ(shell.events().size(), 2u);
}

// The cooldown hold's settings reach memory (where the hotkey thread reads
// them) and the file, and come back from it after a restart.
TEST_F(StoreCommands, SaveUiSettingsKeepsTheCooldownHoldAcrossARestart) {
  // 200000 ms lies above the limit of 120000 and is brought down to it before it is stored, so
  // memory and file agree on the clamped value.
  ASSERT_TRUE(save_ui(R"({"cooldown_hotkey": 6, "cooldown_auto_resume": false, "cooldown_resume_ms": 200000})").ok);
  EXPECT_EQ(ui().cooldown_hotkey, 6u);
  EXPECT_FALSE(ui().cooldown_auto_resume);
  EXPECT_EQ(ui().cooldown_resume_ms, 120000u);
  // Reading the folder again, without the state in memory, stands in for a restart.
  const UiSettings restarted = read_ui_settings(tmp.str());
  EXPECT_EQ(restarted.cooldown_hotkey, 6u);
  EXPECT_FALSE(restarted.cooldown_auto_resume);
  EXPECT_EQ(restarted.cooldown_resume_ms, 120000u);

  // 100 ms lies below the lower limit and becomes 500.
  ASSERT_TRUE(save_ui(R"({"cooldown_resume_ms": 100, "pause_key_1": 65})").ok);
  EXPECT_EQ(read_ui_settings(tmp.str()).cooldown_resume_ms, 500u);
  EXPECT_EQ(read_ui_settings(tmp.str()).cooldown_hotkey, 6u);  // untouched by a save without it
}

TEST_F(StoreCommands, SaveUiSettingsWithTextThatIsNotJsonDoesNothing) {
  // Nothing at all, an unclosed object, valid JSON with text after it, and plain text. The reply
  // is still a success with a null value, so a page cannot tell from it that nothing was stored.
  for (const char* text : {"", "{", "{\"pause_key_1\": 1} x", "pause_key_1=1"}) {
    auto r = save_ui(text);
    ASSERT_TRUE(r.ok) << text;
    EXPECT_EQ(r.value, nullptr);
    // A processed save prints its saved line; silence shows that the command stopped before that
    // step.
    EXPECT_EQ(err, "") << text;
  }
  EXPECT_EQ(serialize_ui_settings(ui()), serialize_ui_settings(UiSettings{}));
  EXPECT_FALSE(tmp.exists("ui_settings.json"));
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(StoreCommands, SaveUiSettingsWithNothingApplicableStillWritesMemoryAndTellsThePages) {
  // Geometry is saved to the file only (by the window commands): the file's
  // stays, and memory keeps its own.
  state.ui_settings->write()->main_x = 42;
  state.ui_settings->write()->pause_key_2 = 7;
  // Valid JSON with nothing to apply: geometry keys alone, a list, a string and null. Unlike
  // unreadable text, these run through the whole save, including the write and the event.
  for (const char* text : {R"({"main_x": 300, "mini_w": 9})", "[1, 2]", "\"text\"", "null"}) {
    // Written again in each round, because the previous save replaced it. Its values differ from
    // memory on purpose: main_x is 300 against 42 and pause_key_2 is 5 against 7, which shows
    // where each saved value came from.
    tmp.write("ui_settings.json", R"({"main_x": 300, "mini_h": 77, "pause_key_2": 5})");
    auto r = save_ui(text);
    ASSERT_TRUE(r.ok) << text;
    EXPECT_EQ(ui().main_x, 42) << text;
    const UiSettings file = *parse_ui_settings(tmp.read("ui_settings.json"));
    EXPECT_EQ(file.main_x, 300) << text;
    EXPECT_EQ(file.mini_h, 77u) << text;
    EXPECT_EQ(file.pause_key_2, 7u) << "everything else comes from memory: " << text;
    EXPECT_EQ(shell.events().back().second, settings_event("both", true, true, true)) << text;
  }
  // One event for each of the four texts, although no setting changed.
  EXPECT_EQ(shell.events().size(), 4u);
}

TEST_F(StoreCommands, SaveUiSettingsWithoutWindowsOrWritableFolderStillUpdatesMemory) {
  state.shell = nullptr;
  tmp.write("blocked", "x");
  // The data folder now names an ordinary file, so no folder can be made there and the write must
  // fail. The setting still takes effect in memory.
  state.data_dir = tmp.file("blocked");
  auto r = save_ui(R"({"theme_opacity": 0.5})");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ui().theme_opacity, 0.5f);
  EXPECT_EQ(tmp.read("blocked"), "x");
  // The line is printed even though nothing could be written, so it is no proof that a file
  // exists.
  EXPECT_EQ(err, "[save_ui_settings] saved\n");
}

// An opacity no 32-bit float can hold refuses the whole update: the hotkeys
// saved before it stay in memory and in a file that still reads back.
TEST_F(StoreCommands, SaveUiSettingsRefusesAnOpacityBeyondFloatRange) {
  ASSERT_TRUE(save_ui(R"({"pause_key_1": 66, "theme_opacity": 0.5})").ok);
  const std::string file = tmp.read("ui_settings.json");
  // Taken after the first, accepted save. The count must be the same after three refusals, as a
  // refused update tells the pages nothing.
  const std::size_t events = shell.events().size();
  // The largest float is about 3.4028235e38, so 3.5e38 is just too large and -1e39 is too large on
  // the negative side. The first text also carries a good pause_key_1, which must not be applied:
  // 66 stays.
  for (const char* text : {R"({"theme_opacity": 1e300, "pause_key_1": 1})", R"({"theme_opacity": -1e39})",
                           R"({"theme_opacity": 3.5e38})"}) {
    auto r = save_ui(text);
    EXPECT_FALSE(r.ok) << text;
    EXPECT_THAT(r.error, ::testing::HasSubstr("theme_opacity")) << text;
    EXPECT_EQ(err, "") << text;
    EXPECT_EQ(ui().pause_key_1, 66u) << text;
    EXPECT_EQ(ui().theme_opacity, 0.5f) << text;
    EXPECT_EQ(tmp.read("ui_settings.json"), file) << text;
  }
  EXPECT_EQ(shell.events().size(), events);
  EXPECT_EQ(read_ui_settings(tmp.str()).pause_key_1, 66u);

  // The largest float is still a float.
  ASSERT_TRUE(save_ui(R"({"theme_opacity": 3.4028235e38})").ok);
  EXPECT_EQ(read_ui_settings(tmp.str()).theme_opacity, std::numeric_limits<float>::max());
}

TEST_F(StoreCommands, SaveUiSettingsRequiresItsArgument) {
  // An absent argument and one of the wrong type are both refused, and the error names the
  // argument.
  for (const Json& args : {Json::object(), Json{{"settingsJson", 5}}}) {
    auto r = call("save_ui_settings", args);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("settingsJson"), std::string::npos) << r.error;
  }
  EXPECT_FALSE(tmp.exists("ui_settings.json"));
  EXPECT_TRUE(shell.events().empty());
}

// A fresh install reads from built-in places: none of them counts as calibrated.
TEST_F(StoreCommands, GetCalibrationAfterStartWithoutFile) {
  auto r = call("get_calibration", Json::object());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (Json{{"action_bar_calibrated", false},
                           {"resource_bar_cal", false},
                           {"hp_bar_cal", false},
                           {"cast_bar_cal", false},
                           {"buff_bar_calibrated", false},
                           {"gold_ring_calibrated", false},
                           {"buff_tracked", Json::array()},
                           {"party_frames_calibrated", false},
                           {"enemy_hp_bar_calibrated", false},
                           {"defaults", Json::array({"action_bar", "resource_bar", "hp_bar", "cast_bar"})}}));
}

TEST_F(StoreCommands, GetCalibrationStatusRules) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so each row can hold its
    // own change to the record.
    void (*change)(PixelConfig&);
    const char* key;
    Json value;
  };
  // The action bar is judged by slot 0 alone: x 0 there means not calibrated, while x 0 in slot 1
  // does not matter. The HP, resource and cast bars must differ from their built-in region and
  // have a width; the HP bar at {1,1,5,0} counts even without height. The buff bar and party
  // frames have no built-in place but need a height, and the gold ring and enemy bar rows show
  // that a width is needed. A position of 0 or, for the gold ring, -1 is no obstacle.
  const Case cases[] = {
      {"action bar at x 0", [](PixelConfig& c) { c.slot_centers[0].x = 0; }, "action_bar_calibrated", false},
      {"action bar drawn", [](PixelConfig& c) { c.slot_centers = action_bar_grid(100, 900, 416, 104); },
       "action_bar_calibrated", true},
      {"only slot 1 at x 0", [](PixelConfig& c) { c.slot_centers[1].x = 0; }, "action_bar_calibrated", true},
      {"hp bar moved", [](PixelConfig& c) { c.hp_bar.h = 8; }, "hp_bar_cal", true},
      {"hp bar redrawn at default", [](PixelConfig& c) { c.hp_bar = Region{578, 801, 305, 7}; }, "hp_bar_cal",
       false},
      {"hp bar without width", [](PixelConfig& c) { c.hp_bar = Region{1, 1, 0, 5}; }, "hp_bar_cal", false},
      {"hp bar without height", [](PixelConfig& c) { c.hp_bar = Region{1, 1, 5, 0}; }, "hp_bar_cal", true},
      {"resource bar moved", [](PixelConfig& c) { c.resource_bar.x = 0; }, "resource_bar_cal", true},
      {"cast bar moved", [](PixelConfig& c) { c.cast_bar.y = 0; }, "cast_bar_cal", true},
      {"cast bar without width", [](PixelConfig& c) { c.cast_bar.w = 0; }, "cast_bar_cal", false},
      {"buff bar", [](PixelConfig& c) { c.buff_bar = Region{0, 0, 1, 1}; }, "buff_bar_calibrated", true},
      {"buff bar without height", [](PixelConfig& c) { c.buff_bar = Region{5, 5, 1, 0}; }, "buff_bar_calibrated",
       false},
      {"gold ring", [](PixelConfig& c) { c.gold_ring = GoldRing{-1, -1, 3, 3}; }, "gold_ring_calibrated", true},
      {"gold ring without width", [](PixelConfig& c) { c.gold_ring = GoldRing{0, 0, 0, 3}; },
       "gold_ring_calibrated", false},
      {"party frames", [](PixelConfig& c) { c.party_frames = Region{0, 0, 2, 2}; }, "party_frames_calibrated", true},
      {"party frames without height", [](PixelConfig& c) { c.party_frames = Region{0, 0, 2, 0}; },
       "party_frames_calibrated", false},
      {"enemy bar", [](PixelConfig& c) { c.enemy_hp_bar = Region{0, 0, 2, 2}; }, "enemy_hp_bar_calibrated", true},
      {"enemy bar without width", [](PixelConfig& c) { c.enemy_hp_bar = Region{0, 0, 0, 2}; },
       "enemy_hp_bar_calibrated", false},
      {"tracked buffs", [](PixelConfig& c) { c.buff_tracked = {"311", "42"}; }, "buff_tracked",
       Json::array({"311", "42"})},
  };
  // The reply for an untouched record is the base for each row, so a change that also flips some
  // other key is noticed.
  const Json fresh = call("get_calibration", Json::object()).value;
  for (const Case& c : cases) {
    *state.calibration->lock() = PixelConfig{};
    // Reset and change each use a guard that ends with its statement. The command takes the same
    // lock itself, so the test must not keep hold of it.
    c.change(*state.calibration->lock());
    Json expected = fresh;
    expected[c.key] = c.value;
    Json got = call("get_calibration", Json::object()).value;
    // The list of defaults varies with the change made and has its own test, so it is left out on
    // both sides.
    got.erase("defaults");
    expected.erase("defaults");
    EXPECT_EQ(got, expected) << c.name;
  }
}

// Which elements still read from their built-in places: a moved one leaves the list,
// one redrawn exactly onto its default stays in it.
TEST_F(StoreCommands, GetCalibrationNamesTheElementsAtTheirDefaults) {
  struct Case {
    const char* name;
    void (*change)(PixelConfig&);
    Json defaults;
  };
  // JSON arrays compare in order, so the rows also fix the order of the names: action_bar,
  // resource_bar, hp_bar, cast_bar. An element that leaves the list does not move the others
  // about.
  const Case cases[] = {
      {"fresh", [](PixelConfig&) {}, Json::array({"action_bar", "resource_bar", "hp_bar", "cast_bar"})},
      {"action bar drawn", [](PixelConfig& c) { c.slot_centers = action_bar_grid(100, 900, 416, 104); },
       Json::array({"resource_bar", "hp_bar", "cast_bar"})},
      {"hp bar moved", [](PixelConfig& c) { c.hp_bar.y = 700; }, Json::array({"action_bar", "resource_bar", "cast_bar"})},
      {"cast bar redrawn at default", [](PixelConfig& c) { c.cast_bar = Region{1200, 140, 160, 6}; },
       Json::array({"action_bar", "resource_bar", "hp_bar", "cast_bar"})},
      {"all drawn",
       [](PixelConfig& c) {
         c.slot_centers = action_bar_grid(0, 0, 800, 200);
         // One region serves for the three bars; it differs from each built-in place, so together
         // with the drawn action bar nothing is left in the list.
         c.resource_bar = c.hp_bar = c.cast_bar = Region{1, 2, 3, 4};
       },
       Json::array()},
  };
  for (const Case& c : cases) {
    *state.calibration->lock() = PixelConfig{};
    c.change(*state.calibration->lock());
    EXPECT_EQ(call("get_calibration", Json::object()).value["defaults"], c.defaults) << c.name;
  }
}

// The drawn region is in the file at once and is what the next start loads.
TEST_F(StoreCommands, SaveCalibrationSetsABarAndSavesTheFile) {
  struct Case {
    const char* element;
    // A pointer to member ties the element's name to the field it must set, so one loop can check
    // all three bars without a switch.
    Region PixelConfig::*bar;
    const char* line;
  };
  const Case cases[] = {
      {"hp_bar", &PixelConfig::hp_bar, "[calibrate] HP bar: (1,2,3,4)\n"},
      {"cast_bar", &PixelConfig::cast_bar, "[calibrate] Cast bar: (1,2,3,4)\n"},
      {"resource_bar", &PixelConfig::resource_bar, "[calibrate] Resource bar: (1,2,3,4)\n"},
  };
  for (const Case& c : cases) {
    *state.calibration->lock() = PixelConfig{};
    auto r = call("save_calibration", Json{{"element", c.element}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, nullptr);
    // Two lines in this order: first the region taken, then the path it was saved to.
    EXPECT_EQ(err, std::string(c.line) + "[calibrate] Saved to " + tmp.file("calibration.json") + "\n");
    // Starts from the defaults and changes one bar. Comparing the serialised records then catches
    // a command that writes the region into the wrong bar or touches a second one.
    PixelConfig expected;
    expected.*c.bar = Region{1, 2, 3, 4};
    EXPECT_EQ(serialize_calibration(cal()), serialize_calibration(expected)) << c.element;
    EXPECT_EQ(tmp.read("calibration.json"), serialize_calibration(expected)) << c.element;

    ::testing::internal::CaptureStderr();
    // Loads from the folder alone, as a start would. Anything printed by the load is captured and
    // dropped, so it does not mix with the test output.
    const PixelConfig restarted = load_calibration(tmp.str());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(restarted.*c.bar, (Region{1, 2, 3, 4})) << c.element;
  }
  // The three saves replaced one another in the same file.
  EXPECT_EQ(files_in_data_dir(), 1u);
}

TEST_F(StoreCommands, SaveCalibrationActionBarUsesTheGridAndSaves) {
  // The size does not divide evenly on purpose. The slot of 50x40 in the log line matches eight
  // columns and two rows with the fractions dropped: 401 / 8 = 50.125 and 81 / 2 = 40.5.
  auto r = call("save_calibration",
                Json{{"element", "action_bar"}, {"x", 100}, {"y", 200}, {"w", 401}, {"h", 81}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(err, "[calibrate] Action bar: 401\u00d781 grid, slot=50x40\n[calibrate] Saved to " +
                     tmp.file("calibration.json") + "\n");
  EXPECT_EQ(cal().slot_centers, action_bar_grid(100, 200, 401, 81));
  // Drawing the action bar leaves the other elements where they were.
  EXPECT_EQ(cal().hp_bar, kDefaultHpBar);
  auto saved = parse_calibration(tmp.read("calibration.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->slot_centers, action_bar_grid(100, 200, 401, 81));
}

TEST_F(StoreCommands, SaveCalibrationRefusesOtherElementsAndBadBoxes) {
  const std::string before = serialize_calibration(cal());
  auto r = call("save_calibration", Json{{"element", "buff_bar"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Unknown element: buff_bar");
  // Element names are matched with their case, so HP_BAR is as unknown as buff_bar, which this
  // command does not set.
  r = call("save_calibration", Json{{"element", "HP_BAR"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}});
  EXPECT_EQ(r.error, "Unknown element: HP_BAR");

  // A negative x, a fractional y, a width of 2^32, which is one more than 32 bits hold, and a
  // missing height. None of them may be rounded, wrapped or replaced by a default.
  const Json bad_boxes[] = {
      Json{{"element", "hp_bar"}, {"x", -1}, {"y", 2}, {"w", 3}, {"h", 4}},
      Json{{"element", "hp_bar"}, {"x", 1}, {"y", 2.5}, {"w", 3}, {"h", 4}},
      Json{{"element", "hp_bar"}, {"x", 1}, {"y", 2}, {"w", 4294967296LL}, {"h", 4}},
      Json{{"element", "hp_bar"}, {"x", 1}, {"y", 2}, {"w", 3}},
  };
  for (const Json& args : bad_boxes) EXPECT_FALSE(call("save_calibration", args).ok) << args;

  EXPECT_EQ(serialize_calibration(cal()), before);
  // An exception that passes a held guard poisons the lock and makes later calibration commands
  // fail. A refusal must therefore not leave by that route.
  EXPECT_FALSE(state.calibration->is_poisoned());
  // The lock is still usable after a refused call.
  EXPECT_TRUE(call("get_calibration", Json::object()).ok);
}

// A box reaching past the 32-bit coordinates would wrap round into slot
// centres or a bar elsewhere on the screen.
TEST_F(StoreCommands, SaveCalibrationRefusesBoxesThatWrapRound) {
  // The far edge decides, not the corner. For the HP bar y + h is 4294967292 + 4 = 4294967296, one
  // past the last 32-bit coordinate; for the action bar x + w is too large by 16.
  const Json wrapping[] = {
      Json{{"element", "action_bar"}, {"x", 4294967295u}, {"y", 2}, {"w", 16}, {"h", 4}},
      Json{{"element", "hp_bar"}, {"x", 1}, {"y", 4294967292u}, {"w", 3}, {"h", 4}},
  };
  for (const Json& args : wrapping) {
    auto r = call("save_calibration", args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_THAT(r.error, ::testing::StartsWith("Box out of range for " + args["element"].get<std::string>())) << args;
  }
  EXPECT_EQ(serialize_calibration(cal()), serialize_calibration(PixelConfig{}));
  EXPECT_FALSE(tmp.exists("calibration.json"));

  // Reaching exactly to the last coordinate is fine.
  ASSERT_TRUE(call("save_calibration",
                   Json{{"element", "hp_bar"}, {"x", 4294967294u}, {"y", 0}, {"w", 1}, {"h", 4294967295u}})
                  .ok);
  // Both edges end at 4294967295: 4294967294 + 1 across and 0 + 4294967295 down. The box is stored
  // unchanged.
  EXPECT_EQ(cal().hp_bar, (Region{4294967294u, 0, 1, 4294967295u}));
}

TEST_F(StoreCommands, UpdateThresholdsReplacesOnlyNonNegativeValuesAndSaves) {
  struct Case {
    double sat, ratio;
    double want_sat, want_ratio;
  };
  // A negative number means keep the present value, so -1 leaves 25.0 or 0.35 from the reset
  // record, and even -0.001 counts as negative. Zero is a real value and is stored. The last row
  // changes nothing and still writes the file.
  const Case cases[] = {
      {-1, 0.5, 25.0, 0.5},
      {0, -1, 0, 0.35},
      {40.5, 0, 40.5, 0},
      {-1, -0.001, 25.0, 0.35},
  };
  for (const Case& c : cases) {
    *state.calibration->lock() = PixelConfig{};
    auto r = call("update_thresholds", Json{{"satThreshold", c.sat}, {"centerRatio", c.ratio}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(cal().sat_threshold, c.want_sat);
    EXPECT_EQ(cal().center_ratio, c.want_ratio);
    EXPECT_EQ(err, "[calibrate] Saved to " + tmp.file("calibration.json") + "\n");
    auto saved = parse_calibration(tmp.read("calibration.json"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(serialize_calibration(*saved), serialize_calibration(cal()));
  }
  EXPECT_EQ(files_in_data_dir(), 1u);
}

TEST_F(StoreCommands, UpdateThresholdsRefusesValuesTheFileCannotHold) {
  // Sets values other than the defaults first, so a refusal that reset the record would be noticed
  // as well.
  ASSERT_TRUE(call("update_thresholds", Json{{"satThreshold", 30}, {"centerRatio", 0.5}}).ok);
  const std::string file = tmp.read("calibration.json");
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<Json, const char*> cases[] = {
      {Json{{"satThreshold", inf}, {"centerRatio", 0.1}}, "satThreshold"},
      {Json{{"satThreshold", 1}, {"centerRatio", nan}}, "centerRatio"},
      {Json{{"satThreshold", -inf}, {"centerRatio", -1}}, "satThreshold"},
  };
  // The check covers both numbers before either is applied: with a NaN ratio the valid
  // satThreshold of 1 is not stored and 30 stays. Negative infinity is refused too, although a
  // finite negative number would mean keep.
  for (const auto& [args, name] : cases) {
    auto r = call("update_thresholds", args);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_THAT(r.error, ::testing::HasSubstr(name));
    EXPECT_EQ(cal().sat_threshold, 30.0);
    EXPECT_EQ(cal().center_ratio, 0.5);
    EXPECT_EQ(tmp.read("calibration.json"), file);
  }
}

TEST_F(StoreCommands, UpdateThresholdsSavesEarlierUnsavedCalibration) {
  ASSERT_TRUE(call("save_calibration", Json{{"element", "hp_bar"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}).ok);
  // The update writes the whole record from memory, not just the thresholds, so the bar set by the
  // call before it must still be in the file.
  ASSERT_TRUE(call("update_thresholds", Json{{"satThreshold", 30}, {"centerRatio", -1}}).ok);
  auto saved = parse_calibration(tmp.read("calibration.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->hp_bar, (Region{1, 2, 3, 4}));
  EXPECT_EQ(saved->sat_threshold, 30.0);
}

TEST_F(StoreCommands, CalibrationCommandsFailOnAPoisonedLock) {
  try {
    // The guard needs a name so that it is still held at the throw. Its destructor then runs
    // during unwinding, which is what marks the lock as poisoned; a temporary would have been
    // released in good order.
    auto g = state.calibration->lock();
    throw std::runtime_error("capture failed");
  } catch (const std::runtime_error&) {
  }
  const std::pair<const char*, Json> calls[] = {
      {"get_calibration", Json::object()},
      {"save_calibration", Json{{"element", "hp_bar"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}},
      {"update_thresholds", Json{{"satThreshold", 1}, {"centerRatio", 1}}},
  };
  for (const auto& [name, args] : calls) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name;
    // The commands turn the poisoned lock into an ordinary error reply instead of letting an
    // exception out, and they do so before writing a file.
    EXPECT_EQ(r.error, "poisoned lock: another task failed inside") << name;
  }
  EXPECT_FALSE(tmp.exists("calibration.json"));
}

}  // namespace
}  // namespace quillon
