/*
 * Drives press_hotkey and InputSender against a fake clock that the fake sleeper moves forward, so
 * exact press timings can be compared without waiting for them. The earlier tests call
 * press_hotkey directly and check the recorded events and pauses. The later ones put a text in
 * pending_key, call tick(), and look at the outcome, the emptied pending_key and last_press. One
 * test runs the sender on its own thread and depends on real time for its wake-ups, and the last
 * one swaps in a seeded generator to check rates and ranges.
 */
#include "engine/key_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/hotkey_text.h"
#include "engine/fakes.h"
#include "support/eventually.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// Members are built in the order written: the clock has to exist before the sleeper and the
// recorder that share it, and the sender comes last because it is made from all the others.
struct KeyInput : ::testing::Test {
  testing::FakeClock clock;
  testing::ClockSleeper sleeper{clock};
  testing::RecordingKeys keys{clock};
  testing::ScriptedRandom random;
  AppState st;
  InputSender sender{InputShared::from(st), keys, sleeper, clock, random};

  // With input off, tick() returns Idle and leaves the key waiting, so the sender tests need this
  // switched on first.
  KeyInput() { st.input_enabled->store(true); }

  // Events as (vk, scan, up, ms since the first event).
  std::vector<std::tuple<int, int, bool, long>> timeline() const {
    // Times are relative to the first event, so the clock's starting value does not matter. With
    // no events the loop never runs and front() is not touched.
    std::vector<std::tuple<int, int, bool, long>> out;
    for (const auto& [e, t] : keys.events) {
      out.emplace_back(e.vk, e.scan, e.key_up,
                       std::chrono::duration_cast<milliseconds>(t - keys.events.front().second).count());
    }
    return out;
  }
  // Sets the key without notifying key_handed, which the wake-up test relies on. The lock is held
  // until the end of the statement.
  void hand_over(const std::string& key) { *st.pending_key->lock() = key; }
};

TEST_F(KeyInput, PlainKeyIsHeldFiftyMilliseconds) {
  press_hotkey(keys, sleeper, "4");
  EXPECT_THAT(timeline(), ElementsAre(std::make_tuple(0x34, 0, false, 0L), std::make_tuple(0x34, 0, true, 50L)));
  // The 10 ms pause follows the release even when there is no modifier to let go, so a plain press
  // takes 60 ms in all.
  EXPECT_THAT(sleeper.sleeps, ElementsAre(milliseconds(50), milliseconds(10)));
}

TEST_F(KeyInput, ShiftedKeyIsWrappedInLeftShift) {
  press_hotkey(keys, sleeper, "s-Q");
  // Shift leads by 30 ms, the key is held for 50 (30 to 80), and shift comes up after another 10,
  // at 90.
  EXPECT_THAT(timeline(), ElementsAre(std::make_tuple(0xA0, 0x2A, false, 0L), std::make_tuple(0x51, 0, false, 30L),
                                      std::make_tuple(0x51, 0, true, 80L), std::make_tuple(0xA0, 0x2A, true, 90L)));
}

