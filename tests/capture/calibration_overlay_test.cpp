// The calibration drag: its state machine, the guide, the drawn box and what
// it becomes, and whole runs through the commands over a scripted overlay.
#include "capture/calibration_overlay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/overlay_commands.h"
#include "common/dispatcher.h"
#include "fake_screen.h"
#include "platform/fake/fake_overlay.h"
#include "platform/virtual_shell.h"
#include "state/app_state.h"
#include "capture/overlay_runs.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using K = OverlayInput::Kind;
using S = OverlayShape::Kind;
using Phase = OverlayDrag::Phase;

// The guide is one flat list in a fixed order, so the checks go by index: box at 0, nine vertical
// lines at 1 to 9, three horizontal lines at 10 to 12, 27 dots at 13 to 39, 16 circles at 40 to
// 55.
TEST(OverlayGuide, GridDotsAndMarkerCirclesFollowTheDrag) {
  // The action-bar example: 800 x 100 from (100, 900).
  const auto guide = overlay_guide({900, 1000}, {100, 900});  // drawn from bottom-right
  EXPECT_EQ(guide, overlay_guide({100, 900}, {900, 1000}));
  // Fatal on purpose: the checks below index up to guide[55], which a shorter list would not have.
  ASSERT_EQ(guide.size(), 1u + 9 + 3 + 27 + 16);
  EXPECT_EQ(guide[0], (OverlayShape{S::Box, 100, 900, 900, 1000, 4}));
  for (int k = 0; k <= 8; ++k) {
    EXPECT_EQ(guide[1 + k], (OverlayShape{S::Line, 100 + 100 * k, 900, 100 + 100 * k, 1000, 3}));
  }
  // Two rows share the 100-pixel height, so the lines fall at y = 900, 950 and 1000.
  for (int r = 0; r <= 2; ++r) EXPECT_EQ(guide[10 + r], (OverlayShape{S::Line, 100, 900 + 50 * r, 900, 900 + 50 * r, 3}));
  EXPECT_EQ(guide[13], (OverlayShape{S::Dot, 98, 898, 102, 902, 1}));
  // The last of the 27 dots, centred on the bottom-right corner (900, 1000) and reaching 2 pixels
  // each way.
  EXPECT_EQ(guide[13 + 26], (OverlayShape{S::Dot, 898, 998, 902, 1002, 1}));
  // Each circle sits up and right of the slot centre the grid rule gives.
  const auto slots = action_bar_grid(100, 900, 800, 100);
  for (int i = 0; i < 16; ++i) {
    // Centres are cast to signed int before the offsets are applied. Slot 0 at (150, 925) gives a
    // 12-pixel circle from (160, 903) to (172, 915).
    const int cx = static_cast<int>(slots[i].x), cy = static_cast<int>(slots[i].y);
    EXPECT_EQ(guide[40 + i], (OverlayShape{S::Ellipse, cx + 10, cy - 22, cx + 22, cy - 10, 1})) << i;
  }
  // Integer cells: a 803-wide box still has 100-pixel columns.
  EXPECT_EQ(overlay_guide({0, 0}, {803, 101})[9].x0, 800);
  // A drag without width or without height has no cells to divide, so it yields no shapes at all,
  // not even the box.
  EXPECT_TRUE(overlay_guide({5, 5}, {5, 80}).empty());
  EXPECT_TRUE(overlay_guide({5, 5}, {80, 5}).empty());
}

