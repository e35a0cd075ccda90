/*
 * Fills frames with noise and checks which pixels the frame analysis depends on. read_areas gives
 * the rectangles that are probed, and read_regions gives the merged pieces that hold them. The
 * first test runs two analyses side by side, one on a full frame and one on a copy scrambled
 * outside the areas, and compares their readings. The later tests check how areas and regions
 * relate, how much of the window the regions take and how merge_regions joins rectangles.
 * covered() serves both the mask and the checks, so its edge rule must match that of the
 * rectangles.
 */
#include "capture/read_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "support/readings.h"

namespace quillon {
namespace {

// Right and bottom are exclusive: {0, 0, 10, 10} holds (9, 9) but not (10, 10). A rectangle
// without width or height therefore covers nothing, and so does an empty list.
bool covered(const std::vector<ScreenRect>& rects, std::int32_t x, std::int32_t y) {
  for (const ScreenRect& r : rects) {
    if (r.left <= x && x < r.right && r.top <= y && y < r.bottom) return true;
  }
  return false;
}

struct Layout {
  const char* name;
  std::uint32_t width, height;
  PixelConfig config;
};

// The stand-in's layout, and one with everything against or past the window's edges.
std::vector<Layout> layouts() {
  PixelConfig sim;
  for (int i = 0; i < 16; ++i) {
    // Two rows of eight, 68 pixels apart: slot 9 falls in column 1 of row 1, so its centre is
    // (630, 828).
    sim.slot_centers[i] = {static_cast<std::uint32_t>(562 + 68 * (i % 8)), static_cast<std::uint32_t>(760 + 68 * (i / 8))};
  }
  sim.resource_bar = {650, 688, 300, 8};
  sim.hp_bar = {650, 668, 300, 10};
  sim.cast_bar = {700, 560, 200, 10};
  sim.party_frames = {40, 300, 160, 80};
  sim.enemy_hp_bar = {650, 60, 300, 12};
  sim.buff_bar = {650, 628, 300, 28};
  sim.buff_tracked = {"1", "2"};

  PixelConfig edges;
  edges.slot_centers = {};
  edges.slot_centers[0] = {3, 4};       // surroundings square pinned to the corner
  edges.slot_centers[1] = {398, 299};   // on the last column and row
  edges.slot_centers[2] = {15, 15};
  edges.slot_centers[3] = {0, 50};      // not probed
  edges.slot_centers[4] = {200, 20};    // marker and ring above the top edge
  edges.resource_bar = {380, 10, 60, 6};  // past the right edge
  // Passes two edges: x ends at 500 in a window 400 wide, and y ends at 320 in one 300 high. The
  // areas have to be cut to the window before pixels are read there.
  edges.hp_bar = {0, 290, 500, 30};
  edges.cast_bar = {0, 0, 0, 9};        // width 0: not probed
  edges.party_frames = {10, 0, 100, 30};  // first strip above the top edge
  edges.enemy_hp_bar = {100, 295, 50, 20};
  edges.buff_bar = {350, 250, 80, 60};
  edges.buff_tracked = {"1", "2"};
  return {{"stand-in", 1600, 900, sim}, {"edges", 400, 300, edges}};
}

// Whatever lies outside the read areas must not change a single reading:
// frames that differ only there give identical analyses, frame after frame,
// buff matching included. Only these areas are copied out of a taken picture.
TEST(ReadRegions, PixelsOutsideTheReadAreasChangeNoReading) {
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    const ProbeConfig cfg = probe_config(layout.config);
    const std::vector<ScreenRect> regions = read_areas(cfg, layout.width, layout.height);
    Locked<PixelConfig> config(layout.config);
    // The two sides keep separate states across the six frames, so neither can overwrite what the
    // other read.
    RwLocked<GameState> full_gs, part_gs;
    CaptureState full, part;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    for (CaptureState* s : {&full, &part}) {
      for (int k = 1; k <= 2; ++k) {
        std::vector<std::uint8_t> rgb(24 * 24 * 3);
        // Halving and adding 100 gives values from 100 to 227, which fit a byte.
        for (auto& b : rgb) b = static_cast<std::uint8_t>(byte(rng) / 2 + 100);
        s->templates.push_back(make_buff_template(std::to_string(k), rgb.data(), 24, 24));
      }
      s->icon_folder = "/nonexistent";
    }
    // Both analyses get this one fixed time in every frame, so the clock cannot make their
    // readings differ.
    const TimePoint now = TimePoint{} + std::chrono::seconds(3);
    // One flag per pixel in row order, so flag i belongs to the four bytes from i * 4 in a frame.
    // With a width of 400, pixel (3, 2) is flag 803 and starts at byte 3212.
    std::vector<bool> read(std::size_t{layout.width} * layout.height);
    for (std::uint32_t y = 0; y < layout.height; ++y) {
      for (std::uint32_t x = 0; x < layout.width; ++x) {
        read[std::size_t{y} * layout.width + x] = covered(regions, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      }
    }
    std::uint32_t noise = 2463534242u;
    // A xorshift generator. Its state must not start at zero, because shifting and xoring zero
    // gives zero for ever. The state outlives the frame loop, so later frames get different noise.
    auto next = [&] {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      return noise;
    };
    for (int frame = 0; frame < 6; ++frame) {
      CapturedFrame f;
      f.resize(layout.width, layout.height);
      // Bright, colourful noise: every probe finds something to count.
      for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
        const std::uint32_t v = next();
        std::memcpy(&f.pixels[i], &v, 4);
      }
      // g starts as an exact copy and gets new values just where the mask is clear, so the two
      // frames stay identical byte for byte inside the areas.
      CapturedFrame g = f;
      for (std::size_t i = 0; i < read.size(); ++i) {
        if (!read[i]) {
          const std::uint32_t v = next();
          std::memcpy(&g.pixels[i * 4], &v, 4);
        }
      }
      // Every other frame is a buff-matching one.
      full.frame_count = part.frame_count = frame % 2 == 0 ? 30u * (frame + 1) : 7u * frame + 1;
      ::testing::internal::CaptureStderr();
      const FrameOutcome a = analyse_frame(full, f, full_gs, config, now);
      const FrameOutcome b = analyse_frame(part, g, part_gs, config, now);
      const std::string log = ::testing::internal::GetCapturedStderr();
      SCOPED_TRACE("frame " + std::to_string(frame));
      EXPECT_EQ(testing::readings_text(*full_gs.read()), testing::readings_text(*part_gs.read()));
      EXPECT_EQ(a.became_ready, b.became_ready);
      EXPECT_EQ(a.became_not_ready, b.became_not_ready);
    }
    // Two empty buff lists would compare equal, so this makes sure that some buffs were reported.
    EXPECT_FALSE(full_gs.read()->buffs.empty());
  }
}

// Each area is copied from the one region that holds it whole.
TEST(ReadRegions, EveryReadAreaLiesWithinOneRegion) {
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    const ProbeConfig cfg = probe_config(layout.config);
    const std::vector<ScreenRect> areas = read_areas(cfg, layout.width, layout.height);
    const std::vector<ScreenRect> regions = read_regions(cfg, layout.width, layout.height);
    ASSERT_FALSE(areas.empty());
    std::int64_t area_pixels = 0, region_pixels = 0;
    for (const ScreenRect& a : areas) {
      area_pixels += std::int64_t{a.right - a.left} * (a.bottom - a.top);
      EXPECT_TRUE(std::any_of(regions.begin(), regions.end(), [&](const ScreenRect& r) {
        return r.left <= a.left && a.right <= r.right && r.top <= a.top && a.bottom <= r.bottom;
      })) << a.left << "," << a.top << " " << a.right << "," << a.bottom;
      // None inside another: each pixel is copied about once.
      for (const ScreenRect& b : areas) {
        // Skips the area itself by address, not by value, so two equal rectangles in the list
        // would still fail the check below.
        if (&a == &b) continue;
        EXPECT_FALSE(b.left <= a.left && a.right <= b.right && b.top <= a.top && a.bottom <= b.bottom);
      }
    }
    for (const ScreenRect& r : regions) region_pixels += std::int64_t{r.right - r.left} * (r.bottom - r.top);
    // Merging takes in the gaps between areas, so the regions must hold strictly more pixels.
    // Overlapping areas count twice in the first sum, which also limits how far they may overlap.
    EXPECT_LT(area_pixels, region_pixels);
  }
}

