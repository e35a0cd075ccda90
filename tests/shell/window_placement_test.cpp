// At the first start the main and mini windows open beside the game or on
// another monitor, never over it; saved places still win.
#include <gmock/gmock.h>
#include <climits>
#include <gtest/gtest.h>

#include "common/log.h"
#include "platform/virtual_shell.h"
#include "shell/windows.h"
#include "state/app_state.h"
#include "state/ui_settings.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Takes a position and a size, while ScreenRect holds edges: rect(1920, 0, 1920, 1080) has left
// 1920 and right 3840.
ScreenRect rect(int x, int y, int w, int h) { return ScreenRect{x, y, x + w, y + h}; }

// Right and bottom edges are exclusive, so rectangles that only touch do not overlap: two monitors
// side by side share the edge 1920 and no pixel.
bool overlaps(const ScreenRect& a, const ScreenRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Each case gives the game, the monitors, the window's outer size and the rectangles already
// taken, with the one place expected or none. Besides the exact point, every place found is
// checked against the game and the taken rectangles, so a wrong expectation that covers the game
// fails as well.
TEST(WindowPlacement, BesideTheGameOrOnAnotherMonitorNeverOverIt) {
  const ScreenRect hd = rect(0, 0, 1920, 1080);
  const ScreenRect hd_right = rect(1920, 0, 1920, 1080);
  const ScreenRect hd_left = rect(-1920, 0, 1920, 1080);
  const ScreenRect uhd = rect(0, 0, 3840, 2160);
  const Size main{1116, 733};  // 1100 x 685 and its frame
  const Size mini{240, 160};
  struct Case {
    const char* name;
    ScreenRect game;
    std::vector<ScreenRect> monitors;
    Size size;
    std::vector<ScreenRect> taken;
    std::optional<Point> expected;
  };
  // Places keep 16 pixels from the game and from the monitor's edges. Right of a game that ends at
  // 1800 is 1816; left of one that starts at 2240 is 2240 - 16 - 1116 = 1108. The other coordinate
  // follows the game's but is held inside the monitor: with the game's top at 1500 a 733 high
  // window would end at 2233, so it moves up to 2160 - 16 - 733 = 1411. The mini window beside the
  // taken main one goes to the monitor's far corner, 3840 - 16 - 240 = 3584.
  const Case cases[] = {
      {"full-screen game, a second monitor", hd, {hd, hd_right}, main, {}, Point{1936, 16}},
      {"game on the second monitor", hd_right, {hd, hd_right}, main, {}, Point{16, 16}},
      {"a monitor left of the first", hd, {hd, hd_left}, main, {}, Point{-1904, 16}},
      {"small game on a big monitor: right of it", rect(200, 300, 1600, 900), {uhd}, main, {}, Point{1816, 300}},
      {"game at the right edge: left of it", rect(2240, 100, 1600, 1200), {uhd}, main, {}, Point{1108, 100}},
      {"only room below", rect(0, 0, 3840, 1200), {uhd}, main, {}, Point{16, 1216}},
      {"game low on the monitor: aligned into it", rect(100, 1500, 1600, 600), {uhd}, main, {}, Point{1716, 1411}},
      {"no room for the main window", rect(0, 0, 1280, 720), {hd}, main, {}, std::nullopt},
      {"room for the mini window", rect(0, 0, 1280, 720), {hd}, mini, {}, Point{1296, 16}},
      {"the mini window clear of the main one too", hd, {hd, hd_right}, mini, {rect(1936, 16, 1116, 733)},
       Point{3584, 16}},
      {"game spanning both monitors", rect(1000, 0, 1840, 1080), {hd, hd_right}, mini, {}, Point{744, 16}},
      {"game off every monitor (minimised)", rect(-32000, -32000, 160, 28), {hd}, main, {}, Point{16, 16}},
      {"no monitors", hd, {}, main, {}, std::nullopt},
      {"a monitor too small for the window", rect(0, 0, 100, 100), {rect(0, 0, 800, 600)}, main, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto at = place_beside_game(c.game, c.monitors, c.size, c.taken);
    // Stops at the first case where only one side has a place, as the lines below read both
    // values.
    ASSERT_EQ(at.has_value(), c.expected.has_value()) << (at ? std::to_string(at->x) + "," + std::to_string(at->y) : "");
    if (!at) continue;
    EXPECT_EQ(at->x, c.expected->x);
    EXPECT_EQ(at->y, c.expected->y);
    const ScreenRect placed = rect(at->x, at->y, c.size.width, c.size.height);
    EXPECT_FALSE(overlaps(placed, c.game));
    for (const ScreenRect& t : c.taken) EXPECT_FALSE(overlaps(placed, t));
  }
}

// Position and frame belong to the outer rectangle, while the size is the inner one. A 1100 x 685
// window therefore needs 1116 x 733 on the monitor, and a size that is cut down gives up the frame
// as well: 1920 - 16 = 1904 and 1080 - 48 = 1032.
TEST(WindowPlacement, SavedGeometryIsBroughtOntoTheMonitorsPresent) {
  const ScreenRect hd = rect(0, 0, 1920, 1080);
  const ScreenRect hd_right = rect(1920, 0, 1920, 1080);
  const ScreenRect small_left = rect(-1280, 200, 1280, 720);
  const Size frame{16, 48};
  const int huge = INT_MAX;  // what 2^32-1 in the file becomes
  struct Case {
    const char* name;
    Point at;
    Size inner;
    std::vector<ScreenRect> monitors;
    WindowGeometry expected;
  };
  // The size is cut first and the place is then shifted just far enough to fit: at x 1500 the
  // window would end at 2616, so it moves to 1920 - 1116 = 804. On the 720 high monitor 685 + 48 =
  // 733 is too tall, which leaves an inner height of 672. With no monitors there is nothing to fit
  // to, so the place is kept, however far off, and only the side is limited.
  const Case cases[] = {
      {"on the screen: unchanged", {300, 40}, {1200, 800}, {hd}, {{300, 40}, {1200, 800}}},
      {"on the second monitor: unchanged", {2000, 100}, {1100, 685}, {hd, hd_right}, {{2000, 100}, {1100, 685}}},
      {"huge size: the monitor's, less the frame", {100, 100}, {huge, huge}, {hd}, {{0, 0}, {1904, 1032}}},
      {"huge position: pulled onto the nearest monitor", {huge, huge}, {1100, 685}, {hd, hd_right},
       {{3840 - 1116, 1080 - 733}, {1100, 685}}},
      {"far left and up", {-30000, -20000}, {1100, 685}, {hd}, {{0, 0}, {1100, 685}}},
      {"hanging off the right edge", {1500, 500}, {1100, 685}, {hd}, {{1920 - 1116, 1080 - 733}, {1100, 685}}},
      {"mostly on the second monitor: fitted there", {3000, 0}, {1100, 685}, {hd, hd_right},
       {{3840 - 1116, 0}, {1100, 685}}},
      {"a monitor unplugged: onto the nearest left", {-2500, 300}, {1100, 685}, {small_left, hd},
       {{-1280, 200}, {1100, 672}}},
      {"larger than the small monitor it lies on", {-1280, 200}, {1600, 900}, {small_left, hd},
       {{-1280, 200}, {1264, 672}}},
      {"no monitors known: only the largest side is held", {huge, 5}, {huge, 700}, {},
       {{huge, 5}, {kLargestWindowSide, 700}}},
      {"zero size", {10, 10}, {0, 0}, {hd}, {{10, 10}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowGeometry got = fit_on_monitors(c.at, c.inner, frame, c.monitors);
    EXPECT_EQ(got.at.x, c.expected.at.x);
    EXPECT_EQ(got.at.y, c.expected.at.y);
    EXPECT_EQ(got.inner.width, c.expected.inner.width);
    EXPECT_EQ(got.inner.height, c.expected.inner.height);
  }
}

// A screen with the game at `game` (or no game) and these monitors.
class StillScreen : public ScreenAccess {
 public:
  std::optional<ScreenRect> game;
  std::vector<ScreenRect> monitors;
  // Counts connections, so a test can tell how often the screen was asked.
  int connects = 0;

  Result<std::unique_ptr<ScreenConnection>> connect() override {
    ++connects;
    return std::unique_ptr<ScreenConnection>(std::make_unique<Connection>(*this));
  }

 private:
  // Reads the game and the monitors from the StillScreen at each call instead of copying them, so
  // the StillScreen must outlive its connections.
  class Connection : public ScreenConnection {
   public:
    explicit Connection(StillScreen& s) : s_(s) {}
    std::optional<WindowHandle> find_window(const std::string& title) override {
      if (s_.game && title == "Fellowship") return WindowHandle{7};
      return std::nullopt;
    }
    // Valid only while `game` is set, which holds for a caller that got its handle from
    // find_window: without a game no handle is given out.
    Result<ScreenRect> window_rect(WindowHandle) override { return *s_.game; }
    const std::vector<ScreenRect>& monitors() override { return s_.monitors; }
    Result<std::unique_ptr<DesktopDuplication>> duplicate_monitor(std::size_t) override {
      return make_error("not here");
    }
    Result<void> grab(const ScreenRect&, std::vector<std::uint8_t>&) override { return make_error("not here"); }

   private:
    StillScreen& s_;
  };
};

// A start with an empty data folder, two full-HD monitors side by side and no game. A test sets
// the game and writes the settings file before it calls configure(), because both are read there.
struct FirstStart : ::testing::Test {
  quillon::testing::TempDir dir;
  AppState st;
  VirtualWebShell shell;
  StillScreen screen;
  std::string err;

  FirstStart() {
    st.data_dir = dir.str();
    st.shell = &shell;
    st.screen = &screen;
    // With this frame the main window of 1100 x 685 measures 1116 x 725 outside, the numbers used
    // in the mini window's expected places.
    shell.set_frame({16, 40});
    (void)shell.create_window(main_window_spec());
    screen.monitors = {rect(0, 0, 1920, 1080), rect(1920, 0, 1920, 1080)};
  }
  void configure() {
    ::testing::internal::CaptureStderr();
    configure_windows(st, read_ui_settings(dir.str()));
    err = ::testing::internal::GetCapturedStderr();
  }
  // A window that does not exist reads as a default-made one, so a wrong label shows up as a wrong
  // position and does not end the test run.
  Point at(const char* label) { return shell.window(label).value_or(VirtualWindow{}).position; }
};

TEST_F(FirstStart, BothWindowsOpenOnTheMonitorWithoutTheGame) {
  screen.game = rect(0, 0, 1920, 1080);
  configure();
  EXPECT_EQ(at("main").x, 1936);
  EXPECT_EQ(at("main").y, 16);
  // The mini window keeps its corner of the main window, clear of the game with it.
  EXPECT_EQ(at("mini").x, 1936 + 1116 - 260);
  EXPECT_EQ(at("mini").y, 16 + 725 - 200);
  EXPECT_THAT(err, Not(HasSubstr("[window]")));
}

TEST_F(FirstStart, WithoutTheGameTheDefaultsHoldAndOneLineSaysSo) {
  configure();
  EXPECT_EQ(at("main").x, 100);
  EXPECT_EQ(at("main").y, 100);
  EXPECT_EQ(at("mini").x, 100 + 1116 - 260);
  EXPECT_THAT(err, HasSubstr("[window] game window not found; the windows open at their default places\n"));
  // The first and the last match are the same one, so the line was written exactly once, not once
  // for each window.
  EXPECT_EQ(err.find("[window]"), err.rfind("[window]"));
}

TEST_F(FirstStart, NoRoomForTheMainWindowLeavesItAtItsDefaultAndMovesTheMiniOne) {
  screen.monitors = {rect(0, 0, 1920, 1080)};
  screen.game = rect(0, 0, 1280, 720);
  configure();
  EXPECT_EQ(at("main").x, 100);
  EXPECT_EQ(at("main").y, 100);
  EXPECT_THAT(err, HasSubstr("[window] no room beside the game for the main window; it opens at (100,100)\n"));
  // Its corner of the main window lies over the game; beside the game there is room for it alone.
  const Point mini = at("mini");
  // The usual corner would be (956,625), inside the 1280 x 720 game. Only the rule is checked
  // here, not the exact point.
  EXPECT_FALSE(overlaps(rect(mini.x, mini.y, 240, 160), *screen.game));
  EXPECT_GE(mini.x, 1280);
}

TEST_F(FirstStart, SavedPlacesStillWin) {
  screen.game = rect(0, 0, 1920, 1080);
  dir.write("ui_settings.json", R"({"main_x": 40, "main_y": 50, "mini_x": 60, "mini_y": 70})");
  configure();
  EXPECT_EQ(at("main").x, 40);
  EXPECT_EQ(at("main").y, 50);
  EXPECT_EQ(at("mini").x, 60);
  EXPECT_EQ(at("mini").y, 70);
  // With all four coordinates saved, the screen is still asked once, because saved places are
  // checked against the monitors.
  EXPECT_EQ(screen.connects, 1);  // the monitors only: nothing to place beside the game
}

// 2^32-1 in the file: both windows open whole on a monitor present, not as a
// black window the size of the toolkit's limit over the desktop.
TEST_F(FirstStart, AbsurdSavedGeometryIsHeldToTheMonitors) {
  dir.write("ui_settings.json", R"({"main_x": 2147483647, "main_y": -20000, "main_w": 4294967295,
    "main_h": 4294967295, "mini_x": -2147483648, "mini_y": 2147483647, "mini_w": 4294967295, "mini_h": 90})");
  configure();
  const VirtualWindow main = shell.window("main").value();
  ASSERT_TRUE(main.size_request);
  // The full width less the frame. The height gives up 48, although this shell's own frame is 40
  // high.
  EXPECT_EQ(main.size_request->width, 1920 - 16);
  EXPECT_EQ(main.size_request->height, 1080 - 48);
  // The far right position picks the second monitor. The window fills its whole width, so the only
  // x that fits is that monitor's left edge, 3840 - 1920.
  EXPECT_EQ(main.position.x, 1920);
  EXPECT_EQ(main.position.y, 0);
  const VirtualWindow mini = shell.window("mini").value();
  // The mini window gives up nothing for a frame: it may take all 1920, and its bottom edge lies
  // on the monitor's at 990 + 90.
  EXPECT_EQ(mini.size.width, 1920);
  EXPECT_EQ(mini.size.height, 90);
  EXPECT_EQ(mini.position.x, 0);
  EXPECT_EQ(mini.position.y, 1080 - 90);
}

TEST_F(FirstStart, ASavedMainWindowOverTheGameKeepsItsPlaceButTheMiniOneMovesOff) {
  screen.game = rect(0, 0, 1920, 1080);
  dir.write("ui_settings.json", R"({"main_x": 40, "main_y": 50})");
  configure();
  EXPECT_EQ(at("main").x, 40);
  EXPECT_EQ(at("main").y, 50);
  // Its corner of the main window would be 40 + 1116 - 260 = 896 and 50 + 725 - 200 = 575, which
  // is over the game, so it gets a place of its own on the other monitor.
  EXPECT_EQ(at("mini").x, 1936);
  EXPECT_EQ(at("mini").y, 16);
}

TEST_F(FirstStart, AnInvalidSettingsFileCountsAsNothingSaved) {
  screen.game = rect(0, 0, 1920, 1080);
  // Cut short: no key of it can be read.
  dir.write("ui_settings.json", R"({"main_x": 40, "main_y": 50, "main_w": )");
  configure();
  // The file starts with main_x 40, so 1936 shows that the readable beginning of a broken file is
  // not used.
  EXPECT_EQ(at("main").x, 1936);
}

}  // namespace
}  // namespace quillon