// Time comes in as an argument, so the 30-second limit is tested without waiting. The table pins
// which outcome wins when several apply: the deadline and a held Escape both beat a release in the
// same batch.
TEST(OverlayDragStep, InputsDeadlineAndEscape) {
  const TimePoint t0{};
  const TimePoint deadline = t0 + std::chrono::seconds(30);
  struct Case {
    const char* name;
    std::vector<OverlayInput> inputs;
    bool escape_held;
    TimePoint now;
    Phase phase;
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, false, t0, Phase::Open},
      {"at the deadline", {}, false, deadline, Phase::Open},
      {"past the deadline, even with a release", {{K::ButtonDown, 1, 1}, {K::ButtonUp, 50, 50}}, false,
       deadline + std::chrono::milliseconds(1), Phase::TimedOut},
      {"escape held on the keyboard", {{K::ButtonDown, 1, 1}, {K::ButtonUp, 50, 50}}, true, t0, Phase::Cancelled},
      {"escape key event", {{K::ButtonDown, 1, 1}, {K::Escape, 0, 0}, {K::ButtonUp, 50, 50}}, false, t0,
       Phase::Cancelled},
      {"release without a press", {{K::Motion, 5, 5}, {K::ButtonUp, 50, 50}}, false, t0, Phase::Open},
      {"press and release", {{K::ButtonDown, 10, 20}, {K::Motion, 30, 40}, {K::ButtonUp, 50, 60}}, false, t0,
       Phase::Released},
      {"window gone", {{K::ButtonDown, 10, 20}, {K::Closed, 0, 0}}, false, t0, Phase::Lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A drag remembers its press and phase between steps, so each row needs a new one.
    OverlayDrag drag(deadline);
    EXPECT_EQ(drag.step(c.now, c.escape_held, c.inputs), c.phase);
    // Only the held key sets this flag. The Escape key event row also ends as Cancelled but must
    // leave it false.
    EXPECT_EQ(drag.escape_held(), c.escape_held && c.now <= deadline);
  }

  // From here a single drag goes through several steps, to show what carries over from one call to
  // the next.
  OverlayDrag drag(deadline);
  EXPECT_EQ(drag.step(t0, false, {{K::Motion, 5, 5}}), Phase::Open);
  EXPECT_FALSE(drag.dragging());
  EXPECT_FALSE(drag.changed());  // pointer moves before the press draw nothing
  // Coordinates outside the 16-bit range are clamped, not wrapped: -4 becomes 0 and 70000 becomes
  // 65535.
  EXPECT_EQ(drag.step(t0, false, {{K::ButtonDown, -4, 70000}}), Phase::Open);
  EXPECT_TRUE(drag.dragging());
  EXPECT_TRUE(drag.changed());
  EXPECT_EQ(drag.start(), (DragPoint{0, 65535}));  // kept as 16-bit screen pixels
  // Two moves in one batch: the later one decides the end point.
  EXPECT_EQ(drag.step(t0, false, {{K::Motion, 30, 40}, {K::Motion, 31, 41}}), Phase::Open);
  EXPECT_EQ(drag.end(), (DragPoint{31, 41}));
  EXPECT_EQ(drag.step(t0, false, {}), Phase::Open);
  // changed() speaks of the latest step alone, so an empty batch turns it false although the drag
  // is still open.
  EXPECT_FALSE(drag.changed());
  EXPECT_EQ(drag.step(t0, false, {{K::ButtonUp, 90, 80}}), Phase::Released);
  // The release carries its own position, which replaces the last motion point (31, 41).
  EXPECT_EQ(drag.end(), (DragPoint{90, 80}));
}

