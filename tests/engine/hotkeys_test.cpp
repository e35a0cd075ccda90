#include "engine/hotkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/fakes.h"
#include "platform/virtual_shell.h"
#include "store/hero_choices.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

struct HotkeyRig {
  testing::FakeClock clock;
  testing::ClockSleeper sleeper{clock};
  testing::RecordingKeys keys{clock};
  testing::FakeKeyboard keyboard;
  VirtualWebShell shell;
  AppState st;
  std::unique_ptr<HotkeyPoller> poller;
  std::string err;

  HotkeyRig() {
    st.shell = &shell;
    *st.hero_settings->write() = default_hero_settings("Tariq");
    poller = std::make_unique<HotkeyPoller>(HotkeyShared::from(st), keyboard, keys, sleeper, clock);
  }
  void ui(const std::function<void(UiSettings&)>& f) { f(*st.ui_settings->write()); }
  void poll(int n = 1) {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < n; ++i) poller->poll();
    err += ::testing::internal::GetCapturedStderr();
  }
  // Polls every 50 ms for `ms`, as the thread does.
  void poll_for(int ms) {
    for (int t = 0; t < ms; t += 50) {
      clock.advance(milliseconds(50));
      poll();
    }
  }
  void tap(std::uint32_t vk) {
    keyboard.down[vk] = true;
    poll();
    keyboard.down[vk] = false;
  }
  std::vector<std::pair<std::string, Json>> events() const { return shell.events(); }
};

struct Hotkeys : HotkeyRig, ::testing::Test {};

TEST_F(Hotkeys, HoldingStartStopTogglesOnce) {
  keyboard.down[107] = true;
  poll(20);
  EXPECT_TRUE(st.input_enabled->load());
  EXPECT_THAT(events(), ElementsAre(Pair("input-toggled", Json(true))));
  EXPECT_THAT(err, HasSubstr("[hotkey] Start/Stop -> input_enabled=true\n"));
  keyboard.down[107] = false;
  poll();
  keyboard.down[107] = true;
  poll();
  EXPECT_FALSE(st.input_enabled->load());
  EXPECT_EQ(events().back(), std::make_pair(std::string("input-toggled"), Json(false)));
}

TEST_F(Hotkeys, ModeToggleSwitchesBetweenSpendAndChill) {
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"Spend", "Chill"}, {"Chill", "Spend"}, {"spend", "Spend"}, {"whatever", "Spend"}}) {
    st.hero_settings->write()->mode = from;
    keyboard.down[109] = true;
    poll();
    keyboard.down[109] = false;
    poll();
    EXPECT_EQ(st.hero_settings->read()->mode, to) << from;
    EXPECT_EQ(events().back(), std::make_pair(std::string("mode-changed"), Json(to)));
  }
  EXPECT_THAT(err, HasSubstr("[hotkey] Mode toggle -> mode=Chill\n"));
}

// The toggled mode is the hero's stored mode, as set_mode keeps it.
TEST_F(Hotkeys, ModeToggleIsStoredForTheHero) {
  testing::TempDir data;
  st.data_dir = data.str();
  poller = std::make_unique<HotkeyPoller>(HotkeyShared::from(st), keyboard, keys, sleeper, clock);
  tap(109);
  poll();
  EXPECT_EQ(st.hero_settings->read()->mode, "Spend");
  EXPECT_EQ(stored_hero_choices(data.str(), "Tariq").mode, "Spend");
  tap(109);
  poll();
  EXPECT_EQ(stored_hero_choices(data.str(), "Tariq").mode, "Chill");
}

TEST_F(Hotkeys, ModeTogglePressIsDroppedWhileSettingsAreBusy) {
  {
    auto reader = st.hero_settings->read();
    keyboard.down[109] = true;
    poll();
  }
  EXPECT_EQ(st.hero_settings->read()->mode, "Chill");
  EXPECT_TRUE(events().empty());
  poll();  // still held: no second chance
  EXPECT_EQ(st.hero_settings->read()->mode, "Chill");
}

TEST_F(Hotkeys, MountPauseHoldsUntilAResumeKey) {
  ui([](UiSettings& s) { s.mount_pause_key = 0x70; });  // F1, not a resume key
  keyboard.down[0x70] = true;
  poll(3);
  EXPECT_TRUE(st.mount_paused->load());
  EXPECT_THAT(err, HasSubstr("[hotkey] Mount pause engaged \xE2\x80\x94 press any key to resume\n"));
  keyboard.down['Q'] = true;
  keyboard.down[0x06] = true;
  poll();
  EXPECT_FALSE(st.mount_paused->load());
  EXPECT_THAT(err, HasSubstr("[hotkey] Mount pause released by key vk=0x51\n"));
}

