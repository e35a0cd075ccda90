/*
 * Checks when the rotation must stop choosing and sending keys: the game window is gone, unfocused
 * or covered, or its picture is too old. The first test calls the free functions with a fixed
 * time, while the loop tests set the window view and picture clock in a shared AppState, step the
 * decision loop and look at what it chose and logged. The sender and burst tests work one stage
 * later, where a focus probe can still refuse a key that was already chosen.
 */
#include "engine/rotation_hold.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/decision_loop.h"
#include "engine/fakes.h"
#include "engine/hotkeys.h"
#include "engine/key_input.h"
#include "state/app_state.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using Presence = GameWindowView::Presence;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

GameWindowView view(Presence p, ElementSet covered = 0) {
  GameWindowView v;
  v.presence = p;
  v.window = p == Presence::Missing || p == Presence::Unknown ? 0 : 42;
  v.covered = covered;
  return v;
}

TEST(RotationHold, SaysWhyInThePlayersWords) {
  const TimePoint now = TimePoint(std::chrono::hours(10));
  // The age limit is inclusive: a picture 1000 ms old still passes and one of 1001 ms holds. The
  // reason gives whole seconds rounded down, so 3400 ms reads as 3 s.
  const auto ago = [&](int ms) { return std::optional<TimePoint>(now - milliseconds(ms)); };
  struct Case {
    GameWindowView view;
    std::optional<TimePoint> picture;
    std::optional<std::string> reason;
    const char* presence;
    // Live readings and held keys are separate answers: an unfocused or covered game holds the
    // rotation but its readings still count, while a missing window is not live even with a
    // picture 50 ms old.
    bool live;
  } cases[] = {
      {view(Presence::Focused), ago(50), std::nullopt, "focused", true},
      {view(Presence::Focused), ago(1000), std::nullopt, "focused", true},
      {view(Presence::Unknown), ago(50), "Game window not found", "missing", false},
      {view(Presence::Missing), ago(50), "Game window not found", "missing", false},
      {view(Presence::Unfocused), ago(50), "Game not focused", "unfocused", true},
      {view(Presence::Focused), std::nullopt, "No picture of the game yet", "focused", false},
      {view(Presence::Focused), ago(1001), "No picture of the game for 1 s", "focused", false},
      {view(Presence::Focused), ago(3400), "No picture of the game for 3 s", "focused", false},
      {view(Presence::Focused, element_bit(ReadElement::HpBar)), ago(50), "Quillon's window covers the HP bar",
       "focused", true},
      // The action bar comes first when several parts are covered.
      {view(Presence::Focused, element_bit(ReadElement::EnemyHpBar) | element_bit(ReadElement::ActionBar)), ago(50),
       "Quillon's window covers the action bar", "focused", true},
      // Not focused says more than covered: the player clicked one of our windows.
      {view(Presence::Unfocused, element_bit(ReadElement::ActionBar)), ago(50), "Game not focused", "unfocused", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.value_or("(none)"));
    EXPECT_EQ(hold_reason(c.view, c.picture, now), c.reason);
    EXPECT_STREQ(presence_text(c.view.presence), c.presence);
    EXPECT_EQ(readings_live(c.view, c.picture, now), c.live);
  }
}

// Starts with everything in place for choosing key 4 (input on, a rule, a mapped slot that is
// ready), so an empty choice in these tests comes from a hold.
struct HeldLoop : ::testing::Test {
  AppState st;
  testing::FakeClock clock;
  // Built from st and clock, and members are initialised in declaration order, so both must stay
  // above it.
  DecisionLoop loop{DecisionShared::from(st), clock};

  HeldLoop() {
    st.input_enabled->store(true);
    *st.hero_settings->write() = default_hero_settings("Tariq");
    PriorityRule r;
    r.ability_id = "leap_smash";
    r.hotkey = "4";
    // Default settings start in Chill mode, so this is the list the loop works from.
    st.hero_settings->write()->rules_chill = {r};
    // Slot 3 is also the one marked ready below; the two numbers must agree or the rule has no
    // ready slot behind it.
    st.calibration->lock()->hotkey_map["4"] = 3;
    auto g = st.game_state->write();
    g->slots[3].ready = true;
  }
  // Stamps the picture with the current fake time, so its age is 0 until a test advances the clock
  // without calling seen again.
  void game(Presence p, ElementSet covered = 0) {
    *st.game_window->lock() = view(p, covered);
    st.picture_clock->seen(clock.now());
  }
};

TEST_F(HeldLoop, HoldsDropsThePendingKeyLogsOnceAndResumesByItself) {
  game(Presence::Focused);
  DecisionPass p = loop.step();
  ASSERT_EQ(p.kind, DecisionPass::Kind::Evaluation);
  EXPECT_EQ(p.choice, "4");

  // The player clicks into a chat: the key chosen a moment ago is withdrawn.
  game(Presence::Unfocused);
  // Gathers the log of five passes, so that one line in total proves the hold is logged when it
  // begins and not on each pass.
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) {
    p = loop.step();
    EXPECT_EQ(p.kind, DecisionPass::Kind::Held);
    EXPECT_EQ(p.hold_reason, "Game not focused");
    EXPECT_FALSE(p.choice);
    EXPECT_FALSE(st.pending_key->lock()->has_value());
    lines.insert(lines.end(), p.log.begin(), p.log.end());
    clock.advance(milliseconds(100));
    // Keeps the picture fresh while time passes, leaving the lost focus as the one reason to hold.
    st.picture_clock->seen(clock.now());
  }
  EXPECT_THAT(lines, ElementsAre("[ROT] held: Game not focused"));

  // Back in the game: the rotation goes on with no switch touched.
  game(Presence::Focused);
  p = loop.step();
  EXPECT_EQ(p.kind, DecisionPass::Kind::Evaluation);
  EXPECT_EQ(p.log.front(), "[ROT] resumed");
  EXPECT_EQ(p.choice, "4");
  EXPECT_TRUE(st.input_enabled->load());
}