TEST(DrawnBox, RelativeToTheGameWindowAndCutAtItsEdges) {
  struct Case {
    const char* name;
    DragPoint start, end;
    std::int32_t left, top;
    DrawnBox box;
  };
  // Corners are sorted first, then the window's left and top are subtracted, and a negative
  // position becomes 0. The size stays as drawn: x from 60 to 500 with the window at 100 gives
  // position -40, stored as 0, and width 440. A window at -100 shifts the box right by 100.
  for (const Case& c : std::vector<Case>{
           {"inside", {300, 250}, {500, 350}, 100, 50, {200, 200, 200, 100}},
           {"reverse drag", {500, 350}, {300, 250}, 100, 50, {200, 200, 200, 100}},
           {"starts left of the window", {60, 250}, {500, 350}, 100, 50, {0, 200, 440, 100}},
           {"starts above the window", {300, 10}, {500, 350}, 100, 50, {200, 0, 200, 340}},
           {"window partly off screen", {0, 0}, {20, 30}, -100, -10, {100, 10, 20, 30}},
           {"a click", {70, 80}, {70, 80}, 0, 0, {70, 80, 0, 0}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drawn_box(c.start, c.end, c.left, c.top), c.box);
  }
  // Both sides must reach 10 pixels; one side of 9 is enough to be too small.
  EXPECT_TRUE(too_small({0, 0, 10, 9}));
  EXPECT_TRUE(too_small({0, 0, 9, 10}));
  EXPECT_FALSE(too_small({0, 0, 10, 10}));
}

TEST(StoreDrawnBox, EachElementStoresItsField) {
  const DrawnBox box{100, 900, 800, 100};
  const Region region{100, 900, 800, 100};
  struct Case {
    const char* element;
    // A member pointer lets each row name the field it expects to change.
    Region PixelConfig::*field;
  };
  for (const Case& c : std::vector<Case>{{"resource_bar", &PixelConfig::resource_bar},
                                         {"hp_bar", &PixelConfig::hp_bar},
                                         {"cast_bar", &PixelConfig::cast_bar},
                                         {"buff_bar", &PixelConfig::buff_bar},
                                         {"party_frames", &PixelConfig::party_frames},
                                         {"enemy_hp_bar", &PixelConfig::enemy_hp_bar}}) {
    SCOPED_TRACE(c.element);
    PixelConfig cfg;
    EXPECT_TRUE(store_drawn_box(cfg, c.element, box).empty());
    PixelConfig expected;
    expected.*c.field = region;
    // Comparing the whole serialized configuration against defaults with one field replaced also
    // shows that no other field was touched.
    EXPECT_EQ(serialize_calibration(cfg), serialize_calibration(expected));
  }

  PixelConfig bar;
  store_drawn_box(bar, "action_bar", box);
  // Eight columns of 100 and two rows of 50 put the first centre at (100 + 50, 900 + 25). Slots 0
  // to 7 are the top row, 8 to 15 the row beneath at y = 975.
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(bar.slot_centers[i], (SlotCenter{150 + 100 * i, 925}));
    EXPECT_EQ(bar.slot_centers[8 + i], (SlotCenter{150 + 100 * i, 975}));
  }

  PixelConfig other;
  // An unknown element is no error here: no lines come back and the configuration keeps its
  // defaults.
  EXPECT_TRUE(store_drawn_box(other, "mini_map", box).empty());
  EXPECT_EQ(serialize_calibration(other), serialize_calibration(PixelConfig{}));
}

// The ring is stored relative to a slot centre, so the slots must be set before it. Its own centre
// is compared: (460 + 30, 895 + 30) = (490, 925), which is 40 from slot 3 and 60 from slot 4.
TEST(StoreDrawnBox, GoldRingIsAnOffsetFromTheNearestSlot) {
  PixelConfig c;
  c.slot_centers = action_bar_grid(100, 900, 800, 100);  // slot 3 at (450, 925)
  // A 60 x 60 ring centred 40 pixels right of slot 3.
  EXPECT_EQ(store_drawn_box(c, "gold_ring", {460, 895, 60, 60}),
            std::vector<std::string>{"[calibrate] gold_ring offset=(40,0) size=(60,60) from slot=3"});
  EXPECT_EQ(c.gold_ring, (GoldRing{40, 0, 60, 60}));
  // Left of slot 0 by more than a slot: negative offset.
  store_drawn_box(c, "gold_ring", {0, 940, 20, 20});
  // The ring's centre (10, 950) is equally far from slot 0 at (150, 925) and slot 8 at (150, 975).
  // The lower index wins, hence +25 and not -25 for y.
  EXPECT_EQ(c.gold_ring, (GoldRing{-140, 25, 20, 20}));
  // Half-way between slots 3 and 4 (and 11, 12 further down): the first wins.
  EXPECT_EQ(nearest_slot(c.slot_centers, 500, 925), 3u);
  // Slots with a zero coordinate do not count; none left means slot 0.
  c.slot_centers[3] = {450, 0};
  // Slot 3 would be 40 pixels away, but its y is now 0, so slot 4 at 550 is the nearest that
  // counts.
  EXPECT_EQ(nearest_slot(c.slot_centers, 490, 925), 4u);
  c.slot_centers = {};
  // With every centre at zero, slot 0 lies at (0, 0) and the offset is simply the ring's centre:
  // (10 + 15, 20 + 20).
  EXPECT_EQ(store_drawn_box(c, "gold_ring", {10, 20, 30, 40}).at(0),
            "[calibrate] gold_ring offset=(25,40) size=(30,40) from slot=0");
}

