#include "capture/probes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "painter.h"

namespace quillon {
namespace {

using testing::blank_frame;
using testing::fill_rect;
using testing::paint_gold;
using testing::paint_slot;
using testing::put;
using testing::Rgb;

PixelConfig empty_config() {
  PixelConfig c;
  c.slot_centers = {};
  c.resource_bar = c.hp_bar = c.cast_bar = Region{};
  return c;
}

class Probes : public ::testing::Test {
 protected:
  Probes() { *config.lock() = empty_config(); }

  void set(const std::function<void(PixelConfig&)>& edit) { edit(*config.lock()); }

  // Frames are counted from 1, as the capture loop does, so the buff step stays out.
  FrameOutcome analyse(const CapturedFrame& f) {
    ++state.frame_count;
    if (state.frame_count % 30 == 0) ++state.frame_count;
    ::testing::internal::CaptureStderr();
    FrameOutcome o = analyse_frame(state, f, game_state, config, now);
    log = ::testing::internal::GetCapturedStderr();
    return o;
  }
  GameState gs() { return *game_state.read(); }

  CaptureState state;
  RwLocked<GameState> game_state;
  Locked<PixelConfig> config;
  TimePoint now = TimePoint{} + std::chrono::seconds(42);
  std::string log;
};

constexpr std::uint32_t kX = 100, kY = 100;

CapturedFrame slot_frame(int outer, int centre) {
  CapturedFrame f = blank_frame(300, 300, Rgb{100, 100, 100});
  paint_slot(f, kX, kY, outer, centre);
  return f;
}

TEST_F(Probes, SlotThresholdsAreStrict) {
  struct Case {
    const char* name;
    double sat_threshold, center_ratio;
    int extra_rows;  // rows of the outer square raised by one chroma step (30 px each)
    int outer, centre;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"outer exactly at threshold", 25.0, 0.35, 0, 25, 25, false},
      {"outer just above threshold", 25.0, 0.35, 3, 25, 25, true},  // mean 25.1
      {"centre at ratio exactly", 10.0, 1.0, 0, 40, 40, false},
      {"centre above ratio", 10.0, 0.99, 0, 40, 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = CaptureState{};
    *game_state.write() = GameState{};
    set([&](PixelConfig& p) {
      p.slot_centers[0] = {kX, kY};
      p.sat_threshold = c.sat_threshold;
      p.center_ratio = c.center_ratio;
    });
    CapturedFrame f = slot_frame(c.outer, c.centre);
    fill_rect(f, kX - 15, kY - 15, 30, c.extra_rows, Rgb{static_cast<std::uint8_t>(101 + c.outer), 100, 100});
    for (int i = 0; i < 3; ++i) analyse(f);
    EXPECT_EQ(gs().slots[0].ready, c.ready);
    EXPECT_EQ(gs().slots[0].on_cooldown, !c.ready);
  }
}

TEST_F(Probes, SlotMeansExcludePixelsOutsideTheFrame) {
  set([](PixelConfig& p) { p.slot_centers[0] = {5, 5}; });
  CapturedFrame f = blank_frame(50, 50, Rgb{100, 100, 100});
  fill_rect(f, 0, 0, 6, 6, Rgb{160, 100, 100});  // chroma 60 in the in-frame part of the centre square
  analyse(f);
  // Outer square starts at 0 (5 - min(5, 15)) and is wholly in the frame: 36 of 900 pixels lit.
  EXPECT_DOUBLE_EQ(gs().slots[0].outer_saturation, 36.0 * 60 / 900);
  // Centre rows/columns -1..10: the 11 x 11 in-frame part, 36 of them lit.
  EXPECT_DOUBLE_EQ(gs().slots[0].center_saturation, 36.0 * 60 / 121);
}

TEST_F(Probes, DebounceNeedsThreeAgreeingFramesAndRecordsCooldownStart) {
  set([](PixelConfig& p) { p.slot_centers[3] = {kX, kY}; });
  const CapturedFrame lit = slot_frame(60, 60), dark = slot_frame(0, 0);

  EXPECT_EQ(analyse(lit).became_ready, 0);
  analyse(lit);
  EXPECT_FALSE(gs().slots[3].ready);
  FrameOutcome o = analyse(lit);
  EXPECT_TRUE(gs().slots[3].ready);
  EXPECT_EQ(o.became_ready, 1u << 3);
  EXPECT_NE(log.find("[PXL] slot=3 ready (CD\u2192ready)"), std::string::npos);

  // Two dark frames, then one lit: the count starts over.
  analyse(dark);
  analyse(dark);
  analyse(lit);
  analyse(dark);
  analyse(dark);
  EXPECT_TRUE(gs().slots[3].ready);
  EXPECT_FALSE(gs().cooldown_started[3].has_value());

  now += std::chrono::milliseconds(5);
  o = analyse(dark);
  EXPECT_FALSE(gs().slots[3].ready);
  EXPECT_TRUE(gs().slots[3].on_cooldown);
  EXPECT_EQ(o.became_not_ready, 1u << 3);
  EXPECT_EQ(gs().cooldown_started[3], now);
  EXPECT_NE(log.find("[PXL] slot=3 CD start (ready\u2192!ready)"), std::string::npos);
  EXPECT_EQ(analyse(dark).became_not_ready, 0);
}

TEST_F(Probes, CornerMarkerOverridesForOneFrameOnly) {
  set([](PixelConfig& p) { p.slot_centers[0] = {kX, kY}; });
  struct Case {
    int yellow, red;
    bool ready;
  };
  for (const Case& c : std::vector<Case>{{3, 0, true}, {2, 0, false}, {3, 3, false}, {4, 3, true}}) {
    SCOPED_TRACE(std::to_string(c.yellow) + " yellow, " + std::to_string(c.red) + " red");
    CapturedFrame f = slot_frame(0, 0);
    for (int i = 0; i < c.yellow; ++i) put(f, kX + 10 + i, kY - 22, Rgb{230, 180, 20});
    for (int i = 0; i < c.red; ++i) put(f, kX + 21 - i, kY - 10, Rgb{200, 20, 20});
    analyse(f);
    EXPECT_EQ(gs().slots[0].ready, c.ready);
    EXPECT_EQ(log.find("[PXL]"), std::string::npos);
    analyse(slot_frame(0, 0));
    EXPECT_FALSE(gs().slots[0].ready);
    EXPECT_FALSE(state.committed_ready[0]);
    EXPECT_EQ(state.change_count[0], 0);
    EXPECT_FALSE(gs().cooldown_started[0].has_value());
  }
}

TEST_F(Probes, MarkerPixelsJustOutsideTheSpotDoNotCount) {
  set([](PixelConfig& p) { p.slot_centers[0] = {kX, kY}; });
  CapturedFrame f = slot_frame(0, 0);
  for (int i = 0; i < 5; ++i) put(f, kX + 22, kY - 20 + i, Rgb{230, 180, 20});  // column x + 22
  for (int i = 0; i < 5; ++i) put(f, kX + 12 + i, kY - 9, Rgb{230, 180, 20});   // row y - 9
  analyse(f);
  EXPECT_FALSE(gs().slots[0].ready);
}

TEST_F(Probes, GoldRingHoldsDownForThreeFrames) {
  set([](PixelConfig& p) { p.slot_centers[0] = {kX, kY}; });
  CapturedFrame gold = slot_frame(0, 0);
  paint_gold(gold, kX, kY, 101);  // 101 of the 1120 ring pixels
  // Gold inside the band's inner edge (distance 25) is not part of the ring.
  fill_rect(gold, kX - 25, kY - 25, 51, 51, Rgb{255, 240, 130});
  fill_rect(gold, kX - 24, kY - 24, 49, 49, Rgb{100, 100, 100});
  const CapturedFrame plain = slot_frame(0, 0);

  analyse(gold);
  EXPECT_DOUBLE_EQ(gs().slots[0].gold_ratio, 101.0 / 1120);
  std::vector<double> seen;
  for (int i = 0; i < 4; ++i) {
    analyse(plain);
    seen.push_back(gs().slots[0].gold_ratio);
  }
  EXPECT_EQ(seen, (std::vector<double>{0.08, 0.08, 0.08, 0.0}));

  // A ratio just under 0.08 counts as no gold.
  CapturedFrame weak = slot_frame(0, 0);
  paint_gold(weak, kX, kY, 89);  // 0.0795
  analyse(weak);
  EXPECT_EQ(gs().slots[0].gold_ratio, 0.0);
}

TEST_F(Probes, GoldRingCountsOnlyInFramePixels) {
  set([](PixelConfig& p) { p.slot_centers[0] = {10, 100}; });
  CapturedFrame f = blank_frame(200, 200, Rgb{100, 100, 100});
  // Columns -20..40 of the ring; the in-frame ring is rows 70..74 and 126..130
  // (cols 0..40) plus the right band (cols 36..40, rows 75..125).
  fill_rect(f, 0, 0, 200, 200, Rgb{250, 212, 106});
  analyse(f);
  EXPECT_DOUBLE_EQ(gs().slots[0].gold_ratio, 1.0);
}

TEST_F(Probes, HealthBarFill) {
  struct Case {
    const char* name;
    std::uint32_t first_col, cols;  // columns of the bar painted blue
    std::uint8_t expected;
  };
  const std::vector<Case> cases = {
      {"full bar of 305 reads 99", 0, 305, 99},
      {"empty bar", 0, 0, 0},
      {"only column 0", 0, 1, 0},
      {"half", 0, 153, 49},
      {"gap before the last blue column", 200, 1, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedFrame f = blank_frame(400, 20);
    fill_rect(f, 10 + c.first_col, 5, c.cols, 7, Rgb{20, 40, 200});
    EXPECT_EQ(bar_fill_percent(f, 10, 5, 305, 7), c.expected);
  }
  // Blue must beat red by more than 30 and reach 51.
  CapturedFrame f = blank_frame(400, 20);
  fill_rect(f, 10, 5, 100, 7, Rgb{170, 40, 200});  // R + 30 == B
  fill_rect(f, 110, 5, 100, 7, Rgb{0, 0, 50});
  EXPECT_EQ(bar_fill_percent(f, 10, 5, 305, 7), 0);
  // A bar reaching past the frame's right edge keeps its width as the divisor.
  CapturedFrame edge = blank_frame(200, 20);
  fill_rect(edge, 0, 0, 200, 20, Rgb{0, 0, 255});
  EXPECT_EQ(bar_fill_percent(edge, 100, 0, 200, 5), 49);
  EXPECT_EQ(bar_fill_percent(edge, 100, 0, 0, 5), 0);
}

TEST_F(Probes, PlayerHealthSmoothing) {
  set([](PixelConfig& p) { p.hp_bar = Region{0, 0, 100, 4}; });
  auto bar = [](std::uint32_t pct) {
    CapturedFrame f = blank_frame(120, 10);
    fill_rect(f, 0, 0, pct + 1, 4, Rgb{0, 0, 255});  // last blue column = pct
    return f;
  };
  struct Step {
    std::uint32_t reading;
    std::uint8_t published;
  };
  const std::vector<std::vector<Step>> runs = {
      {{40, 40}, {70, 70}},            // a rise of 30 is taken
      {{40, 40}, {71, 40}, {40, 40}},  // a one-frame rise of 31 is ignored
      {{40, 40}, {90, 40}, {90, 90}},  // a big heal still there next frame is taken
      {{40, 40}, {90, 40}, {40, 40}, {90, 40}, {41, 41}},  // separate flashes stay ignored
      {{10, 10}, {99, 99}},            // from 10 any rise is taken
      {{11, 11}, {42, 11}},
      {{90, 90}, {5, 5}},              // falls always taken
  };
  for (const auto& run : runs) {
    state.last_player_hp = 100;
    state.hp_rise_pending = false;
    for (const Step& s : run) {
      analyse(bar(s.reading));
      EXPECT_EQ(gs().player_health_pct, s.published) << "reading " << s.reading;
    }
  }
}

TEST_F(Probes, ResourceBar) {
  struct Case {
    const char* name;
    std::uint32_t frame_width;
    Region region;
    Rgb lit;
    std::uint32_t lit_cols;
    std::uint8_t focus;
  };
  const std::vector<Case> cases = {
      {"fully lit", 300, {10, 10, 200, 5}, {40, 60, 220}, 200, 100},
      {"half lit, blue", 300, {10, 10, 200, 5}, {40, 60, 220}, 100, 50},
      {"red dominant", 300, {10, 10, 200, 5}, {230, 40, 30}, 50, 25},
      {"green dominant", 300, {10, 10, 200, 5}, {30, 230, 40}, 150, 75},
      {"past the right edge", 200, {150, 10, 200, 5}, {40, 60, 220}, 200, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set([&](PixelConfig& p) { p.resource_bar = c.region; });
    CapturedFrame f = blank_frame(c.frame_width, 40, Rgb{10, 10, 10});
    fill_rect(f, c.region.x, c.region.y, c.lit_cols, c.region.h, c.lit);
    analyse(f);
    EXPECT_EQ(gs().focus, c.focus);
    EXPECT_EQ(gs().focus_max, 100);
  }
  // A dim tail (below 55 % of the brightest head value) is unlit; one bright pixel lights its column.
  set([](PixelConfig& p) { p.resource_bar = Region{0, 0, 100, 5}; });
  CapturedFrame f = blank_frame(200, 40, Rgb{0, 0, 0});
  fill_rect(f, 0, 0, 40, 5, Rgb{0, 0, 200});
  fill_rect(f, 40, 0, 60, 5, Rgb{0, 0, 110});  // threshold is 110: not above it
  put(f, 99, 4, Rgb{0, 0, 111});
  analyse(f);
  EXPECT_EQ(gs().focus, 41);
}

TEST_F(Probes, CastBarMean) {
  set([](PixelConfig& p) { p.cast_bar = Region{0, 0, 10, 2}; });
  analyse(blank_frame(50, 50, Rgb{81, 81, 82}));  // floor(244 / 3) = 81
  EXPECT_TRUE(gs().casting);
  analyse(blank_frame(50, 50, Rgb{80, 80, 82}));  // floor(242 / 3) = 80
  EXPECT_FALSE(gs().casting);
  set([](PixelConfig& p) { p.cast_bar = Region{60, 0, 10, 2}; });  // nothing in the frame
  analyse(blank_frame(50, 50, Rgb{200, 200, 200}));
  EXPECT_FALSE(gs().casting);
}

TEST_F(Probes, PartyFramesAlwaysHoldThreeKeys) {
  game_state.write()->party = {{"party_7", 3}};
  set([](PixelConfig& p) { p.party_frames = Region{10, 20, 100, 80}; });
  CapturedFrame f = blank_frame(200, 200);
  // Strips start at rows 20 + 10 - 5 + i * 20 = 25, 45, 65, each 10 rows.
  fill_rect(f, 10, 25, 51, 10, Rgb{0, 0, 255});
  fill_rect(f, 10, 54, 21, 1, Rgb{0, 0, 255});  // last row of strip 1
  fill_rect(f, 10, 75, 80, 1, Rgb{0, 0, 255});  // just below strip 2
  analyse(f);
  const auto party = gs().party;
  EXPECT_EQ(party, (std::map<std::string, std::uint8_t>{{"party_0", 50}, {"party_1", 20}, {"party_2", 0}}));

  // Uncalibrated (width 0) leaves the map alone.
  set([](PixelConfig& p) { p.party_frames = Region{10, 20, 0, 80}; });
  analyse(blank_frame(200, 200));
  EXPECT_EQ(gs().party, party);
}

TEST_F(Probes, EnemyColumnNeedsMoreThanThirtyPercentRed) {
  set([](PixelConfig& p) { p.enemy_hp_bar = Region{0, 0, 100, 10}; });
  CapturedFrame f = blank_frame(200, 20, Rgb{0, 0, 0});
  fill_rect(f, 0, 0, 20, 10, Rgb{200, 50, 50});
  fill_rect(f, 40, 0, 1, 4, Rgb{101, 70, 0});   // 4 of 10: counts
  fill_rect(f, 60, 0, 1, 3, Rgb{200, 50, 50});  // 3 of 10: does not
  fill_rect(f, 70, 0, 1, 10, Rgb{100, 0, 0});   // R below 101
  fill_rect(f, 80, 0, 1, 10, Rgb{150, 120, 0}); // G + 30 == R
  analyse(f);
  EXPECT_EQ(gs().target_health_pct, 40);

  // Rows below the frame do not count: 2 rows in frame, 1 red = 50 %.
  set([](PixelConfig& p) { p.enemy_hp_bar = Region{0, 18, 100, 10}; });
  CapturedFrame g = blank_frame(200, 20, Rgb{0, 0, 0});
  put(g, 55, 19, Rgb{200, 0, 0});
  analyse(g);
  EXPECT_EQ(gs().target_health_pct, 55);
}

TEST_F(Probes, UncalibratedRegionsKeepTheirLastValues) {
  {
    auto g = game_state.write();
    g->focus = 33;
    g->focus_max = 7;
    g->player_health_pct = 44;
    g->casting = true;
    g->target_health_pct = 55;
    g->slots[2].outer_saturation = 9;
  }
  set([](PixelConfig& p) {
    p.slot_centers[2] = {0, 50};  // a zero coordinate: not probed
    p.resource_bar = Region{0, 0, 0, 5};
    p.hp_bar = Region{0, 0, 0, 5};
    p.cast_bar = Region{0, 0, 0, 5};
    p.enemy_hp_bar = Region{0, 0, 0, 5};
  });
  analyse(blank_frame(100, 100, Rgb{0, 0, 255}));
  const GameState g = gs();
  EXPECT_EQ(g.focus, 33);
  EXPECT_EQ(g.focus_max, 7);
  EXPECT_EQ(g.player_health_pct, 44);
  EXPECT_TRUE(g.casting);
  EXPECT_EQ(g.target_health_pct, 55);
  EXPECT_EQ(g.slots[2].outer_saturation, 9);
}

TEST_F(Probes, RegionsWhollyOutsideTheFrameReadZero) {
  set([](PixelConfig& p) {
    p.slot_centers[0] = {5000, 5000};
    p.hp_bar = Region{5000, 0, 100, 5};
    p.resource_bar = Region{0, 5000, 100, 5};
  });
  analyse(blank_frame(100, 100, Rgb{0, 0, 255}));
  EXPECT_EQ(gs().slots[0].outer_saturation, 0.0);
  EXPECT_EQ(gs().slots[0].gold_ratio, 0.0);
  EXPECT_EQ(gs().player_health_pct, 0);
  EXPECT_EQ(gs().focus, 0);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Straightforward per-pixel sums, for checking the row kernels on noisy frames
// whose colours crowd the edges of the gold and marker colour ranges.
TEST(ProbeKernels, AgreeWithPlainLoops) {
  std::mt19937 rng(5);
  const int edges[] = {0, 29, 30, 49, 50, 59, 60, 76, 95, 96, 106, 136, 139, 140, 141, 155, 169, 170, 171,
                       182, 200, 201, 214, 219, 220, 221, 225, 242, 255};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(edges) - 1);
  // Two pictures: colour values at the boxes' edges, and pixels scattered
  // just inside and outside the gold colours so that ring ratios land above
  // the 0.08 the analysis publishes.
  CapturedFrame edgy = testing::blank_frame(160, 130);
  for (std::size_t i = 0; i < edgy.pixels.size(); ++i) edgy.pixels[i] = static_cast<std::uint8_t>(edges[pick(rng)]);
  CapturedFrame goldish = testing::blank_frame(160, 130);
  {
    const int golds[3][3] = {{139, 255, 255}, {125, 244, 255}, {106, 212, 250}};  // blue, green, red
    const int offsets[] = {-31, -30, -12, 0, 17, 30, 31};
    std::uniform_int_distribution<int> which(0, 2), off(0, std::size(offsets) - 1);
    for (std::size_t i = 0; i < goldish.pixels.size(); i += 4) {
      const int* g = golds[which(rng)];
      for (int ch = 0; ch < 3; ++ch) {
        goldish.pixels[i + ch] = static_cast<std::uint8_t>(std::clamp(g[ch] + offsets[off(rng)], 0, 255));
      }
    }
  }

  int gold_rings = 0;
  for (const CapturedFrame* frame : {&edgy, &goldish}) {
    const CapturedFrame& f = *frame;
    auto at = [&](std::int64_t c, std::int64_t r) -> const std::uint8_t* {
      if (c < 0 || r < 0 || c >= f.width || r >= f.height) return nullptr;
      return f.pixels.data() + r * f.stride + c * 4;
    };
    auto near = [](const std::uint8_t* p, int r, int g, int b) {
      return std::abs(p[2] - r) <= 30 && std::abs(p[1] - g) <= 30 && std::abs(p[0] - b) <= 30;
    };
    // Clipped rows of every length modulo 8 come up at the frame edges.
    for (SlotCenter centre : {SlotCenter{80, 65}, SlotCenter{10, 12}, SlotCenter{150, 120}, SlotCenter{31, 31},
                              SlotCenter{155, 100}, SlotCenter{153, 8}, SlotCenter{2, 127}, SlotCenter{152, 60},
                              SlotCenter{151, 40}, SlotCenter{156, 90}, SlotCenter{154, 20}}) {
      SCOPED_TRACE(std::to_string(centre.x) + "," + std::to_string(centre.y));
      const std::int64_t x = centre.x, y = centre.y;
      double gold = 0, ring = 0, outer = 0, outer_n = 0, yellow = 0, red = 0;
      for (std::int64_t dy = -30; dy <= 30; ++dy)
        for (std::int64_t dx = -30; dx <= 30; ++dx) {
          const std::int64_t m = std::max(std::abs(dx), std::abs(dy));
          const std::uint8_t* p = at(x + dx, y + dy);
          if (m < 26 || p == nullptr) continue;
          ++ring;
          gold += near(p, 255, 255, 139) || near(p, 255, 244, 125) || near(p, 250, 212, 106);
        }
      for (std::int64_t r = y - std::min<std::int64_t>(y, 15); r < y - std::min<std::int64_t>(y, 15) + 30; ++r)
        for (std::int64_t c = x - std::min<std::int64_t>(x, 15); c < x - std::min<std::int64_t>(x, 15) + 30; ++c)
          if (const std::uint8_t* p = at(c, r)) {
            outer += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            ++outer_n;
          }
      for (std::int64_t r = y - 22; r <= y - 10; ++r)
        for (std::int64_t c = x + 10; c <= x + 21; ++c)
          if (const std::uint8_t* p = at(c, r)) {
            yellow += p[2] > 200 && p[1] > 140 && p[1] < 220 && p[0] < 60;
            red += p[2] > 170 && p[1] < 50 && p[0] < 50;
          }

      CaptureState state;
      state.frame_count = 1;
      GameState gs;
      PixelConfig c = empty_config();
      c.slot_centers[0] = centre;
      c.sat_threshold = 1e9;  // never ready from the chroma, so `ready` shows the marker
      Locked<PixelConfig> config(c);
      ::testing::internal::CaptureStderr();
      analyse_frame_locked(state, f, gs, config, TimePoint{});
      ::testing::internal::GetCapturedStderr();
      EXPECT_DOUBLE_EQ(gs.slots[0].outer_saturation, outer / outer_n);
      EXPECT_EQ(gs.slots[0].gold_ratio >= 0.08 ? gs.slots[0].gold_ratio : 0.0,
                gold / ring >= 0.08 ? gold / ring : 0.0);
      EXPECT_EQ(state.gold_hold[0] == 3, gold / ring >= 0.08);
      EXPECT_EQ(gs.slots[0].ready, yellow >= 3 && yellow > red);
      gold_rings += gold / ring >= 0.08;
    }
  }
  EXPECT_GE(gold_rings, 8) << "the gold picture should light most rings";
}

}  // namespace
}  // namespace quillon