// Every kind of key: modifiers lead by 30 ms and come up in reverse order 10 ms
// after the key; the extended keys and the mouse buttons say so.
TEST_F(KeyInput, EachKindOfKeyIsPressedInItsOwnSequence) {
  using Kind = KeyEvent::Kind;
  // One expected event; ms counts from the first event of the same press.
  struct Step {
    int vk, scan;
    bool up, extended;
    Kind kind;
    long ms;
  };
  const Kind K = Kind::Key, B = Kind::MouseButton;
  const std::vector<std::pair<const char*, std::vector<Step>>> table = {
      {"4", {{0x34, 0, false, false, K, 0}, {0x34, 0, true, false, K, 50}}},
      {"Enter", {{0x0D, 0, false, false, K, 0}, {0x0D, 0, true, false, K, 50}}},
      {"NumEnter", {{0x0D, 0, false, true, K, 0}, {0x0D, 0, true, true, K, 50}}},
      {"Up", {{0x26, 0, false, true, K, 0}, {0x26, 0, true, true, K, 50}}},
      {"Num8", {{0x68, 0, false, false, K, 0}, {0x68, 0, true, false, K, 50}}},
      {"F24", {{0x87, 0, false, false, K, 0}, {0x87, 0, true, false, K, 50}}},
      {"M3", {{0x04, 0, false, false, B, 0}, {0x04, 0, true, false, B, 50}}},
      {"s--",
       {{0xA0, 0x2A, false, false, K, 0}, {0xBD, 0, false, false, K, 30}, {0xBD, 0, true, false, K, 80},
        {0xA0, 0x2A, true, false, K, 90}}},
      {"c-a-s-F1",
       {{0xA2, 0x1D, false, false, K, 0}, {0xA4, 0x38, false, false, K, 0}, {0xA0, 0x2A, false, false, K, 0},
        {0x70, 0, false, false, K, 30}, {0x70, 0, true, false, K, 80}, {0xA0, 0x2A, true, false, K, 90},
        {0xA4, 0x38, true, false, K, 90}, {0xA2, 0x1D, true, false, K, 90}}},
      {"a-Delete",
       {{0xA4, 0x38, false, false, K, 0}, {0x2E, 0, false, true, K, 30}, {0x2E, 0, true, true, K, 80},
        {0xA4, 0x38, true, false, K, 90}}},
      {"s-M5",
       {{0xA0, 0x2A, false, false, K, 0}, {0x06, 0, false, false, B, 30}, {0x06, 0, true, false, B, 80},
        {0xA0, 0x2A, true, false, K, 90}}},
  };
  for (const auto& [text, steps] : table) {
    // The clock keeps running from row to row, so the old events must go for each row's times to
    // start at 0 again.
    keys.events.clear();
    sleeper.sleeps.clear();
    press_hotkey(keys, sleeper, text);
    // Has to be an ASSERT: the loop below indexes keys.events by the expected count.
    ASSERT_EQ(keys.events.size(), steps.size()) << text;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto& [e, t] = keys.events[i];
      const Step& want = steps[i];
      EXPECT_EQ(e, (KeyEvent{static_cast<std::uint16_t>(want.vk), static_cast<std::uint16_t>(want.scan), want.up,
                             want.extended, want.kind}))
          << text << " event " << i;
      EXPECT_EQ(std::chrono::duration_cast<milliseconds>(t - keys.events.front().second).count(), want.ms)
          << text << " event " << i;
    }
    std::vector<milliseconds> pauses = {milliseconds(50), milliseconds(10)};
    // More than two steps means there are modifiers, and those add one 30 ms pause at the front
    // however many are held: c-a-s-F1 pauses 30, 50, 10 just like s--.
    if (steps.size() > 2) pauses.insert(pauses.begin(), milliseconds(30));
    EXPECT_EQ(sleeper.sleeps, pauses) << text;
  }
}

// Every key of the grammar, alone and with all three modifiers: each down is
// followed by its up, the modifiers around the key.
TEST_F(KeyInput, EveryKeyGoesDownAndUpOnce) {
  for (const std::string& name : hotkey_key_names()) {
    for (const std::string& text : {name, "c-a-s-" + name}) {
      keys.events.clear();
      press_hotkey(keys, sleeper, text);
      const std::size_t n = keys.events.size();
      // Two events for the key alone, plus a down and an up for each of three modifiers: 2 + 3 * 2
      // = 8.
      ASSERT_EQ(n, text == name ? 2u : 8u) << text;
      for (std::size_t i = 0; i < n / 2; ++i) {
        // Pairs the events from the outside in. With n = 8, event 0 goes with 7 and event 3 with
        // 4, so a release out of reverse order shows up as a mismatch.
        KeyEvent down = keys.events[i].first, up = keys.events[n - 1 - i].first;
        EXPECT_FALSE(down.key_up) << text;
        EXPECT_TRUE(up.key_up) << text;
        // Cleared on the copy so that the comparison covers all the remaining fields, such as the
        // scan code and the extended flag.
        up.key_up = false;
        EXPECT_EQ(up, down) << text << " released as pressed";
      }
      // The last down, index 3 of 8 or 0 of 2, is the key itself, after any modifiers.
      EXPECT_EQ(keys.events[n / 2 - 1].first.vk, parse_hotkey_text(name)->vk) << text;
      for (std::uint32_t vk : {0xA0u, 0xA2u, 0xA4u, static_cast<std::uint32_t>(parse_hotkey_text(name)->vk)}) {
        EXPECT_FALSE(keys.holding(vk)) << text << " left " << vk << " down";
      }
    }
  }
}