TEST_F(Hotkeys, MountPauseOnAResumeKeyReleasesAtOnce) {
  ui([](UiSettings& s) { s.mount_pause_key = 'Z'; });
  keyboard.down['Z'] = true;
  poll();
  EXPECT_FALSE(st.mount_paused->load());
  EXPECT_THAT(err, HasSubstr("engaged"));
  EXPECT_THAT(err, HasSubstr("released by key vk=0x5a"));
}

TEST_F(Hotkeys, ResumeKeyAlreadyHeldReleasesAtTheSamePoll) {
  ui([](UiSettings& s) { s.mount_pause_key = 0x70; });
  keyboard.down['W'] = true;
  keyboard.down['1'] = true;
  keyboard.down[0x70] = true;
  poll();
  EXPECT_FALSE(st.mount_paused->load());
  EXPECT_THAT(err, HasSubstr("released by key vk=0x31\n"));  // digits come first
}

TEST_F(Hotkeys, ResumeKeysAreWatchedOnlyWhileAMountKeyIsSet) {
  ui([](UiSettings& s) { s.mount_pause_key = 0x70; });
  keyboard.down[0x70] = true;
  poll();
  ui([](UiSettings& s) { s.mount_pause_key = 0; });
  keyboard.down[0x05] = true;
  poll();
  EXPECT_TRUE(st.mount_paused->load());
  ui([](UiSettings& s) { s.mount_pause_key = 0x70; });
  poll();
  EXPECT_FALSE(st.mount_paused->load());
  EXPECT_THAT(err, HasSubstr("vk=0x5\n"));
}

TEST_F(Hotkeys, PauseKeySuspendsInputForItsDuration) {
  st.input_enabled->store(true);
  keyboard.down['Z'] = true;  // pause_key_1 default, 800 ms
  poll();
  EXPECT_THAT(err, HasSubstr("[hotkey] Pause key (vk=0x5a) -> 800ms\n"));
  EXPECT_THAT(events(), ElementsAre(Pair("input-toggled", Json(false))));
  EXPECT_FALSE(st.input_enabled->load());
  poll_for(750);  // the key is still held: one pause only
  EXPECT_FALSE(st.input_enabled->load());
  poll_for(50);
  EXPECT_TRUE(st.input_enabled->load());
  EXPECT_THAT(events(), ElementsAre(Pair("input-toggled", Json(false)), Pair("input-toggled", Json(true))));
  EXPECT_TRUE(sleeper.sleeps.empty());  // the thread goes on polling meanwhile
}

TEST_F(Hotkeys, PauseOrBurstWhileInputIsOffLeavesItOff) {
  ui([](UiSettings& s) { s.burst_hotkey = 0x71; });
  st.hero_settings->write()->burst_sequence = {"1", "2"};
  tap('Z');
  EXPECT_THAT(err, HasSubstr("[hotkey] Pause key (vk=0x5a) ignored: input is off\n"));
  tap(0x71);
  poll_for(2000);
  EXPECT_FALSE(st.input_enabled->load());
  EXPECT_THAT(events(), ElementsAre(Pair("burst-start", Json(2)), Pair("burst-done", Json(true))));
  EXPECT_EQ(keys.events.size(), 4u);  // the burst itself still presses
}

// What the user chooses while a pause holds input off stands when it ends.
TEST_F(Hotkeys, ChoiceMadeDuringAPauseIsKept) {
  struct Case {
    const char* name;
    std::function<void(HotkeyRig&)> choose;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"command off", [](HotkeyRig& h) { h.st.input_enabled->store(false); }, false},
      {"command on", [](HotkeyRig& h) { h.st.input_enabled->store(true); }, true},
      {"start/stop hotkey", [](HotkeyRig& h) { h.tap(107); }, true},
      {"start/stop hotkey twice",
       [](HotkeyRig& h) {
         h.tap(107);
         h.poll();
         h.tap(107);
       },
       false},
  };
  for (const auto& c : cases) {
    HotkeyRig h;
    h.st.input_enabled->store(true);
    h.tap('Z');
    h.poll_for(300);
    c.choose(h);
    const auto told = h.events();
    h.poll_for(2000);
    EXPECT_EQ(h.st.input_enabled->load(), c.expected) << c.name;
    // The pause's end neither switches nor says anything once someone decided.
    EXPECT_EQ(h.events(), told) << c.name;
  }
}