TEST(ReadRegions, TakeASmallPartOfTheWindowInFewPieces) {
  const Layout sim = layouts()[0];
  const std::vector<ScreenRect> regions = read_regions(probe_config(sim.config), sim.width, sim.height);
  std::int64_t area = 0;
  for (const ScreenRect& r : regions) {
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 1600 && r.bottom <= 900 && r.left < r.right && r.top < r.bottom);
    area += std::int64_t{r.right - r.left} * (r.bottom - r.top);
  }
  EXPECT_LT(area, 1600 * 900 / 10);
  EXPECT_LE(regions.size(), 12u);
  EXPECT_FALSE(covered(regions, 0, 0));
  EXPECT_FALSE(covered(regions, 1200, 400));

  // Nothing calibrated, nothing read.
  PixelConfig none;
  // The slots and three bars are cleared here. The other zones keep PixelConfig's defaults, so the
  // empty result depends on those giving no area either.
  none.slot_centers = {};
  none.resource_bar = none.hp_bar = none.cast_bar = Region{};
  EXPECT_TRUE(read_regions(probe_config(none), 1600, 900).empty());
}

TEST(MergeRegions, JoinsNeighboursKeepsDistantPartsApartAndCoversEverything) {
  struct Case {
    const char* name;
    std::vector<ScreenRect> in;
    std::size_t pieces;
  };
  // The gaps decide the count. In the row of slots, 61 to 68 and 129 to 136 leave 7 pixels each,
  // so three squares join; their bounding box of 197 by 61 holds 854 pixels more than the squares
  // do. The last square is 603 pixels further on and stays alone.
  const std::vector<Case> cases = {
      {"overlapping", {{0, 0, 10, 10}, {5, 5, 15, 15}}, 1},
      {"contained", {{0, 0, 100, 100}, {10, 10, 20, 20}}, 1},
      {"side by side with a small gap", {{0, 0, 50, 50}, {52, 0, 100, 50}}, 1},
      {"far apart", {{0, 0, 50, 50}, {900, 700, 950, 750}}, 2},
      {"a row of slots", {{0, 0, 61, 61}, {68, 0, 129, 61}, {136, 0, 197, 61}, {800, 0, 861, 61}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ScreenRect> out = merge_regions(c.in, 4096);
    EXPECT_EQ(out.size(), c.pieces);
    // The count alone would accept pieces that lost pixels, so each input pixel is looked up in
    // the output. ASSERT stops at the first miss instead of reporting thousands.
    for (const ScreenRect& r : c.in) {
      for (std::int32_t y = r.top; y < r.bottom; ++y) {
        for (std::int32_t x = r.left; x < r.right; ++x) ASSERT_TRUE(covered(out, x, y)) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace quillon