// Whole runs through the commands, with a scripted overlay and game window.
class OverlayRun : public ::testing::Test {
 protected:
  // The game window's top-left corner is (100, 50), so stored boxes in the tests below are screen
  // pixels minus that. The state only points at the fixture's overlay, screen and shell, which
  // therefore have to outlive any run.
  OverlayRun() {
    desktop.titles["Fellowship"] = 7;
    desktop.rects[7] = {100, 50, 1300, 850};
    (void)shell.create_window(WindowSpec{"main", "index.html", "Quillon"});
    state.shell = &shell;
    state.overlay = &overlay;
    state.screen = &screen;
    state.data_dir = tmp.str();
    register_overlay_commands(dispatcher);
  }
  // Runs continue after the start command has returned, so the last one must finish before the
  // members it uses are destroyed.
  ~OverlayRun() override { state.overlay_runs->wait_idle(); }

  // The command answers null at once; the result arrives later through the poll, an event or a
  // script. A failed ASSERT leaves only this helper, not the calling test.
  void start(const std::string& element) {
    CommandResult r = dispatcher.invoke("start_click_calibration", Json{{"element", element}}, state);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, nullptr);
  }
  // Runs one overlay to its end and returns its log.
  std::string run(const std::string& element, std::vector<std::vector<OverlayInput>> batches) {
    // Input is queued before the start, so the overlay finds its whole script waiting.
    for (auto& b : batches) overlay.push(std::move(b));
    ::testing::internal::CaptureStderr();
    start(element);
    // Waiting before the capture ends keeps late log lines from being lost.
    state.overlay_runs->wait_idle();
    return ::testing::internal::GetCapturedStderr();
  }
  Json poll() { return dispatcher.invoke("check_cal_done", Json::object(), state).value; }
  std::vector<std::string> scripts() { return shell.window("main")->scripts; }
  std::vector<std::pair<std::string, Json>> events() { return shell.events(); }

  testing::FakeDesktop desktop;
  testing::FakeScreenAccess screen{desktop};
  FakeOverlay overlay;
  VirtualWebShell shell;
  testing::TempDir tmp;
  AppState state;
  Dispatcher dispatcher;
};

// A drag from (x0, y0) to (x1, y1) in screen pixels.
std::vector<std::vector<OverlayInput>> drag(int x0, int y0, int x1, int y1) {
  // Press, move and release are separate batches so that the guide is painted between them. The
  // move goes to the midpoint: (300, 250) to (600, 260) passes (450, 255).
  return {{{K::ButtonDown, x0, y0}}, {{K::Motion, (x0 + x1) / 2, (y0 + y1) / 2}}, {{K::ButtonUp, x1, y1}}};
}