TEST_F(Hotkeys, SecondPauseKeyExtendsTheRunningPause) {
  ui([](UiSettings& s) {
    s.pause_key_3 = 'P';
    s.pause_dur_3 = 600;
  });
  st.input_enabled->store(true);
  tap('Z');  // 800 ms
  poll_for(500);
  tap('P');  // now ends 600 ms from here, later than the first
  poll_for(400);
  EXPECT_FALSE(st.input_enabled->load());
  poll_for(250);
  EXPECT_TRUE(st.input_enabled->load());
  EXPECT_THAT(events(), ElementsAre(Pair("input-toggled", Json(false)), Pair("input-toggled", Json(true))));
}

TEST_F(Hotkeys, BurstDuringAPauseLeavesThePauseInCharge) {
  ui([](UiSettings& s) { s.burst_hotkey = 0x71; });
  st.hero_settings->write()->burst_sequence = {"1"};
  st.input_enabled->store(true);
  tap('Z');
  poll_for(100);
  tap(0x71);
  EXPECT_FALSE(st.input_enabled->load());  // the burst did not end the pause
  poll_for(800);
  EXPECT_TRUE(st.input_enabled->load());
}

TEST_F(Hotkeys, CommandDuringABurstIsKept) {
  ui([](UiSettings& s) { s.burst_hotkey = 0x71; });
  st.hero_settings->write()->burst_sequence = {"1", "2", "3"};
  st.input_enabled->store(true);
  int sleeps = 0;
  sleeper.after_sleep = [&] {
    if (++sleeps == 3) st.input_enabled->store(false);  // the stop button, mid-burst
  };
  tap(0x71);
  EXPECT_FALSE(st.input_enabled->load());
}

TEST_F(Hotkeys, PauseKeysRunInOrderAndZeroKeysAreSkipped) {
  ui([](UiSettings& s) {
    s.pause_key_1 = 0;
    s.pause_key_3 = 'P';
    s.pause_dur_3 = 600;
  });
  st.input_enabled->store(true);
  keyboard.down[0] = true;
  keyboard.down[5] = true;  // pause_key_2 default: mouse button 4, 1000 ms
  keyboard.down['P'] = true;
  poll();
  // Both logged; the first one paused, the second lengthened it.
  EXPECT_THAT(err, HasSubstr("[hotkey] Pause key (vk=0x5) -> 1000ms\n"));
  EXPECT_THAT(err, HasSubstr("[hotkey] Pause key (vk=0x50) -> 600ms\n"));
  EXPECT_EQ(err.find("vk=0x0"), std::string::npos);
}

TEST_F(Hotkeys, BurstPressesTheSequenceWithInputOff) {
  ui([](UiSettings& s) { s.burst_hotkey = 0x71; });
  st.hero_settings->write()->burst_sequence = {"1", "s-E", "bogus"};
  st.input_enabled->store(true);
  keyboard.down[0x71] = true;
  poll();
  EXPECT_THAT(events(), ElementsAre(Pair("burst-start", Json(3)), Pair("burst-done", Json(true))));
  EXPECT_THAT(err, HasSubstr("[burst] firing 3 abilities\n"));
  EXPECT_THAT(err, HasSubstr("[burst] complete\n"));
  ASSERT_EQ(keys.events.size(), 6u);
  EXPECT_EQ(keys.events[0].first.vk, '1');
  EXPECT_EQ(keys.events[2].first.vk, kVkLeftShift);
  EXPECT_EQ(keys.events[3].first.vk, 'E');
  // 60 ms press + 120, 90 ms press + 120, nothing + 120.
  EXPECT_EQ(keys.events[2].second - keys.events[0].second, milliseconds(180));
  EXPECT_EQ(sleeper.sleeps.back(), milliseconds(120));
  EXPECT_EQ(clock.now() - keys.events[0].second, milliseconds(60 + 120 + 90 + 120 + 120));
  EXPECT_TRUE(st.input_enabled->load());
}

