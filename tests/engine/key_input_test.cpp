#include "engine/key_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "engine/fakes.h"
#include "support/eventually.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

struct KeyInput : ::testing::Test {
  testing::FakeClock clock;
  testing::ClockSleeper sleeper{clock};
  testing::RecordingKeys keys{clock};
  testing::ScriptedRandom random;
  AppState st;
  InputSender sender{InputShared::from(st), keys, sleeper, clock, random};

  KeyInput() { st.input_enabled->store(true); }

  // Events as (vk, scan, up, ms since the first event).
  std::vector<std::tuple<int, int, bool, long>> timeline() const {
    std::vector<std::tuple<int, int, bool, long>> out;
    for (const auto& [e, t] : keys.events) {
      out.emplace_back(e.vk, e.scan, e.key_up,
                       std::chrono::duration_cast<milliseconds>(t - keys.events.front().second).count());
    }
    return out;
  }
  void hand_over(const std::string& key) { *st.pending_key->lock() = key; }
};

TEST_F(KeyInput, PlainKeyIsHeldFiftyMilliseconds) {
  press_hotkey(keys, sleeper, "4");
  EXPECT_THAT(timeline(), ElementsAre(std::make_tuple(0x34, 0, false, 0L), std::make_tuple(0x34, 0, true, 50L)));
  EXPECT_THAT(sleeper.sleeps, ElementsAre(milliseconds(50), milliseconds(10)));
}

TEST_F(KeyInput, ShiftedKeyIsWrappedInLeftShift) {
  press_hotkey(keys, sleeper, "s-Q");
  EXPECT_THAT(timeline(), ElementsAre(std::make_tuple(0xA0, 0x2A, false, 0L), std::make_tuple(0x51, 0, false, 30L),
                                      std::make_tuple(0x51, 0, true, 80L), std::make_tuple(0xA0, 0x2A, true, 90L)));
}

TEST_F(KeyInput, TextsThatNameNoKeySendNothing) {
  for (const char* text : {"q", "F1", "10", "S-4", "s-", "", "s-q", "s-10", "!"}) {
    press_hotkey(keys, sleeper, text);
    EXPECT_TRUE(keys.events.empty()) << text;
    EXPECT_TRUE(sleeper.sleeps.empty()) << text;
  }
  press_hotkey(keys, sleeper, "Z");
  press_hotkey(keys, sleeper, "s-0");
  EXPECT_EQ(keys.events.size(), 6u);
}

TEST_F(KeyInput, SenderPressesOnceAndReportsTheSlot) {
  st.calibration->lock()->hotkey_map["4"] = 3;
  hand_over("4");
  random.draws = {6, 150};  // one tap; longest after-pause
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
  EXPECT_EQ(sleeper.sleeps.back(), milliseconds(250));
}

TEST_F(KeyInput, DoubleTapPausesAfterEachTap) {
  hand_over("7");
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
  clock.set(keys.events.front().second + milliseconds(294));
  hand_over("4");
  EXPECT_EQ(sender.tick().outcome, InputSender::Outcome::Dropped);
  EXPECT_FALSE(*st.pending_key->lock());
  clock.advance(milliseconds(1));
  hand_over("4");
  EXPECT_EQ(sender.tick().outcome, InputSender::Outcome::Pressed);
}

TEST_F(KeyInput, InvalidTextStillConfirmsWhenMapped) {
  st.calibration->lock()->hotkey_map["F1"] = 2;
  hand_over("F1");
  auto t = sender.tick();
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
    clock.advance(milliseconds(300));
    auto t = sender.tick();
    ASSERT_EQ(t.outcome, InputSender::Outcome::Pressed);
    if (t.taps == 2) {
      ++doubles;
      const auto gap = sleeper.sleeps[sleeper.sleeps.size() - 2];
      EXPECT_GE(gap, milliseconds(40));
      EXPECT_LE(gap, milliseconds(90));
    }
    EXPECT_GE(sleeper.sleeps.back(), milliseconds(100));
    EXPECT_LE(sleeper.sleeps.back(), milliseconds(250));
  }
  EXPECT_NEAR(doubles / static_cast<double>(n), 0.30, 0.04);
}

}  // namespace
}  // namespace quillon