TEST_F(OverlayRun, ADragIsStoredSavedAndReported) {
  const std::string log = run("hp_bar", drag(300, 250, 600, 260));
  // Screen (300, 250) minus the window origin (100, 50) is (200, 200); the height of 10 is just
  // large enough.
  EXPECT_EQ(state.calibration->lock()->hp_bar, (Region{200, 200, 300, 10}));
  auto saved = parse_calibration(tmp.read("calibration.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->hp_bar, (Region{200, 200, 300, 10}));
  EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", true}}));
  EXPECT_EQ(scripts(), std::vector<std::string>{"onCalibrationDone({ok:true,element:'hp_bar'})"});
  // Success is announced by the script alone; events are for failures.
  EXPECT_TRUE(events().empty());
  const std::string path = calibration_path(tmp.str());
  // The exact log also fixes the order: the box is stored, then the file saved, and only then is
  // the page told.
  EXPECT_EQ(log,
            "[calibrate] Overlay shown \xE2\x80\x94 draw on screen (element=hp_bar)\n"
            "[calibrate] hp_bar box: (200,200,300,10)\n"
            "[calibrate] Saved to " + path + "\n"
            "[calibrate] JS eval sent: onCalibrationDone({ok:true,element:'hp_bar'})\n");
  // A black overlay first, then the guide as the drag grows.
  const auto paints = overlay.paints();
  ASSERT_EQ(paints.size(), 3u);
  EXPECT_TRUE(paints[0].empty());
  EXPECT_TRUE(paints[1].empty());  // the press alone spans nothing
  EXPECT_EQ(paints[2], overlay_guide({300, 250}, {450, 255}));
  EXPECT_EQ(overlay.open_now(), 0);
}

TEST_F(OverlayRun, SizeLimitAndGameOrigin) {
  struct Case {
    const char* name;
    std::vector<std::vector<OverlayInput>> inputs;
    bool stored;
    Region enemy_bar;
  };
  const std::vector<Case> cases = {
      {"10 x 9", drag(200, 100, 210, 109), false, {}},
      {"a click", {{{K::ButtonDown, 200, 100}, {K::ButtonUp, 200, 100}}}, false, {}},
      {"10 x 10", drag(200, 100, 210, 110), true, {100, 50, 10, 10}},
      {"from left of the game window", drag(40, 100, 240, 120), true, {0, 50, 200, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one state and one directory, so the field and the file are cleared first;
    // otherwise a box stored by an earlier case could pass for this one's.
    state.calibration->lock()->enemy_hp_bar = {};
    std::filesystem::remove(calibration_path(tmp.str()));
    run("enemy_hp_bar", c.inputs);
    EXPECT_EQ(poll()["done"], true);
    // Polling does not use up the result, so a second poll still sees it. A box that is too small
    // counts as done but not ok.
    EXPECT_EQ(poll()["ok"], c.stored);
    EXPECT_EQ(state.calibration->lock()->enemy_hp_bar, c.enemy_bar);
    EXPECT_EQ(tmp.exists("calibration.json"), c.stored);
    if (!c.stored) {
      ASSERT_FALSE(events().empty());
      EXPECT_EQ(events().back(),
                (std::pair<std::string, Json>{"calibration-done",
                                              Json{{"element", "enemy_hp_bar"}, {"ok", false}, {"error", "Too small"}}}));
    }
  }
  // Events and scripts pile up over the four runs: one event for each of the two rejected boxes,
  // one script for each of the two stored ones.
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(scripts().size(), 2u);

  // Without a game window, screen pixels are window pixels.
  desktop.titles.clear();
  run("cast_bar", drag(40, 100, 240, 120));
  EXPECT_EQ(state.calibration->lock()->cast_bar, (Region{40, 100, 200, 20}));
}

// Escape can arrive as a key state read from the keyboard or as an event in the overlay's input.
// Both end the run the same way, but only the first writes a log line.
TEST_F(OverlayRun, EscapeCancelsWithoutATrace) {
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "held on the keyboard" : "key event");
    overlay.hold_escape(held);
    const std::string log =
        run("hp_bar", held ? std::vector<std::vector<OverlayInput>>{{{K::ButtonDown, 300, 250}}}
                           : std::vector<std::vector<OverlayInput>>{{{K::ButtonDown, 300, 250}}, {{K::Escape, 0, 0}}});
    // The same answer as for a box that is too small; what sets a cancel apart is that no event
    // follows.
    EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", false}}));
    EXPECT_EQ(log.find("ESC pressed") != std::string::npos, held);
    overlay.hold_escape(false);
  }
  EXPECT_EQ(state.calibration->lock()->hp_bar, kDefaultHpBar);
  EXPECT_FALSE(tmp.exists("calibration.json"));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(scripts().empty());
}

TEST_F(OverlayRun, FailuresAreEvents) {
  // Shortens the limit so that the unfinished drag runs out in 50 ms.
  state.overlay_runs->set_time_limit(std::chrono::milliseconds(50));
  run("hp_bar", {{{K::ButtonDown, 300, 250}}, {{K::Motion, 400, 300}}});  // never released
  // A timeout leaves done false, unlike a cancel, so a caller that only polls cannot tell it from
  // a run still open. The event carries the news.
  EXPECT_EQ(poll(), (Json{{"done", false}, {"ok", false}}));

  // The text given by a failed open reaches the event's error unchanged.
  overlay.fail_open("GetModuleHandle failed");
  run("hp_bar", {});
  overlay.fail_open(std::nullopt);
  run("hp_bar", {{{K::ButtonDown, 300, 250}}, {{K::Closed, 0, 0}}});
  state.overlay = nullptr;
  run("hp_bar", {});

  std::vector<std::string> errors;
  for (const auto& [name, payload] : events()) {
    EXPECT_EQ(name, "calibration-done");
    EXPECT_EQ(payload["element"], "hp_bar");
    EXPECT_EQ(payload["ok"], false);
    errors.push_back(payload["error"]);
  }
  // One error per run, in the order started. A window that closes mid-drag and an absent overlay
  // give the same text.
  EXPECT_EQ(errors, (std::vector<std::string>{"Timeout", "GetModuleHandle failed", "Window failed", "Window failed"}));
  EXPECT_EQ(state.calibration->lock()->hp_bar, kDefaultHpBar);
  EXPECT_FALSE(tmp.exists("calibration.json"));
}

TEST_F(OverlayRun, ASecondStartEndsTheOpenRunAsCancelled) {
  ::testing::internal::CaptureStderr();
  start("hp_bar");
  // The first overlay must really be open before the second start, or there would be no open run
  // to end.
  ASSERT_TRUE(overlay.wait_opens(1));
  overlay.push({{K::ButtonDown, 300, 250}});
  start("cast_bar");
  // The drag is pushed only once the second overlay is open, so the first run cannot consume it.
  ASSERT_TRUE(overlay.wait_opens(2));
  for (auto& b : drag(300, 250, 500, 270)) overlay.push(b);
  state.overlay_runs->wait_idle();
  ::testing::internal::GetCapturedStderr();
  // The first overlay was closed before the second opened.
  EXPECT_EQ(overlay.most_open_at_once(), 1);
  // The poll reports the newer run; the cancelled one leaves no mark on it.
  EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", true}}));
  EXPECT_EQ(state.calibration->lock()->cast_bar, (Region{200, 200, 200, 20}));
  EXPECT_EQ(state.calibration->lock()->hp_bar, kDefaultHpBar);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(scripts(), std::vector<std::string>{"onCalibrationDone({ok:true,element:'cast_bar'})"});
}

TEST_F(OverlayRun, TheScriptCarriesTheElementAsPlainText) {
  run("x'});evil('", drag(300, 250, 500, 270));
  // The element sits inside a single-quoted JavaScript string, where a bare quote would end the
  // string early. Punctuation becomes \x escapes, such as \x27 for the quote, while letters stay
  // as they are.
  EXPECT_EQ(scripts(), std::vector<std::string>{"onCalibrationDone({ok:true,element:'x\\x27\\x7d\\x29\\x3bevil\\x28\\x27'})"});
  // Unknown elements store nothing but still succeed and save.
  EXPECT_EQ(poll(), (Json{{"done", true}, {"ok", true}}));
  EXPECT_TRUE(tmp.exists("calibration.json"));
}

// A second thread polls while a run goes from start to finish. Seeing done without ok would mean
// the two were published separately; repeating it for 20 rounds gives such a gap more chances to
// show.
TEST_F(OverlayRun, APollNeverSeesDoneWithoutOk) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> stop{false}, torn{false};
    std::thread poller([&] {
      while (!stop) {
        // One call fetches both values together; two separate reads could straddle a change and
        // report a mismatch that never existed.
        const OverlayRuns::Outcome o = state.overlay_runs->outcome();
        if (o.done && !o.ok) torn = true;
      }
    });
    run("hp_bar", drag(300, 250, 600, 260));
    // The poller loops until this is set, so it has to come before the join. Joining in turn makes
    // torn final before it is checked.
    stop = true;
    poller.join();
    EXPECT_FALSE(torn) << "round " << round;
    EXPECT_EQ(poll()["ok"], true);
  }
}

}  // namespace
}  // namespace quillon
