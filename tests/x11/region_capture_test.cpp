// Taking only the read regions gives the same readings as taking the whole
// window: the stand-in plays a scripted scenario under a private Xvfb and is
// frozen at each step, so both ways see the same picture.
// gtest goes first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "capture/capture_thread.h"
#include "capture/read_regions.h"
#include "capture/screenshot.h"
#include "platform/x11/x11_screen.h"
#include "support/readings.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// Keys "1" and "2", the two the test presses, belong to slots 0 and 1. Slot 0 is the only one with
// a cast time, so the casting reading depends on key "1" getting through. The events repeat at
// seven different periods, from 500 to 1300 ms, so the steps meet changing mixtures of values.
constexpr const char* kScenario = R"({
  "player": {"hp": 80, "resource": 40, "resource_regen_per_s": 9},
  "enemy": {"max_hp": 4000, "hp": 4000},
  "party": [90, 60, 30],
  "slots": [
    {"slot": 0, "ability": "a0", "key": "1", "cooldown_ms": 900, "damage": 300, "cast_ms": 350},
    {"slot": 1, "ability": "a1", "key": "2", "cooldown_ms": 1300, "damage": 200, "procs": ["p1"], "marker": true},
    {"slot": 2, "ability": "a2", "key": "3", "start_cooldown_ms": 700},
    {"slot": 5, "ability": "a5", "key": "4", "start_cooldown_ms": 1500, "marker": true},
    {"slot": 9, "ability": "a9", "key": "5", "start_cooldown_ms": 2500},
    {"slot": 15, "ability": "a15", "key": "6", "start_cooldown_ms": 400}
  ],
  "procs": [{"id": "p1", "ring_slot": 5, "buff_icon": true, "duration_ms": 1500},
            {"id": "p2", "ring_slot": 9, "buff_icon": true, "duration_ms": 900}],
  "events": [
    {"at_ms": 300, "every_ms": 500, "type": "damage", "amount": 7},
    {"at_ms": 900, "every_ms": 1300, "type": "heal", "amount": 15},
    {"at_ms": 600, "every_ms": 800, "type": "party_hp", "member": 1, "hp": 45},
    {"at_ms": 1000, "every_ms": 900, "type": "party_hp", "member": 2, "hp": 80},
    {"at_ms": 500, "every_ms": 1100, "type": "proc", "proc": "p2"},
    {"at_ms": 800, "every_ms": 700, "type": "resource", "value": 20},
    {"at_ms": 1200, "every_ms": 1000, "type": "marker", "slot": 2, "on": true}
  ]
})";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Sim {
 public:
  explicit Sim(std::vector<std::string> args) {
    pid_ = fork();
    if (pid_ == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv failed. _exit ends the child without running the exit handlers and
      // stream flushes inherited from the test process; the test then finds no game window.
      _exit(127);
    }
  }
  ~Sim() {
    // A stopped process does not act on SIGTERM until it continues, so SIGCONT goes first. A
    // failed assertion in the middle of a step can leave the child stopped, and waitpid would then
    // wait forever.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Failure at any stage is told by an empty duplication, though the screen or the window may
// already be set. The caller tests only that field and tries again with a new session.
CaptureSession open_session(ScreenAccess& access) {
  CaptureSession s;
  auto conn = access.connect();
  if (!conn.ok()) return s;
  s.screen = std::move(conn).value();
  auto found = find_game_window(*s.screen);
  if (!found) return s;
  s.window = *found;
  auto dup = open_duplication(*s.screen, s.window);
  if (dup.ok()) {
    s.set_duplication(std::move(dup).value());
  }
  return s;
}

TEST(RegionCapture, ReadingsEqualWholeWindowCaptureFrameForFrame) {
  testing::Xvfb xvfb("1600x900x24");
  ASSERT_TRUE(xvfb.ok());
  testing::TempDir dir;
  dir.write("scenario.json", kScenario);
  Sim sim({GAME_SIM_BIN, "--scenario", dir.file("scenario.json"), "--log", dir.file("sim.log"), "--duration-ms",
           "60000", "--redraw-ms", "16"});
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);

  auto parsed = parse_calibration(read_file(std::string(GAME_SIM_DIR) + "/calibration.json"));
  ASSERT_TRUE(parsed.has_value());
  PixelConfig cal = *parsed;
  cal.buff_tracked = {"1", "2"};
  Locked<PixelConfig> config(cal);

  X11ScreenAccess access;
  CaptureSession regions, whole;
  // The simulator needs time to put up its window, so opening is tried up to 200 times, 20 ms
  // apart, about 4 s of waiting. A session that has opened is kept while the other is retried.
  for (int i = 0; i < 200 && !(regions.duplication && whole.duplication); ++i) {
    std::this_thread::sleep_for(20ms);
    if (!regions.duplication) regions = open_session(access);
    if (!whole.duplication) whole = open_session(access);
  }
  ASSERT_TRUE(regions.duplication && whole.duplication);
  const std::vector<ScreenRect> read_set = read_regions(probe_config(cal), 1600, 900);
  const std::vector<ScreenRect> areas = read_areas(probe_config(cal), 1600, 900);
  // This is the only difference between the two sessions. The areas are computed for 1600x900, the
  // size of the virtual screen, and later index both frames, so they fit only a game window of
  // that size.
  regions.set_read_set(read_set, areas);

  // Each side keeps its own state and readings from step to step; sharing them would let one
  // capture's result hide a difference in the other's.
  CaptureState region_state, whole_state;
  for (CaptureState* s : {&region_state, &whole_state}) {
    s->icon_folder = dir.file("no-icons");
    // A patterned icon: its scores on both frames are compared exactly below.
    std::vector<std::uint8_t> rgb(24 * 24 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 37) % 251);
    s->templates.push_back(make_buff_template("1", rgb.data(), 24, 24));
  }
  RwLocked<GameState> region_gs, whole_gs;
  CapturedFrame region_frame, whole_frame;

  const KeyCode one = XKeysymToKeycode(d, XK_1), two = XKeysymToKeycode(d, XK_2);
  std::set<std::string> distinct;
  bool saw_ready = false, saw_casting = false, saw_gold = false;
  // The analysis gets made-up times, 100 ms per step whatever the real sleeps were, and both sides
  // get the same one, so timing cannot make them differ.
  const TimePoint start = TimePoint{} + 1h;
  for (int step = 0; step < 45; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Key 1 is pressed at steps 4, 13, 22, 31 and 40, key 2 at 7, 16, 25, 34 and 43. XSync returns
    // once the server has handled the press and release, before the wait below starts.
    if (step % 9 == 4 || step % 9 == 7) {
      const KeyCode k = step % 9 == 4 ? one : two;
      XTestFakeKeyEvent(d, k, True, 0);
      XTestFakeKeyEvent(d, k, False, 0);
      XSync(d, False);
    }
    // The wait lies between 60 and 149 ms: step 1 gives 97, step 2 gives 134, step 3 gives 60 + 21
    // = 81. No two of the 45 steps wait equally long.
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + (step * 37) % 90));
    // Both grabs have to see one picture; a redraw between them would make the frames differ
    // through no fault of the capture.
    kill(sim.pid(), SIGSTOP);
    std::this_thread::sleep_for(40ms);  // what it had sent is drawn
    auto got = acquire_frame(regions, region_frame, true);
    ASSERT_TRUE(got.ok()) << got.message();
    ASSERT_EQ(*got, FrameStatus::Frame);
    got = acquire_frame(whole, whole_frame, true);
    ASSERT_TRUE(got.ok()) << got.message();
    ASSERT_EQ(*got, FrameStatus::Frame);
    kill(sim.pid(), SIGCONT);

    ASSERT_EQ(region_frame.width, whole_frame.width);
    ASSERT_EQ(region_frame.height, whole_frame.height);
    for (const ScreenRect& r : areas) {
      for (std::int32_t y = r.top; y < r.bottom; ++y) {
        // Only the read areas are compared, at 4 bytes a pixel. With a stride of 6400, row 2 of an
        // area starting at column 100 begins at 2 * 6400 + 400 = 13200.
        const std::size_t at = std::size_t(y) * whole_frame.stride + std::size_t(r.left) * 4;
        ASSERT_EQ(0, std::memcmp(region_frame.pixels.data() + at, whole_frame.pixels.data() + at,
                                 std::size_t(r.right - r.left) * 4))
            << "row " << y;
      }
    }

    // Every third frame matches buffs.
    region_state.frame_count = whole_state.frame_count = step % 3 == 0 ? 30u * (step + 1) : step + 1;
    const TimePoint now = start + std::chrono::milliseconds(100 * step);
    ::testing::internal::CaptureStderr();
    const FrameOutcome a = analyse_frame(region_state, region_frame, region_gs, config, now);
    const FrameOutcome b = analyse_frame(whole_state, whole_frame, whole_gs, config, now);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string text = testing::readings_text(*whole_gs.read());
    ASSERT_EQ(testing::readings_text(*region_gs.read()), text);
    EXPECT_EQ(a.became_ready, b.became_ready);
    EXPECT_EQ(a.became_not_ready, b.became_not_ready);
    // Scores are compared directly, so a small difference shows even where it would not change a
    // reading. Each frame fills its own scratch before it is scored.
    BuffScratch sa, sb;
    prepare_buff_bar(region_frame, cal.buff_bar, sa);
    prepare_buff_bar(whole_frame, cal.buff_bar, sb);
    EXPECT_EQ(buff_score(region_frame, cal.buff_bar, region_state.templates[0], sa),
              buff_score(whole_frame, cal.buff_bar, whole_state.templates[0], sb));

    // Two captures of an unchanging picture would agree trivially. The set and the flags show that
    // the readings moved: more than 20 of the 45 texts must be different.
    distinct.insert(text);
    const GameState gs = *whole_gs.read();
    saw_ready |= b.became_ready != 0;
    saw_casting |= gs.casting;
    for (const SlotReading& s : gs.slots) saw_gold |= s.gold_ratio >= 0.08;
  }
  // The scenario moved every kind of reading.
  EXPECT_GT(distinct.size(), 20u);
  EXPECT_TRUE(saw_ready);
  EXPECT_TRUE(saw_casting);
  EXPECT_TRUE(saw_gold);
  regions = CaptureSession{};
  whole = CaptureSession{};
  XCloseDisplay(d);
}

}  // namespace
}  // namespace quillon
