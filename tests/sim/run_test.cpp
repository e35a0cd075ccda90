// The stand-in's step between waits, against a window that records what it
// was asked to show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run.h"
#include "sim_support.h"

namespace {

// Stands in for the real window: is_open() follows the last open() or close(), and the lists keep
// what was sent, in order, until the test ends.
struct RecordingWindow final : gamesim::FrameWindow {
  bool shown = false;
  int opened = 0;
  int closed = 0;
  std::vector<gamesim::Rect> puts;
  std::vector<bool> presents;  // the `whole` of each

  bool is_open() const override { return shown; }
  void open() override {
    shown = true;
    ++opened;
  }
  void close() override {
    shown = false;
    ++closed;
  }
  void put(gamesim::Rect r) override { puts.push_back(r); }
  void present(bool whole) override { presents.push_back(whole); }
};

// Member order matters. Members are destroyed in reverse, so the run goes before the setup it was
// built from, and the log file before the directory that holds it.
struct Started {
  quillon::testing::TempDir dir;
  gamesim::Setup setup;
  std::unique_ptr<gamesim::Run> run;
  RecordingWindow window;

  Started(const std::string& scenario, std::int64_t duration_ms, std::int64_t redraw_ms, bool whole = true) {
    setup.opt.duration_ms = duration_ms;
    setup.opt.redraw_ms = redraw_ms;
    setup.opt.present_whole = whole;
    setup.scenario = gamesim::parse_scenario(scenario);
    setup.log = std::make_unique<gamesim::LogFile>(dir.file("log.jsonl"));
    // Built only once the options, scenario and log are in place; start() then opens the window at
    // time 0.
    run = std::make_unique<gamesim::Run>(setup);
    run->start(0, window);
  }
};

const char* kOneSlot = R"({"slots": [{"slot": 0, "ability": "strike", "key": "1", "cooldown_ms": 1000}]})";

TEST(SimRun, PresentsOnItsBeatWithoutCatchingUpAndEndsAtItsDuration) {
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole" : "pieces");
    Started s(kOneSlot, 1000, 100, whole);
    EXPECT_EQ(s.window.opened, 1);
    EXPECT_EQ(s.run->next_wake(), 100);
    EXPECT_TRUE(s.run->step(50, s.window));
    EXPECT_TRUE(s.window.presents.empty());
    EXPECT_TRUE(s.run->step(100, s.window));
    EXPECT_EQ(s.window.presents, std::vector<bool>{whole});
    // A late wake-up does not send every frame it missed: one now, one
    // straight after, then the beat again.
    EXPECT_TRUE(s.run->step(350, s.window));
    // The frame due at 200 goes out at 350 and one more at 351. The beat then counts from there,
    // 351 + 100 = 451, so the loop adds one frame, not two.
    EXPECT_EQ(s.window.presents.size(), 2u);
    for (std::int64_t t = 351; t <= 450; ++t) EXPECT_TRUE(s.run->step(t, s.window));
    EXPECT_EQ(s.window.presents.size(), 3u);
    EXPECT_EQ(s.run->next_wake(), 451);
    EXPECT_TRUE(s.run->step(999, s.window));
    // The run ends on the step that reaches its duration, with no extra millisecond.
    EXPECT_FALSE(s.run->step(1000, s.window));
  }
}

TEST(SimRun, AStillScreenSendsNothingAndAKeySendsOnlyItsSlot) {
  // Zero duration means no end, and zero redraw means no beat, so an idle game has nothing to wake
  // for.
  Started s(kOneSlot, 0, 0);
  EXPECT_EQ(s.run->next_wake(), gamesim::kNever);
  for (std::int64_t t : {10, 500, 100000}) EXPECT_TRUE(s.run->step(t, s.window));
  EXPECT_TRUE(s.window.puts.empty());
  EXPECT_TRUE(s.window.presents.empty());

  s.run->key("1", 100000);
  EXPECT_TRUE(s.run->step(100000, s.window));
  // ASSERT, because the loop below would pass on an empty list. With no beat, changes arrive as
  // put() areas, each under a tenth of the frame.
  ASSERT_FALSE(s.window.puts.empty());
  for (const auto& r : s.window.puts) {
    EXPECT_LT(r.w * r.h, gamesim::kDefaultWidth * gamesim::kDefaultHeight / 10) << "only the slot is sent";
  }
  // The cooldown's end is the next thing to wake for.
  EXPECT_EQ(s.run->next_wake(), 101000);
}

TEST(SimRun, TheWindowFollowsTheGameClosingAndReopeningIt) {
  Started s(R"({"slots": [], "events": [{"at_ms": 1000, "type": "window_close", "reopen_after_ms": 500}]})", 0, 0);
  EXPECT_TRUE(s.run->step(999, s.window));
  EXPECT_TRUE(s.window.shown);
  // A closed window does not end the run: step() still returns true, so the reopening at 1000 +
  // 500 can happen.
  EXPECT_TRUE(s.run->step(1000, s.window));
  EXPECT_FALSE(s.window.shown);
  EXPECT_EQ(s.window.closed, 1);
  EXPECT_TRUE(s.run->step(1500, s.window));
  EXPECT_TRUE(s.window.shown);
  // Two, because start() opened it the first time.
  EXPECT_EQ(s.window.opened, 2);
}

}  // namespace