TEST_F(Hotkeys, EmptyBurstDoesNothing) {
  ui([](UiSettings& s) { s.burst_hotkey = 0x71; });
  keyboard.down[0x71] = true;
  poll();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(err.find("[burst]"), std::string::npos);
}

TEST_F(Hotkeys, HideMenuNeedsItsModifierWhenTheKeyGoesDown) {
  (void)shell.create_window(WindowSpec{"main", "index.html", "Quillon", 800, 600, 0, 0, true, true, false});
  (void)shell.show("main");
  keyboard.down[192] = true;  // no Alt yet
  poll();
  keyboard.down[0x12] = true;  // Alt after the key: nothing
  poll();
  EXPECT_TRUE(shell.is_visible("main").value_or(false));

  keyboard.down[192] = false;
  poll();
  keyboard.down[192] = true;
  poll();
  EXPECT_FALSE(shell.is_visible("main").value_or(true));
  keyboard.down[192] = false;
  keyboard.down[0x12] = false;
  keyboard.down[0xA4] = true;  // left Alt counts too
  poll();
  keyboard.down[192] = true;
  poll();
  EXPECT_TRUE(shell.is_visible("main").value_or(false));

  ui([](UiSettings& s) { s.hotkey_hide_modifier = 7; });  // no modifier
  keyboard.down[0xA4] = false;
  keyboard.down[192] = false;
  poll();
  keyboard.down[192] = true;
  poll();
  EXPECT_FALSE(shell.is_visible("main").value_or(true));
}

TEST_F(Hotkeys, MiniModeKeyIsNotWatched) {
  ui([](UiSettings& s) { s.hotkey_mini_mode = 'M'; });
  keyboard.down['M'] = true;
  poll(2);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(err.empty());
}

// The rotation's key is also pause key 1 (Z). The hotkey thread polls while
// the input sender holds Z down, as the two threads do.
TEST_F(Hotkeys, ProgramsOwnPressOfAPauseKeyDoesNotPause) {
  keyboard.echo = &keys;
  testing::ClockSleeper sender_sleeper{clock};
  testing::ScriptedRandom random;
  InputSender sender{InputShared::from(st), keys, sender_sleeper, clock, random};
  int polls_during_presses = 0;
  sender_sleeper.after_sleep = [&] {
    polls_during_presses += keyboard.is_down('Z') ? 1 : 0;
    poll();
  };
  st.input_enabled->store(true);
  for (int i = 0; i < 5; ++i) {
    *st.pending_key->lock() = "Z";
    random.draws = {static_cast<std::uint32_t>(i % 2 == 0 ? 0 : 9)};  // single and double taps
    clock.advance(milliseconds(300));
    ASSERT_EQ(sender.tick().outcome, InputSender::Outcome::Pressed);
  }
  EXPECT_GT(polls_during_presses, 0);  // the poller did look while Z was down
  EXPECT_TRUE(st.input_enabled->load());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(err.find("Pause key"), std::string::npos);

  tap('Z');  // the user's own press still pauses
  EXPECT_FALSE(st.input_enabled->load());
  EXPECT_THAT(events(), ElementsAre(Pair("input-toggled", Json(false))));
}

// A key the program presses neither starts a new press of the user's nor
// hides one: the user's state before the program's press carries over.
TEST_F(Hotkeys, ProgramsPressLeavesTheUsersKeyStateAlone) {
  keyboard.echo = &keys;
  ui([](UiSettings& s) { s.hotkey_toggle_mode = 'M'; });
  auto program = [&](bool user_down_meanwhile) {
    keys.send({'M', 0, false});
    poll();
    if (user_down_meanwhile) keyboard.down['M'] = true;
    poll();
    keys.send({'M', 0, true});
    clock.advance(milliseconds(50));
    poll();
  };
  auto toggles = [&] { return events().size(); };

  program(false);  // alone
  EXPECT_EQ(toggles(), 0u);
  keyboard.down['M'] = true;  // the user holds M ...
  poll();
  EXPECT_EQ(toggles(), 1u);
  program(false);  // ... while the program presses it too
  EXPECT_EQ(toggles(), 1u);
  keyboard.down['M'] = false;
  poll();
  program(true);  // the user goes down during the program's press: counted once it ends
  EXPECT_EQ(toggles(), 2u);
  poll(3);
  EXPECT_EQ(toggles(), 2u);
}

