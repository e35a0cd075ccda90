#include "capture/capture_thread.h"

#include <gtest/gtest.h>

#include <deque>

#include "fake_screen.h"
#include "painter.h"
#include "capture/screenshot.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using testing::AcquireStatus;
using testing::FakeDesktop;
using testing::FakeScreenAccess;

TEST(CropRule, Cases) {
  struct Case {
    const char* name;
    ScreenRect window;
    std::int32_t ox, oy;
    CropRect expected;
  };
  const std::vector<Case> cases = {
      {"inside", {100, 50, 900, 650}, 0, 0, {100, 50, 800, 600}},
      {"second monitor origin", {2020, 60, 2420, 360}, 1920, 0, {100, 60, 400, 300}},
      {"larger than the monitor", {-10, -10, 3000, 2000}, 0, 0, {0, 0, 1920, 1080}},
      {"past the right and bottom edges", {1800, 1000, 2100, 1200}, 0, 0, {1800, 1000, 120, 80}},
      {"past the left and top edges", {-100, -50, 300, 250}, 0, 0, {0, 0, 400, 300}},
      {"left edge at the right edge", {1920, 0, 2000, 100}, 0, 0, {1920, 0, 0, 100}},
      {"left edge beyond the right edge", {2500, 0, 2600, 100}, 0, 0, {2500, 0, 0, 100}},
      {"top edge at the bottom edge", {0, 1080, 100, 1200}, 0, 0, {0, 1080, 100, 0}},
      {"empty window", {10, 10, 10, 10}, 0, 0, {10, 10, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crop_window(c.window, c.ox, c.oy, 1920, 1080), c.expected);
  }
}

TEST(MonitorChoice, EdgesAreInclusiveAndTheFirstMatchWins) {
  const std::vector<ScreenRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
  EXPECT_EQ(monitor_containing(monitors, {1920, 500}), 0u);  // on the shared edge: the first
  EXPECT_EQ(monitor_containing(monitors, {1921, 1080}), 1u);
  EXPECT_EQ(monitor_containing(monitors, {0, 0}), 0u);
  EXPECT_FALSE(monitor_containing(monitors, {3841, 10}).has_value());
  EXPECT_FALSE(monitor_containing(monitors, {10, -1}).has_value());
  EXPECT_EQ(window_centre({-5, -5, 0, 0}).x, -2);  // rounds toward zero
}

TEST(GameWindow, TitlesAreTriedInOrder) {
  FakeDesktop d;
  FakeScreenAccess access(d);
  auto conn = access.connect().value();
  EXPECT_FALSE(find_game_window(*conn).has_value());
  d.titles = {{"Fellowship", 1}, {"fellowship", 2}};
  EXPECT_EQ(find_game_window(*conn), 1u);
  d.titles["Fellowship  "] = 3;
  EXPECT_EQ(find_game_window(*conn), 3u);
  d.titles["fellowship  "] = 4;
  EXPECT_EQ(find_game_window(*conn), 4u);
}

class FixedClock final : public Clock {
 public:
  TimePoint now() const override { return t; }
  TimePoint t = TimePoint{} + std::chrono::seconds(7);
};

class Worker : public ::testing::Test {
 protected:
  Worker() {
    PixelConfig c;
    c.slot_centers = {};
    c.slot_centers[0] = {100, 100};
    c.resource_bar = c.cast_bar = Region{};
    c.hp_bar = Region{0, 10, 200, 4};
    *calibration->lock() = c;
    // Monitor 2 (origin 1000, 0) shows a 300 x 200 window at (1100, 50).
    d.monitors = {{0, 0, 1000, 800}, {1000, 0, 1640, 480}};
    d.picture_width = 640;
    d.picture_height = 480;
    d.picture.assign(640 * 480 * 4, 0);
    // Blue health to column 150 of the window's row 10.
    for (int x = 100; x <= 250; ++x)
      for (int y = 60; y < 64; ++y) d.picture[(y * 640 + x) * 4] = 255;
  }
  void show_window() {
    d.titles["Fellowship"] = 9;
    d.rects[9] = {1100, 50, 1400, 250};
  }
  milliseconds step() {
    ::testing::internal::CaptureStderr();
    milliseconds m = worker.step();
    log = ::testing::internal::GetCapturedStderr();
    return m;
  }

  FakeDesktop d;
  FakeScreenAccess access{d};
  FixedClock clock;
  std::shared_ptr<Locked<PixelConfig>> calibration = std::make_shared<Locked<PixelConfig>>();
  std::shared_ptr<RwLocked<GameState>> game_state = std::make_shared<RwLocked<GameState>>();
  CaptureWorker worker{access, calibration, game_state, clock, CaptureOptions{}};
  std::string log;
};

TEST_F(Worker, RetriesEveryTwoSecondsUntilTheGameRuns) {
  EXPECT_EQ(step(), milliseconds(2000));
  EXPECT_EQ(log,
            "[capture] Initializing DXGI Desktop Duplication\n"
            "[capture] Init failed: Game window not found. Is Fellowship running? \u2014 retrying in 2s\n");
  EXPECT_EQ(worker.phase(), CaptureWorker::Phase::Starting);

  show_window();
  d.duplicate_error = "busy";
  EXPECT_EQ(step(), milliseconds(2000));
  EXPECT_NE(log.find("[capture] Init failed: DuplicateOutput: busy \u2014 retrying in 2s"), std::string::npos);

  d.duplicate_error.clear();
  EXPECT_EQ(step(), milliseconds(0));
  EXPECT_EQ(log,
            "[capture] Initializing DXGI Desktop Duplication\n"
            "[capture] Game window found\n"
            "[capture] DXGI capture ready\n"
            "[capture] Starting DXGI capture loop\n"
            "[capture] Loop started\n");
  EXPECT_EQ(worker.phase(), CaptureWorker::Phase::Running);
  EXPECT_EQ(d.connects, 3);
}

TEST_F(Worker, WindowCentreOutsideEveryMonitor) {
  d.titles["Fellowship"] = 9;
  d.rects[9] = {5000, 5000, 5100, 5100};
  step();
  EXPECT_NE(log.find("Init failed: No monitor found for game window"), std::string::npos);
}

TEST_F(Worker, AnalysesCroppedFramesAndIdlesWithoutThem) {
  show_window();
  step();
  // The first looks need no change: enough of them for the debounce to settle.
  for (int i = 0; i < kSettleFrames + 1; ++i) EXPECT_EQ(step(), milliseconds(0));
  EXPECT_EQ(worker.analysis().frame_count, 3u);
  EXPECT_EQ(game_state->read()->player_health_pct, 75);  // column 150 of 200
  EXPECT_EQ(d.releases, 1);  // one picture; the settling looks analyse it again
  EXPECT_EQ(step(), milliseconds(2));  // no change on the screen
  EXPECT_EQ(worker.analysis().frame_count, 3u);

  // The window moves 50 pixels left: the crop follows.
  d.rects[9] = {1050, 50, 1350, 250};
  d.script = {AcquireStatus::Frame};
  EXPECT_EQ(step(), milliseconds(0));
  EXPECT_EQ(worker.analysis().frame_count, 4u);
  EXPECT_EQ(game_state->read()->player_health_pct, 99);  // blue now past the bar end

  // Gone: nothing is taken, readings stay.
  d.rects.clear();
  d.script = {AcquireStatus::Frame};
  EXPECT_EQ(step(), milliseconds(2));
  EXPECT_EQ(worker.analysis().frame_count, 4u);
  EXPECT_EQ(d.releases, 2);
  EXPECT_EQ(game_state->read()->player_health_pct, 99);
}

TEST_F(Worker, ThePictureIsCurrentOnlyWhileTheWindowIsSeenAndCoveredPartsKeepTheirReadings) {
  CaptureOptions options;
  options.picture_clock = std::make_shared<PictureClock>();
  options.game_window = std::make_shared<Locked<GameWindowView>>();
  CaptureWorker watched{access, calibration, game_state, clock, options};
  const auto run = [&] {
    ::testing::internal::CaptureStderr();
    const milliseconds m = watched.step();
    ::testing::internal::GetCapturedStderr();
    return m;
  };
  show_window();
  run();
  for (int i = 0; i < kSettleFrames + 1; ++i) run();
  EXPECT_EQ(options.picture_clock->last(), clock.t);
  EXPECT_EQ(game_state->read()->player_health_pct, 75);

  // A still screen: each look without change still confirms the picture.
  clock.t += milliseconds(300);
  EXPECT_EQ(run(), milliseconds(2));
  EXPECT_EQ(options.picture_clock->last(), clock.t);

  // One of our windows over the HP bar paints it black: the reading stays.
  options.game_window->lock()->covered = element_bit(ReadElement::HpBar);
  std::fill(d.picture.begin(), d.picture.end(), std::uint8_t{0});
  d.script = {AcquireStatus::Frame};
  run();
  EXPECT_EQ(game_state->read()->player_health_pct, 75);
  options.game_window->lock()->covered = 0;
  d.script = {AcquireStatus::Frame, AcquireStatus::Frame, AcquireStatus::Frame, AcquireStatus::Frame};
  for (int i = 0; i < 4; ++i) run();
  EXPECT_LT(game_state->read()->player_health_pct, 75);

  // The game is closed: looks that find no window confirm nothing, and the
  // still waits after them do not either.
  d.rects.clear();
  const TimePoint last = *options.picture_clock->last();
  clock.t += milliseconds(300);
  d.script = {AcquireStatus::Frame};
  run();
  clock.t += milliseconds(300);
  run();
  EXPECT_EQ(options.picture_clock->last(), last);
}

bool holds(const std::vector<ScreenRect>& rects, std::int32_t x, std::int32_t y) {
  for (const ScreenRect& r : rects) {
    if (r.left <= x && x < r.right && r.top <= y && y < r.bottom) return true;
  }
  return false;
}

TEST_F(Worker, TakesOnlyTheCalibratedPartsOfTheWindow) {
  show_window();
  step();
  step();
  // Window (1100, 50) on monitor 2 (origin 1000, 0): window pixel (x, y) is monitor pixel (x + 100, y + 50).
  ASSERT_FALSE(d.regions.empty());
  EXPECT_TRUE(holds(d.regions, 100 + 100, 100 + 50));   // slot 0's centre
  EXPECT_TRUE(holds(d.regions, 100 + 199, 10 + 50));    // the health bar's last column
  EXPECT_FALSE(holds(d.regions, 100 + 250, 50 + 180));  // nothing read there
  for (const ScreenRect& r : d.regions) {
    EXPECT_TRUE(r.left >= 100 && r.top >= 50 && r.right <= 400 && r.bottom <= 250);  // inside the window
  }

  // A new calibration, a new read set on the next pass.
  calibration->lock()->hp_bar = Region{0, 180, 300, 4};
  step();
  EXPECT_TRUE(holds(d.regions, 100 + 250, 50 + 180));
  EXPECT_FALSE(holds(d.regions, 100 + 199, 10 + 50));
}

// One change, then a still screen: the debounce still gets its three agreeing
// frames, from two more looks at the 16 ms pace; after that the screen is
// looked at only once a period.
TEST_F(Worker, AStillScreenAfterOneChangeSettles) {
  show_window();
  step();
  while (step() == milliseconds(0)) {
  }  // the first looks: slot 0 dark
  const std::uint64_t first = worker.analysis().frame_count;
  // Slot 0 at window (100, 100) = monitor (200, 150) lights up: one change.
  for (int y = 130; y < 170; ++y)
    for (int x = 180; x < 220; ++x) d.picture[(y * 640 + x) * 4 + 2] = 200;
  d.script = {AcquireStatus::Frame};
  EXPECT_EQ(step(), milliseconds(0));
  EXPECT_FALSE(game_state->read()->slots[0].ready);
  const int takes = d.takes;
  EXPECT_EQ(step(), milliseconds(0));  // nothing changed, looked at all the same
  EXPECT_FALSE(game_state->read()->slots[0].ready);
  EXPECT_EQ(step(), milliseconds(0));
  EXPECT_TRUE(game_state->read()->slots[0].ready);
  // An unchanged screen is not taken again: the frame held shows it.
  EXPECT_EQ(d.takes, takes);
  EXPECT_NE(log.find("[PXL] slot=0 ready"), std::string::npos);
  const std::uint64_t frames = worker.analysis().frame_count;
  EXPECT_EQ(frames, first + 3);
  EXPECT_EQ(step(), milliseconds(2));
  EXPECT_EQ(step(), milliseconds(2));

  clock.t += kPeriodicFrame - milliseconds(1);
  EXPECT_EQ(step(), milliseconds(2));
  clock.t += milliseconds(1);
  EXPECT_EQ(step(), milliseconds(0));  // the periodic look
  EXPECT_EQ(worker.analysis().frame_count, frames + 1);
  EXPECT_EQ(step(), milliseconds(2));
}

// The periodic look keeps the 16 ms pace and settling waits a little longer, so
// a game's next frame comes first; in between, a still screen is waited on
// longer, but never past the periodic look.
TEST_F(Worker, AStillScreenIsWaitedOnLongerWithoutMissingALook) {
  show_window();
  step();
  EXPECT_EQ(step(), milliseconds(0));
  EXPECT_EQ(d.last_wait, kFrameWait);  // the first look takes a picture
  while (step() == milliseconds(0)) {
    EXPECT_EQ(d.last_wait, kSettleWait);  // then the frame held settles
  }
  EXPECT_EQ(d.last_wait, kIdleWait);
  const std::uint64_t frames = worker.analysis().frame_count;

  d.script = {AcquireStatus::Frame};  // a change ends the long wait
  EXPECT_EQ(step(), milliseconds(0));
  EXPECT_EQ(worker.analysis().frame_count, frames + 1);
  for (int i = 0; i < kSettleFrames; ++i) {
    EXPECT_EQ(step(), milliseconds(0));
    EXPECT_EQ(d.last_wait, kSettleWait);
  }
  EXPECT_EQ(step(), milliseconds(2));
  EXPECT_EQ(d.last_wait, kIdleWait);

  clock.t += kPeriodicFrame - milliseconds(40);
  EXPECT_EQ(step(), milliseconds(2));
  EXPECT_EQ(d.last_wait, milliseconds(40));
  clock.t += kPeriodicFrame - milliseconds(5);
  EXPECT_EQ(step(), milliseconds(0));  // overdue: looked at now
  EXPECT_EQ(d.last_wait, kFrameWait);
  EXPECT_EQ(worker.analysis().frame_count, frames + 1 + kSettleFrames + 1);
}

TEST_F(Worker, RecreatesTheDuplicationAfterLostAccess) {
  show_window();
  step();
  d.script = {AcquireStatus::AccessLost};
  EXPECT_EQ(step(), milliseconds(200));
  EXPECT_EQ(log, "[capture] Access lost, recreating...\n");
  EXPECT_EQ(worker.phase(), CaptureWorker::Phase::Recreating);

  d.duplicate_error = "mode change";
  EXPECT_EQ(step(), milliseconds(1000));
  EXPECT_EQ(log, "[capture] Recreation failed: DuplicateOutput: mode change, retrying in 1s\n");
  d.duplicate_error.clear();
  EXPECT_EQ(step(), milliseconds(0));
  EXPECT_EQ(log, "[capture] Duplication recreated\n");
  EXPECT_EQ(worker.phase(), CaptureWorker::Phase::Running);
  EXPECT_EQ(d.connects, 1);  // the device stays

  d.script = {AcquireStatus::Failed};
  EXPECT_EQ(step(), milliseconds(500));
  EXPECT_EQ(log, "[capture] Error: AcquireNextFrame: device removed, retrying in 500ms\n");
  EXPECT_EQ(worker.phase(), CaptureWorker::Phase::Running);
}

// Only the lost-access outcome recreates; the words of another failure never do.
TEST_F(Worker, AFailureThatMentionsLostAccessIsStillAPlainError) {
  show_window();
  step();
  d.failure_text = "driver said ACCESS_LOST";
  d.script = {AcquireStatus::Failed};
  EXPECT_EQ(step(), milliseconds(500));
  EXPECT_EQ(log, "[capture] Error: AcquireNextFrame: driver said ACCESS_LOST, retrying in 500ms\n");
  EXPECT_EQ(worker.phase(), CaptureWorker::Phase::Running);
  EXPECT_EQ(d.duplications, 1);
}

TEST_F(Worker, RecoveryFindsAGameRestartedWhileAccessWasLost) {
  show_window();
  step();
  d.script = {AcquireStatus::AccessLost};
  step();
  ASSERT_EQ(worker.phase(), CaptureWorker::Phase::Recreating);
  // The game restarts meanwhile: same title, new window, elsewhere.
  d.rects.clear();
  d.titles["Fellowship"] = 12;
  d.rects[12] = {1050, 50, 1350, 250};
  EXPECT_EQ(step(), milliseconds(0));
  EXPECT_EQ(log, "[capture] Duplication recreated\n");
  d.script = {AcquireStatus::Frame};
  step();
  EXPECT_EQ(worker.analysis().frame_count, 1u);
  EXPECT_EQ(game_state->read()->player_health_pct, 99);  // read from the new window's place
}

TEST_F(Worker, ALostDisplayGoesBackToStartingUntilAServerAnswers) {
  show_window();
  step();
  ASSERT_EQ(worker.phase(), CaptureWorker::Phase::Running);

  struct Case {
    const char* name;
    std::deque<AcquireStatus> script;
  };
  // Lost while waiting for a frame, and lost while recreating after lost access.
  for (const Case& c : {Case{"running", {}}, Case{"recreating", {AcquireStatus::AccessLost}}}) {
    SCOPED_TRACE(c.name);
    d.script = c.script;
    if (!c.script.empty()) step();
    ++d.server;
    d.connect_error = "cannot open X display :7";
    EXPECT_EQ(step(), milliseconds(2000));
    EXPECT_EQ(log, "[capture] Display lost, retrying in 2s\n");
    EXPECT_EQ(worker.phase(), CaptureWorker::Phase::Starting);
    EXPECT_EQ(step(), milliseconds(2000));
    EXPECT_NE(log.find("Init failed: cannot open X display :7"), std::string::npos);

    d.connect_error.clear();
    const int connects = d.connects;
    EXPECT_EQ(step(), milliseconds(0));
    EXPECT_EQ(worker.phase(), CaptureWorker::Phase::Running);
    EXPECT_EQ(d.connects, connects + 1);
    d.script = {AcquireStatus::Frame};
    const std::uint64_t frames = worker.analysis().frame_count;
    step();
    EXPECT_EQ(worker.analysis().frame_count, frames + 1);
  }
}

TEST_F(Worker, AfterFrameHookSeesCommits) {
  std::uint16_t seen = 0;
  CaptureOptions options;
  options.after_frame = [&](GameState&, const FrameOutcome& o, TimePoint) { seen |= o.became_ready; };
  CaptureWorker w(access, calibration, game_state, clock, options);
  show_window();
  // Slot 0 at window (100, 100) = monitor (200, 150): make it colourful.
  for (int y = 130; y < 170; ++y)
    for (int x = 180; x < 220; ++x) d.picture[(y * 640 + x) * 4 + 2] = 200;
  ::testing::internal::CaptureStderr();
  w.step();
  d.script = {AcquireStatus::Frame, AcquireStatus::Frame, AcquireStatus::Frame};
  for (int i = 0; i < 3; ++i) w.step();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace quillon