TEST_F(KeyInput, TextsThatNameNoKeySendNothing) {
  // Letters must be upper case and modifiers lower case, each modifier appears at most once in the
  // order c, a, s, and names must match exactly, down to a trailing space.
  for (const char* text : {"q", "F25", "10", "S-4", "s-", "", "s-q", "s-10", "!", "s-s-4", "a-c-4", "s-c-4", "ArrowUp",
                           "M1", "Escape", "Space "}) {
    press_hotkey(keys, sleeper, text);
    EXPECT_TRUE(keys.events.empty()) << text;
    EXPECT_TRUE(sleeper.sleeps.empty()) << text;
  }
  // Valid texts still work afterwards: two events for Z and four for s-0. Nothing was cleared in
  // between, so 6 also confirms that the bad texts added none.
  press_hotkey(keys, sleeper, "Z");
  press_hotkey(keys, sleeper, "s-0");
  EXPECT_EQ(keys.events.size(), 6u);
}

// A stop cuts the pauses short but never leaves a key down.
TEST_F(KeyInput, AStoppedSleeperStillReleasesEveryKey) {
  std::stop_source stop;
  // Stopped before the press begins, so every pause inside it meets a stop that has already been
  // requested.
  stop.request_stop();
  RealSleeper stopped(stop.get_token());
  press_hotkey(keys, stopped, "c-a-s-M4");
  ASSERT_EQ(keys.events.size(), 8u);
  for (std::uint32_t vk : {0xA0u, 0xA2u, 0xA4u, 0x05u}) EXPECT_FALSE(keys.holding(vk)) << vk;
}

TEST_F(KeyInput, SenderPressesOnceAndReportsTheSlot) {
  st.calibration->lock()->hotkey_map["4"] = 3;
  hand_over("4");
  random.draws = {6, 150};  // one tap; longest after-pause
  // Read before tick(), because the pauses inside it move the clock on by 50 + 10 + 250 = 310 ms.
  const TimePoint taken = clock.now();
  auto t = sender.tick();
  EXPECT_EQ(t.outcome, InputSender::Outcome::Pressed);
  EXPECT_EQ(t.taps, 1u);
  EXPECT_EQ(keys.events.size(), 2u);
  EXPECT_FALSE(*st.pending_key->lock());
  auto press = *st.last_press->lock();
  ASSERT_TRUE(press);
  EXPECT_EQ(press->first, 3u);
  EXPECT_EQ(press->second, taken);  // the moment it was taken, before the press
  // The closing pause is 100 ms plus the draw: 100 + 150.
  EXPECT_EQ(sleeper.sleeps.back(), milliseconds(250));
}

TEST_F(KeyInput, DoubleTapPausesAfterEachTap) {
  hand_over("7");
  // A first draw of 7 gives two taps where 6 gave one. The next two set the pause after each tap,
  // 40 + 0 and 40 + 50, and the last sets the closing pause, 100 + 0.
  random.draws = {7, 0, 50, 0};
  auto t = sender.tick();
  EXPECT_EQ(t.taps, 2u);
  EXPECT_THAT(sleeper.sleeps, ElementsAre(milliseconds(50), milliseconds(10), milliseconds(40), milliseconds(50),
                                          milliseconds(10), milliseconds(90), milliseconds(100)));
  // Not in hotkey_map: pressed, but no confirmation for the decision loop.
  EXPECT_FALSE(*st.last_press->lock());
}

TEST_F(KeyInput, RepeatWithin295MsIsDroppedOtherKeysAreNot) {
  hand_over("4");
  sender.tick();  // takes 60 + 100 ms
  hand_over("5");
  EXPECT_EQ(sender.tick().outcome, InputSender::Outcome::Pressed);
  // Moves the clock back: the two presses took 160 ms each, so it stood at 320. The window runs
  // from the start of the press of 4, and pressing 5 in between did not end it.
  clock.set(keys.events.front().second + milliseconds(294));
  hand_over("4");
  EXPECT_EQ(sender.tick().outcome, InputSender::Outcome::Dropped);
  EXPECT_FALSE(*st.pending_key->lock());
  clock.advance(milliseconds(1));
  hand_over("4");
  // At 295 ms the key goes out, so the drop one millisecond earlier did not restart the window.
  EXPECT_EQ(sender.tick().outcome, InputSender::Outcome::Pressed);
}

