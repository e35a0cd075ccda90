// Detection aids: live slot readings for the tuning page, and zone previews.
#include "capture/detection_aids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture/buff_match.h"
#include "capture/overlay_commands.h"
#include "fake_screen.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

// 25.25 is stored exactly and scales to 252.5, a true tie: rounding away from zero gives 25.3,
// where rounding to even would give 25.2.
TEST(OneDecimal, HalvesAwayFromZeroAndNullWhenNotFinite) {
  struct Case {
    double in;
    Json out;
  };
  // The largest double is finite but still expects null, because ten times that value no longer
  // fits in a double.
  for (const Case& c : std::vector<Case>{{25.25, 25.3},
                                         {25.24, 25.2},
                                         {-25.25, -25.3},
                                         {0.05, 0.1},
                                         {0.0, 0.0},
                                         {std::nan(""), nullptr},
                                         {std::numeric_limits<double>::infinity(), nullptr},
                                         {std::numeric_limits<double>::max(), nullptr}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(one_decimal(c.in), c.out);
  }
}

TEST(PixelDiagnostics, ReportsEverySlotWithTheThresholds) {
  AppState state;
  Dispatcher d;
  register_overlay_commands(d);
  {
    // The inner braces release this write guard before the command is invoked, since the command
    // has to read the same game state.
    auto g = state.game_state->write();
    g->slots[0] = SlotReading{25.25, 25.24, 0.0, true, false};
    // NaN has no JSON number, so this slot must come out as null while its untouched centre
    // reading stays 0.0.
    g->slots[15].outer_saturation = std::nan("");
    g->focus = 42;
    g->player_health_pct = 77;
  }
  state.calibration->lock()->sat_threshold = 30.5;
  CommandResult r = d.invoke("get_pixel_diagnostics", Json::object(), state);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value["slots"].size(), 16u);
  EXPECT_EQ(r.value["slots"][0], (Json{{"ready", true}, {"full_sat", 25.3}, {"center_sat", 25.2}}));
  EXPECT_EQ(r.value["slots"][15], (Json{{"ready", false}, {"full_sat", nullptr}, {"center_sat", 0.0}}));
  EXPECT_EQ(r.value["sat_threshold"], 30.5);
  // The test never sets this ratio, so the expected value is the calibration's default.
  EXPECT_EQ(r.value["center_ratio"], 0.35);
  EXPECT_EQ(r.value["focus"], 42);
  EXPECT_EQ(r.value["hp"], 77);
}

// The bars and frames all differ in size, so a preview that picks the wrong region shows up as a
// wrong picture size. They also fit inside the 900 by 700 picture used further down, so no crop is
// cut short.
PixelConfig calibrated() {
  PixelConfig c;
  c.slot_centers = action_bar_grid(100, 500, 400, 80);  // x 125..475, y 520 and 560
  c.resource_bar = {100, 400, 300, 8};
  c.hp_bar = {100, 420, 200, 10};
  c.cast_bar = {300, 100, 150, 6};
  c.enemy_hp_bar = {400, 20, 250, 12};
  c.buff_bar = {50, 300, 240, 40};
  c.party_frames = {20, 150, 120, 80};
  return c;
}

TEST(ZonePreview, AnnotationsOfEveryElement) {
  const PixelConfig c = calibrated();
  struct Case {
    const char* element;
    bool markers;
    // An empty crop stands for the whole window picture, and an empty zone means that no area is
    // tinted.
    std::optional<Region> zone, crop;
    std::vector<Region> strips;
  };
  // The buff region is requested as "buffs". The name "buff_bar" gets the slot markers without
  // zone or crop, just as "all" does.
  const std::vector<Case> cases = {
      {"resource_bar", false, c.resource_bar, c.resource_bar, {}},
      {"hp_bar", false, c.hp_bar, c.hp_bar, {}},
      {"cast_bar", false, c.cast_bar, c.cast_bar, {}},
      {"enemy_hp_bar", false, c.enemy_hp_bar, c.enemy_hp_bar, {}},
      {"buffs", false, c.buff_bar, c.buff_bar, {}},
      // Strips at y + h/8 - 5 + i * h/4, min(h/4, 10) high.
      {"party_frames", false, c.party_frames, c.party_frames, {{20, 155, 120, 10}, {20, 175, 120, 10}, {20, 195, 120, 10}}},
      // Slot centres 125..475 x 520..560, 30 pixels around.
      {"action_bar", true, std::nullopt, Region{95, 490, 410, 100}, {}},
      {"all", true, std::nullopt, std::nullopt, {}},
      {"gold_ring", true, std::nullopt, std::nullopt, {}},
      {"buff_bar", true, std::nullopt, std::nullopt, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.element);
    const PictureRequest r = zone_preview_request(k.element, c);
    EXPECT_EQ(r.name, k.element);
    EXPECT_EQ(r.slot_markers.has_value(), k.markers);
    if (r.slot_markers) {
      EXPECT_EQ(*r.slot_markers, c.slot_centers);
    }
    EXPECT_EQ(r.zone, k.zone);
    EXPECT_EQ(r.crop, k.crop);
    EXPECT_EQ(r.strips, k.strips);
  }

  // A party region of zero width and slot centres that are all zero count as uncalibrated, so the
  // request must come back with nothing to draw and nothing to crop, markers included.
  PixelConfig edge = c;
  edge.party_frames = {5, 2, 0, 80};
  edge.slot_centers = {};
  for (const char* element : {"party_frames", "action_bar"}) {
    SCOPED_TRACE(element);
    const PictureRequest r = zone_preview_request(element, edge);
    EXPECT_FALSE(r.slot_markers || r.zone || r.crop || !r.strips.empty());
  }
  // Near the window's corner: the crop starts at 0, a strip above the window is left out.
  edge.slot_centers[4] = {10, 20};
  // The 30 pixels around (10, 20) span x -20 to 40 and y -10 to 50. Cutting at 0 shrinks the crop
  // to 40 by 50 instead of shifting a full 60 by 60 square.
  EXPECT_EQ(zone_preview_request("action_bar", edge).crop, (Region{0, 0, 40, 50}));
  // A height of 8 gives strips 2 high and 2 apart, starting at 2 + 1 - 5 = -2. The starts are -2,
  // 0 and 2, and the one at -2 is dropped, leaving two strips.
  edge.party_frames = {5, 2, 100, 8};
  EXPECT_EQ(zone_preview_request("party_frames", edge).strips, (std::vector<Region>{{5, 0, 100, 2}, {5, 2, 100, 2}}));
}