TEST_F(Hotkeys, ProgramsKeysNeitherEndTheMountPauseNorActAsModifier) {
  keyboard.echo = &keys;
  ui([](UiSettings& s) {
    s.mount_pause_key = 0x70;
    s.hotkey_hide_modifier = 4;  // Shift
  });
  (void)shell.create_window(WindowSpec{"main", "index.html", "Quillon", 800, 600, 0, 0, true, true, false});
  (void)shell.show("main");
  tap(0x70);
  ASSERT_TRUE(st.mount_paused->load());

  // A choice already waiting is still pressed during the mount pause: "s-1".
  keys.send({kVkLeftShift, kScanLeftShift, false});
  keys.send({'1', 0, false});
  keyboard.down[192] = true;  // the hide key, with only the program's Shift down
  poll();
  EXPECT_TRUE(st.mount_paused->load());
  EXPECT_TRUE(shell.is_visible("main").value_or(false));
  keys.send({'1', 0, true});
  keys.send({kVkLeftShift, kScanLeftShift, true});
  keyboard.down[192] = false;
  clock.advance(milliseconds(50));
  poll();
  EXPECT_TRUE(st.mount_paused->load());

  keyboard.down[0x10] = keyboard.down[0xA1] = true;  // the user's own Shift does count
  tap(192);
  EXPECT_FALSE(shell.is_visible("main").value_or(true));
  keyboard.down['1'] = true;
  poll();
  EXPECT_FALSE(st.mount_paused->load());
}

// F8 as the cooldown hold key in the tests below, unless a case says otherwise.
constexpr std::uint32_t kVkHold = 0x77;

bool holding(const HotkeyRig& h) { return h.st.cooldown_mode->load(); }

TEST_F(Hotkeys, CooldownHotkeyTogglesTheHoldOncePerPress) {
  ui([](UiSettings& s) {
    s.cooldown_hotkey = kVkHold;
    s.cooldown_auto_resume = false;
  });
  keyboard.down[kVkHold] = true;
  poll(20);  // held for a second: one toggle
  EXPECT_TRUE(holding(*this));
  EXPECT_THAT(err, HasSubstr("[hotkey] Cooldown hold -> cooldown_mode=true\n"));
  keyboard.down[kVkHold] = false;
  poll();
  tap(kVkHold);
  EXPECT_FALSE(holding(*this));
  EXPECT_THAT(err, HasSubstr("[hotkey] Cooldown hold -> cooldown_mode=false\n"));
  EXPECT_TRUE(events().empty());  // the pages follow the state they poll
  poll();

  // A mouse button serves as well; with no key set, nothing is watched.
  ui([](UiSettings& s) { s.cooldown_hotkey = 0x06; });
  tap(0x06);
  EXPECT_TRUE(holding(*this));
  ui([](UiSettings& s) { s.cooldown_hotkey = 0; });
  keyboard.down[0] = true;
  poll(3);
  EXPECT_TRUE(holding(*this));
}

// The rotation may press the same key as the hold's (a game key doubling as
// hotkey): that press is the program's, not the user's.
TEST_F(Hotkeys, ProgramsOwnPressOfTheCooldownKeyIsIgnored) {
  keyboard.echo = &keys;
  ui([](UiSettings& s) { s.cooldown_hotkey = 'R'; });
  for (int i = 0; i < 3; ++i) {
    keys.send({'R', 0, false});
    poll(2);
    keys.send({'R', 0, true});
    clock.advance(milliseconds(50));
    poll();
  }
  EXPECT_FALSE(holding(*this));
  EXPECT_EQ(err.find("Cooldown hold"), std::string::npos);
  tap('R');
  EXPECT_TRUE(holding(*this));
}