TEST_F(HeldLoop, AClosedGameOrAStillPictureChoosesNothing) {
  game(Presence::Missing);
  EXPECT_EQ(loop.step().hold_reason, "Game window not found");

  game(Presence::Focused);
  clock.advance(milliseconds(1500));  // no picture since
  DecisionPass p = loop.step();
  EXPECT_EQ(p.hold_reason, "No picture of the game for 1 s");
  EXPECT_FALSE(p.choice);
  // The seconds counting up are the same hold: no new line.
  clock.advance(milliseconds(2000));
  // The picture is now 1500 + 2000 = 3500 ms old, which gives 3 s. The text differs from the last
  // pass, yet the log stays empty.
  p = loop.step();
  EXPECT_EQ(p.hold_reason, "No picture of the game for 3 s");
  EXPECT_TRUE(p.log.empty());
}

TEST_F(HeldLoop, OwnWindowOverAReadPartHolds) {
  game(Presence::Focused, element_bit(ReadElement::ActionBar));
  DecisionPass p = loop.step();
  EXPECT_EQ(p.hold_reason, "Quillon's window covers the action bar");
  EXPECT_THAT(p.log, ElementsAre("[ROT] held: Quillon's window covers the action bar"));
}

// Answers with whatever presence holds when asked. Tests keep a shared pointer to it, so they can
// change the answer after the sender or poller has been built.
class ScriptedProbe final : public GameFocusProbe {
 public:
  Presence presence_now() override {
    ++asked;
    return presence;
  }
  Presence presence = Presence::Focused;
  int asked = 0;
};

struct SenderFocus : ::testing::Test {
  AppState st;
  testing::FakeClock clock;
  testing::ClockSleeper sleeper{clock};
  testing::RecordingKeys keys{clock};
  testing::ScriptedRandom random;
  std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
  // The probe has to be swapped in before construction, hence the lambda that edits the shared
  // parts first. It reads probe, which must therefore be declared above.
  InputSender sender{[&] {
                       InputShared s = InputShared::from(st);
                       s.focus_probe = probe;
                       return s;
                     }(),
                     keys, sleeper, clock, random};
  SenderFocus() {
    st.input_enabled->store(true);
    st.calibration->lock()->hotkey_map["4"] = 3;
  }
  void hand(const std::string& key) { *st.pending_key->lock() = key; }
};

TEST_F(SenderFocus, AKeyGoesOutOnlyWhileTheGameHasTheKeyboard) {
  for (Presence p : {Presence::Unfocused, Presence::Missing}) {
    probe->presence = p;
    hand("4");
    EXPECT_EQ(sender.tick().outcome, InputSender::Outcome::Held);
    EXPECT_TRUE(keys.events.empty());
    // Dropped, not kept for later, and no press reported to the loop.
    EXPECT_FALSE(st.pending_key->lock()->has_value());
    EXPECT_FALSE(st.last_press->lock()->has_value());
  }
  // The refused cases run first because keys.events is not cleared between steps: after a real
  // press it could no longer be checked for being empty.
  probe->presence = Presence::Focused;
  hand("4");
  EXPECT_EQ(sender.tick().outcome, InputSender::Outcome::Pressed);
  EXPECT_FALSE(keys.events.empty());
}

TEST(BurstFocus, StopsAtTheFirstStepTheGameWouldNotGet) {
  AppState st;
  testing::FakeClock clock;
  testing::ClockSleeper sleeper{clock};
  testing::RecordingKeys keys{clock};
  testing::FakeKeyboard keyboard;
  auto probe = std::make_shared<ScriptedProbe>();
  st.ui_settings->write()->burst_hotkey = 0x7B;
  st.hero_settings->write()->burst_sequence = {"1", "2", "3"};
  HotkeyShared shared = HotkeyShared::from(st);
  shared.focus_probe = probe;
  HotkeyPoller poller(shared, keyboard, keys, sleeper, clock);
  // The player alt-tabs away after the first step.
  sleeper.after_sleep = [&] {
    // Focus is lost once a key event has been recorded, so step "1" goes out and step "2" is the
    // first to be refused.
    if (!keys.events.empty()) probe->presence = Presence::Unfocused;
  };
  keyboard.down[0x7B] = true;
  ::testing::internal::CaptureStderr();
  poller.poll();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::uint16_t> downs;
  for (const auto& [e, t] : keys.events) {
    // A press also records its release, so only key-down events are counted as steps.
    if (!e.key_up) downs.push_back(e.vk);
  }
  EXPECT_THAT(downs, ElementsAre('1'));
  EXPECT_THAT(err, HasSubstr("[burst] stopped"));
}

}  // namespace
}  // namespace quillon
