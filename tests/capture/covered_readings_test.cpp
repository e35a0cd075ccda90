/*
 * Checks which calibrated parts of the game picture count as hidden under this program's own
 * windows, and how readings of hidden parts are held. The plain tests pass configurations and
 * states straight to the functions. The fixture tests script a FakeDesktop, run GameWatch one step
 * at a time and read the result back from the shared view, while LiveFocusProbe is asked without a
 * step. Calibrated regions are relative to the game window and our windows are in screen
 * coordinates, so the window's corner is added to get the expected overlaps.
 */
#include "capture/covered_readings.h"

#include <gtest/gtest.h>

#include "capture/fake_screen.h"
#include "capture/game_watch.h"

namespace quillon {
namespace {

using testing::FakeDesktop;
using testing::FakeScreenAccess;

ProbeConfig config() {
  ProbeConfig c;
  c.slot_centers[0] = {100, 400};
  c.slot_centers[15] = {500, 400};
  c.hp_bar = {50, 50, 200, 8};
  c.enemy_hp_bar = {600, 20, 200, 8};
  return c;
}

// With the corner at (1000, 100), the HP bar spans x 1050 to 1250 and y 150 to 158 on screen, and
// slot 15 is centred on (1500, 500). Its ring therefore ends at (1530, 530), which is why a window
// starting at (1531, 531) covers nothing.
TEST(CoveredElements, OnlyThePartsUnderOurWindowsCount) {
  const ScreenRect game{1000, 100, 1900, 700};  // the window's corner is at (1000, 100)
  struct Case {
    const char* name;
    std::vector<ScreenRect> own;
    ElementSet covered;
  } cases[] = {
      {"no window of ours", {}, 0},
      {"beside the game", {{0, 0, 900, 600}}, 0},
      {"over the HP bar", {{1100, 140, 1200, 170}}, element_bit(ReadElement::HpBar)},
      // The gold ring band of slot 15 reaches 30 pixels from its centre.
      {"over the edge of slot 15's ring", {{1525, 520, 1600, 560}}, element_bit(ReadElement::ActionBar)},
      {"just past the ring", {{1531, 531, 1600, 560}}, 0},
      {"two windows, two parts",
       {{1100, 140, 1200, 170}, {1700, 110, 1750, 125}},
       static_cast<ElementSet>(element_bit(ReadElement::HpBar) | element_bit(ReadElement::EnemyHpBar))},
      // Regions that are not calibrated are not read, so not covered.
      {"over where the cast bar would be", {{1000, 100, 1040, 130}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(covered_elements(config(), game, c.own), c.covered);
  }
}

TEST(CoveredElements, CoveredPartsKeepTheirReadingsTheRestMoves) {
  GameState before;
  before.player_health_pct = 80;
  before.target_health_pct = 55;
  before.slots[3].ready = true;
  before.focus = 40;
  GameState after;  // what our own pixels would read: all zero
  after.focus = 60;
  // The held values are written into the second argument, so the checks below look at the new
  // state, not the old one.
  hold_covered_readings(before, after, element_bit(ReadElement::HpBar) | element_bit(ReadElement::ActionBar));
  EXPECT_EQ(after.player_health_pct, 80);
  EXPECT_TRUE(after.slots[3].ready);
  EXPECT_EQ(after.target_health_pct, 0);  // not covered: the new reading stands
  EXPECT_EQ(after.focus, 60);
}

// The members are declared in order of dependence: the access refers to the desktop and the watch
// is built from the access.
struct Watch : ::testing::Test {
  FakeDesktop d;
  FakeScreenAccess access{d};
  std::shared_ptr<Locked<PixelConfig>> calibration = std::make_shared<Locked<PixelConfig>>();
  std::shared_ptr<Locked<GameWindowView>> view = std::make_shared<Locked<GameWindowView>>();
  std::shared_ptr<InputSwitch> input = std::make_shared<InputSwitch>();
  GameWatch watch{access, calibration, view, input};

  Watch() {
    d.monitors = {{0, 0, 1920, 1080}};
    PixelConfig c;
    c.hp_bar = {50, 50, 200, 8};
    *calibration->lock() = c;
  }
  GameWindowView seen() {
    watch.step();
    return *view->lock();
  }
};

TEST_F(Watch, FollowsTheGameWindowItsFocusAndOurWindowsOverIt) {
  using P = GameWindowView::Presence;
  EXPECT_EQ(seen().presence, P::Missing);

  d.titles["Fellowship"] = 9;
  d.rects[9] = {100, 100, 1100, 900};
  EXPECT_EQ(seen().presence, P::Unfocused);
  // The fake reports key focus only when this handle equals the one registered for the title.
  d.focused = 9;
  GameWindowView v = seen();
  EXPECT_EQ(v.presence, P::Focused);
  EXPECT_EQ(v.window, 9u);
  EXPECT_EQ(v.covered, 0);

  d.own_above = {{150, 140, 400, 200}};  // over the HP bar at (150, 150)
  EXPECT_EQ(seen().covered, element_bit(ReadElement::HpBar));

  // The game is closed.
  d.titles.clear();
  // With the rectangle gone as well, a handle remembered from an earlier step fails too, not just
  // a new search by title.
  d.rects.clear();
  EXPECT_EQ(seen().presence, P::Missing);
}

TEST_F(Watch, LooksMoreOftenWhileTheRotationRuns) {
  EXPECT_EQ(watch.step(), kWatchIdle);
  input->store(true);
  EXPECT_EQ(watch.step(), kWatchRunning);
  // The fake reads this error only in connect(), so the refusal is tried on a new watch. The input
  // switch is still on, so the retry result takes precedence over the running one.
  d.connect_error = "no display";
  FakeScreenAccess refused{d};
  GameWatch fresh{refused, calibration, view, input};
  EXPECT_EQ(fresh.step(), kWatchRetry);
  EXPECT_EQ(view->lock()->presence, GameWindowView::Presence::Missing);
}

// No watch step runs here, so the changing answers cannot come from a view that the watch
// refreshed.
TEST_F(Watch, TheProbeAsksAtTheMomentItIsAsked) {
  auto shared = std::make_shared<FakeScreenAccess>(d);
  LiveFocusProbe probe(shared, view);
  EXPECT_EQ(probe.presence_now(), GameWindowView::Presence::Missing);
  d.titles["Fellowship"] = 9;
  d.rects[9] = {100, 100, 1100, 900};
  EXPECT_EQ(probe.presence_now(), GameWindowView::Presence::Unfocused);
  d.focused = 9;
  EXPECT_EQ(probe.presence_now(), GameWindowView::Presence::Focused);
}

}  // namespace
}  // namespace quillon