// The hold switched on at t = 0 by the hotkey; `then` runs from there, and the
// case says whether the hold is still on at each of its checks.
TEST_F(Hotkeys, AutoResumeReleasesTheHoldAfterItsTime) {
  struct Check {
    int at_ms;
    bool on;
  };
  struct Case {
    const char* name;
    bool auto_resume;
    std::uint32_t resume_ms;
    std::function<void(HotkeyRig&)> at_300ms;  // something done 300 ms in
    std::vector<Check> checks;                  // in time order, after that
  };
  const std::vector<Case> cases = {
      {"released at its time, not before", true, 1000, {}, {{950, true}, {1050, false}, {5000, false}}},
      {"auto-resume off keeps it on", false, 1000, {}, {{5000, true}}},
      {"off by hand cancels the timer", true, 1000, [](HotkeyRig& h) { h.tap(kVkHold); },
       {{400, false}, {1100, false}}},
      {"on again restarts the timer", true, 1000,
       [](HotkeyRig& h) {
         h.tap(kVkHold);
         h.poll_for(200);  // now 500 ms in
         h.tap(kVkHold);
       },
       {{1450, true}, {1550, false}}},
      {"a shorter timer counts from the switch-on", true, 5000,
       [](HotkeyRig& h) { h.ui([](UiSettings& s) { s.cooldown_resume_ms = 600; }); }, {{400, true}, {650, false}}},
      {"a longer timer extends it", true, 1000,
       [](HotkeyRig& h) { h.ui([](UiSettings& s) { s.cooldown_resume_ms = 3000; }); },
       {{2950, true}, {3050, false}}},
      {"auto-resume switched off while it runs", true, 1000,
       [](HotkeyRig& h) { h.ui([](UiSettings& s) { s.cooldown_auto_resume = false; }); }, {{4000, true}}},
  };
  for (const Case& c : cases) {
    HotkeyRig h;
    h.ui([&](UiSettings& s) {
      s.cooldown_hotkey = kVkHold;
      s.cooldown_auto_resume = c.auto_resume;
      s.cooldown_resume_ms = c.resume_ms;
    });
    const TimePoint t0 = h.clock.now();
    h.tap(kVkHold);
    ASSERT_TRUE(holding(h)) << c.name;
    h.poll_for(300);
    if (c.at_300ms) c.at_300ms(h);
    for (const Check& check : c.checks) {
      while (h.clock.now() - t0 < milliseconds(check.at_ms)) {
        h.clock.advance(milliseconds(50));
        h.poll();
      }
      EXPECT_EQ(holding(h), check.on) << c.name << " at " << check.at_ms << " ms";
    }
  }
}

TEST_F(Hotkeys, AutoResumeLogsTheReleaseOnce) {
  ui([](UiSettings& s) { s.cooldown_resume_ms = 1000; });
  st.cooldown_hold->set(true, clock.now());  // as the mini window or the command switch it on
  poll_for(2000);
  EXPECT_FALSE(holding(*this));
  const std::string line = "[hotkey] Cooldown hold released after 1000ms (auto-resume)\n";
  ASSERT_THAT(err, HasSubstr(line));
  EXPECT_EQ(err.find(line), err.rfind(line));
}

// The thread's loop on a keyboard that tells of presses: `script` runs at
// the end of each wait (numbered from 1) and sets `keyboard.input` for a press.
void run_waits(HotkeyRig& h, int waits, const std::function<void(int)>& script) {
  std::stop_source stop;
  int n = 0;
  h.keyboard.clock = &h.clock;
  h.keyboard.on_wait = [&] {
    if (++n > waits) {
      stop.request_stop();
      return;
    }
    script(n);
  };
  ::testing::internal::CaptureStderr();
  h.poller->run(stop.get_token());
  h.err += ::testing::internal::GetCapturedStderr();
}

TEST_F(Hotkeys, ThreadWaitsForPressesInsteadOfPolling) {
  run_waits(*this, 4, [&](int n) {
    if (n == 2 || n == 3) {
      keyboard.down[107] = n == 2;  // start/stop down, then up
      keyboard.input = true;
    }
  });
  EXPECT_TRUE(st.input_enabled->load());
  EXPECT_EQ(poller->polls(), 4u);  // one per wait, the press's among them
  EXPECT_THAT(keyboard.waits, ::testing::Each(HotkeyPoller::kQuietLook));
  EXPECT_TRUE(sleeper.sleeps.empty());
}