TEST_F(KeyInput, InvalidTextStillConfirmsWhenMapped) {
  st.calibration->lock()->hotkey_map["ArrowUp"] = 2;  // as pages stored arrows once
  hand_over("ArrowUp");
  auto t = sender.tick();
  // Pressed means the choice was taken, not that a key went down; the confirmation depends on
  // hotkey_map alone. An empty text is dropped instead.
  EXPECT_EQ(t.outcome, InputSender::Outcome::Pressed);
  EXPECT_TRUE(keys.events.empty());
  EXPECT_TRUE(st.last_press->lock()->has_value());
  hand_over("");
  EXPECT_EQ(sender.tick().outcome, InputSender::Outcome::Dropped);
}

TEST_F(KeyInput, ChoiceWaitsWhileInputIsOff) {
  st.calibration->lock()->hotkey_map["4"] = 20;  // beyond the bar: no confirmation
  st.input_enabled->store(false);
  hand_over("4");
  EXPECT_EQ(sender.tick().outcome, InputSender::Outcome::Idle);
  // The choice is kept, not discarded, and goes out on the first tick after input comes back on.
  EXPECT_EQ(*st.pending_key->lock(), "4");
  st.input_enabled->store(true);
  EXPECT_EQ(sender.tick().outcome, InputSender::Outcome::Pressed);
  EXPECT_FALSE(st.last_press->lock()->has_value());
}

// The running sender sleeps until a key is handed over rather than looking
// every few milliseconds; a key set down without a nudge still goes out after
// the sender's longest sleep.
TEST_F(KeyInput, RunningSenderWakesWhenAKeyIsHandedOver) {
  auto taken = [&] { return !st.pending_key->lock()->has_value(); };
  // Declared after everything it uses, so its destructor joins the thread before any of that goes
  // away.
  std::jthread running([&](std::stop_token stop) { sender.run(stop); });
  std::this_thread::sleep_for(milliseconds(50));  // past its first look
  hand_over("4");
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_FALSE(taken());  // no nudge yet, and its sleep is longer than that
  st.key_handed->notify();
  EXPECT_TRUE(testing::eventually(taken, std::chrono::seconds(5)));
  hand_over("5");
  EXPECT_TRUE(testing::eventually(taken, std::chrono::seconds(5)));
  running.request_stop();
}

TEST(KeyInputRandom, AboutThirtyPercentDoubleTaps) {
  testing::FakeClock clock;
  testing::ClockSleeper sleeper{clock};
  testing::RecordingKeys keys{clock};
  MtRandom random(12345);
  AppState st;
  st.input_enabled->store(true);
  InputSender sender{InputShared::from(st), keys, sleeper, clock, random};
  int doubles = 0;
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    *st.pending_key->lock() = std::string(1, static_cast<char>('A' + i % 26));
    // Longer than the 295 ms repeat window, so no press is dropped when the letters come round
    // again after 26.
    clock.advance(milliseconds(300));
    auto t = sender.tick();
    ASSERT_EQ(t.outcome, InputSender::Outcome::Pressed);
    if (t.taps == 2) {
      ++doubles;
      // The last pause is the closing one, so the one before it is the pause after the second tap.
      const auto gap = sleeper.sleeps[sleeper.sleeps.size() - 2];
      EXPECT_GE(gap, milliseconds(40));
      EXPECT_LE(gap, milliseconds(90));
    }
    EXPECT_GE(sleeper.sleeps.back(), milliseconds(100));
    EXPECT_LE(sleeper.sleeps.back(), milliseconds(250));
  }
  // Allows 520 to 680 double taps out of 2000; the fixed seed makes the count repeatable.
  EXPECT_NEAR(doubles / static_cast<double>(n), 0.30, 0.04);
}

}  // namespace
}  // namespace quillon
