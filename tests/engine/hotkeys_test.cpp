#include "engine/hotkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/fakes.h"
#include "shell/virtual_shell.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

struct Hotkeys : ::testing::Test {
  testing::FakeClock clock;
  testing::ClockSleeper sleeper{clock};
  testing::RecordingKeys keys{clock};
  testing::FakeKeyboard keyboard;
  VirtualWebShell shell;
  AppState st;
  std::unique_ptr<HotkeyPoller> poller;
  std::string err;

  Hotkeys() {
    st.shell = &shell;
    *st.hero_settings->write() = default_hero_settings("Tariq");
    poller = std::make_unique<HotkeyPoller>(HotkeyShared::from(st), keyboard, keys, sleeper);
  }
  void ui(const std::function<void(UiSettings&)>& f) { f(*st.ui_settings->write()); }
  void poll(int n = 1) {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < n; ++i) poller->poll();
    err += ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::pair<std::string, Json>> events() const { return shell.events(); }
};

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
  keyboard.down['Z'] = true;  // pause_key_1 default, 800 ms
  poll();
  EXPECT_THAT(err, HasSubstr("[hotkey] Pause key (vk=0x5a) -> 800ms\n"));
  EXPECT_THAT(events(), ElementsAre(Pair("input-toggled", Json(false)), Pair("input-toggled", Json(true))));
  EXPECT_THAT(sleeper.sleeps, ElementsAre(milliseconds(800)));
  EXPECT_TRUE(st.input_enabled->load());  // on afterwards although it was off
  poll();
  EXPECT_EQ(sleeper.sleeps.size(), 1u);
}

TEST_F(Hotkeys, PauseKeysRunInOrderAndZeroKeysAreSkipped) {
  ui([](UiSettings& s) {
    s.pause_key_1 = 0;
    s.pause_key_3 = 'P';
    s.pause_dur_3 = 600;
  });
  keyboard.down[0] = true;
  keyboard.down[5] = true;  // pause_key_2 default: mouse button 4, 1000 ms
  keyboard.down['P'] = true;
  poll();
  EXPECT_THAT(sleeper.sleeps, ElementsAre(milliseconds(1000), milliseconds(600)));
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
  shell.create_window(WindowSpec{"main", "index.html", "Quillon", 800, 600, 0, 0, true, true, false});
  shell.show("main");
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

}  // namespace
}  // namespace quillon