TEST_F(Hotkeys, ThreadWakesWhenAPauseOrHoldRunsOut) {
  struct Case {
    const char* name;
    std::uint32_t vk;
    milliseconds due;  // the wait after the press
    std::function<bool(HotkeyRig&)> ended;
  };
  const std::vector<Case> cases = {
      {"pause key", 'Z', milliseconds(800), [](HotkeyRig& h) { return h.st.input_enabled->load(); }},
      {"cooldown hold", kVkHold, milliseconds(600), [](HotkeyRig& h) { return !holding(h); }},
  };
  for (const Case& c : cases) {
    HotkeyRig h;
    h.st.input_enabled->store(true);
    h.ui([](UiSettings& s) {
      s.cooldown_hotkey = kVkHold;
      s.cooldown_auto_resume = true;
      s.cooldown_resume_ms = 600;
    });
    bool ended_early = false;
    run_waits(h, 3, [&](int n) {
      if (n == 1) {
        h.keyboard.down[c.vk] = true;
        h.keyboard.input = true;
      }
      if (n == 2) ended_early = c.ended(h);  // the press's poll is still to come
    });
    EXPECT_FALSE(ended_early) << c.name;
    EXPECT_TRUE(c.ended(h)) << c.name;
    EXPECT_THAT(h.keyboard.waits, ElementsAre(HotkeyPoller::kQuietLook, c.due, HotkeyPoller::kQuietLook,
                                              HotkeyPoller::kQuietLook))
        << c.name;
  }
}

TEST_F(Hotkeys, KeyboardThatCannotTellOfPressesIsPolledEvery50ms) {
  std::stop_source stop;
  sleeper.after_sleep = [&] {
    if (sleeper.sleeps.size() == 3) stop.request_stop();
  };
  keyboard.down[107] = true;
  ::testing::internal::CaptureStderr();
  poller->run(stop.get_token());
  err += ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(sleeper.sleeps, ElementsAre(milliseconds(50), milliseconds(50), milliseconds(50)));
  EXPECT_EQ(poller->polls(), 2u);
  EXPECT_TRUE(st.input_enabled->load());
}

TEST(CooldownHoldRecord, OnSinceFollowsTheSwitch) {
  const TimePoint t0{std::chrono::hours(1)};
  CooldownHold hold;
  EXPECT_FALSE(hold.on_since());
  hold.set(true, t0);
  hold.set(true, t0 + milliseconds(700));  // already on: the first moment stands
  EXPECT_EQ(hold.on_since(), t0);
  EXPECT_FALSE(hold.release_if_due(t0 + milliseconds(999), milliseconds(1000)));
  EXPECT_TRUE(hold.release_if_due(t0 + milliseconds(1000), milliseconds(1000)));
  EXPECT_FALSE(hold.on());
  EXPECT_FALSE(hold.release_if_due(t0 + milliseconds(5000), milliseconds(1000)));  // once
  EXPECT_TRUE(hold.toggle(t0 + milliseconds(6000)));
  EXPECT_EQ(hold.on_since(), t0 + milliseconds(6000));
  hold.set(false, t0 + milliseconds(6100));
  EXPECT_FALSE(hold.on_since());
  EXPECT_FALSE(*hold.flag());
}

TEST(HeldKeysRecord, DownUntilReleasedThenForTheSettleTime) {
  using std::chrono::milliseconds;
  const TimePoint t0{std::chrono::hours(1)};
  HeldKeys held(milliseconds(20));
  EXPECT_FALSE(held.held_since(7, t0));
  held.press(7);
  held.release(8, t0);  // never pressed: nothing to let go of
  EXPECT_FALSE(held.held_since(8, t0));
  struct Case {
    int since_ms;  // relative to the release at t0 + 100
    bool held;
  };
  held.release(7, t0 + milliseconds(100));
  for (auto c : std::vector<Case>{{-100, true}, {0, true}, {20, true}, {21, false}, {500, false}}) {
    EXPECT_EQ(held.held_since(7, t0 + milliseconds(100 + c.since_ms)), c.held) << c.since_ms;
  }
  held.press(7);  // down again: held whatever the question
  EXPECT_TRUE(held.held_since(7, t0 + milliseconds(10000)));
}

TEST(InputSwitchStamps, ResumeOnlyWhenNobodyStoredMeanwhile) {
  InputSwitch input;
  EXPECT_FALSE(input.suspend());  // off already: nothing to resume later
  input.store(true);
  auto stamp = input.suspend();
  ASSERT_TRUE(stamp);
  EXPECT_FALSE(input.load());
  EXPECT_TRUE(input.resume(*stamp));
  EXPECT_TRUE(input.load());
  EXPECT_FALSE(input.resume(*stamp));  // spent

  for (bool chosen : {false, true}) {
    input.store(true);
    stamp = input.suspend();
    input.store(chosen);  // the same value as the suspended one counts too
    EXPECT_FALSE(input.resume(*stamp));
    EXPECT_EQ(input.load(), chosen);
  }
}

}  // namespace
}  // namespace quillon