// Runs the preview command against a scripted desktop whose game window fills the whole picture,
// so window and screen coordinates are the same. The state keeps a plain pointer to the fake
// screen, so the screen is declared before it and outlives it.
class PreviewCommand : public ::testing::Test {
 protected:
  PreviewCommand() {
    desktop.picture_width = 900;
    desktop.picture_height = 700;
    // Four bytes a pixel, and the size must match the width and height above: the fake's grab()
    // checks coordinates against those two numbers, not against the buffer's length.
    desktop.picture.assign(900 * 700 * 4, 100);
    desktop.titles["Fellowship"] = 1;
    desktop.rects[1] = {0, 0, 900, 700};
    state.screen = &screen;
    state.temp_dir = tmp.str();
    *state.calibration->lock() = calibrated();
    register_overlay_commands(dispatcher);
  }
  CommandResult preview(const std::string& element) {
    ::testing::internal::CaptureStderr();
    CommandResult r = dispatcher.invoke("preview_detection_zones", Json{{"element", element}}, state);
    ::testing::internal::GetCapturedStderr();
    return r;
  }
  testing::FakeDesktop desktop;
  testing::FakeScreenAccess screen{desktop};
  testing::TempDir tmp;
  AppState state;
  Dispatcher dispatcher;
};

TEST_F(PreviewCommand, PictureIsTheCropWithTheZoneTinted) {
  struct Case {
    const char* element;
    std::uint32_t width, height;
  };
  for (const Case& c : std::vector<Case>{{"resource_bar", 300, 8},
                                         {"hp_bar", 200, 10},
                                         {"cast_bar", 150, 6},
                                         {"enemy_hp_bar", 250, 12},
                                         {"buffs", 240, 40},
                                         {"party_frames", 120, 80},
                                         {"action_bar", 410, 100},
                                         {"all", 900, 700},
                                         {"gold_ring", 900, 700}}) {
    SCOPED_TRACE(c.element);
    CommandResult r = preview(c.element);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, tmp.str() + "/orvex_calibrate_" + c.element + ".jpg");
    // The picture is read back from the returned path, so the test covers the written file and not
    // just the reply.
    auto img = decode_image_rgb(r.value.get<std::string>());
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, c.width);
    EXPECT_EQ(img->height, c.height);
    // Grey 100 tinted gold: 146, 130, 85 (JPEG blurs a little).
    const std::size_t mid = (std::size_t{img->height / 2} * img->width + img->width / 2) * 3;
    const std::string e = c.element;
    // These three requests carry slot markers but no zone, so their middle pixel has no expected
    // tint. For "party_frames" the middle row is 40, between the strips at rows 25 to 34 and 45 to
    // 54, so it shows the plain zone tint.
    if (e != "action_bar" && e != "all" && e != "gold_ring") {
      EXPECT_NEAR(img->pixels[mid], 146, 8);
      EXPECT_NEAR(img->pixels[mid + 1], 130, 8);
      EXPECT_NEAR(img->pixels[mid + 2], 85, 8);
    }
  }
  // Asking again for the same element gives the same path, so the name depends on the element and
  // not on a running count.
  EXPECT_EQ(preview("hp_bar").value, tmp.str() + "/orvex_calibrate_hp_bar.jpg");
  desktop.titles.clear();
  EXPECT_EQ(preview("hp_bar").error, "Game window not found");
  EXPECT_EQ(preview("hp_bar").error, "Game window not found");  // the calibration is still usable
  EXPECT_FALSE(state.calibration->is_poisoned());
  // The screen pointer may be null. The command must then answer with the same error as for a
  // missing window instead of using the pointer.
  state.screen = nullptr;
  EXPECT_EQ(preview("hp_bar").error, "Game window not found");
}

}  // namespace
}  // namespace quillon
