// The whole road, pixels to keys: a private Xvfb, the game stand-in, and the
// real quillon-headless steering it. Every verdict comes from the stand-in's
// log, i.e. from what a game would actually have received.
// gtest goes first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <cstdio>
#include <cstdlib>

#include "e2e/harness.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using namespace e2e;

// Global hotkeys used here: function keys, which no scenario binds, so the
// stand-in only logs them as unbound.
constexpr unsigned kVkStartStop = 0x78;   // F9
constexpr unsigned kVkToggleMode = 0x79;  // F10
constexpr unsigned kVkPause = 0x7A;       // F11
constexpr unsigned kVkBurst = 0x7B;       // F12
constexpr int kPauseMs = 3000;

std::string describe(const std::vector<Press>& ps, std::int64_t origin) {
  std::string s;
  for (const auto& p : ps) {
    s += "  +" + std::to_string(p.t - origin) + "ms " + p.key + (p.used ? " used" : " NOT-used") +
         (p.taps > 1 ? " (x" + std::to_string(p.taps) + ")" : "") + "\n";
  }
  return s;
}

class E2e : public ::testing::Test {
 protected:
  // Starts everything: the stand-in with `name`'s scenario, then Quillon with
  // the calibration, the hotkeys (`ui_changes` over the defaults here) and
  // `name`'s rules, with key pressing on unless `input_on` is false.
  void start(const std::string& name, const std::string& mode = "Chill", const json& ui_changes = json::object(),
             bool input_on = true) {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    const std::string sim_dir = GAME_SIM_DIR;
    log_path_ = dir_.file("sim.log");
    sim_ = std::make_unique<Child>(
        std::vector<std::string>{GAME_SIM_BIN, "--scenario", sim_dir + "/scenarios/" + name + ".json", "--log",
                                 log_path_, "--duration-ms", "60000", "--redraw-ms", "16"},
        dir_.file("sim.stderr"));
    ASSERT_TRUE(wait_for_game(log_path_)) << "game-sim did not start: " << read_file(dir_.file("sim.stderr"));

    dir_.write("appdata/quillon/calibration.json", read_file(sim_dir + "/calibration.json"));
    json ui = {{"hotkey_start_stop", kVkStartStop}, {"hotkey_toggle_mode", kVkToggleMode},
               {"hotkey_hide_menu", 0},           {"pause_key_1", kVkPause},
               {"pause_dur_1", kPauseMs},         {"pause_key_2", 0},
               {"pause_key_3", 0},                {"pause_key_4", 0},
               {"mount_pause_key", 0},            {"burst_hotkey", kVkBurst}};
    ui.update(ui_changes);
    dir_.write("appdata/quillon/ui_settings.json", ui.dump());

    quillon_stderr_ = dir_.file("quillon.stderr");
    quillon_ = std::make_unique<Child>(std::vector<std::string>{QUILLON_HEADLESS_BIN}, quillon_stderr_,
                                       std::vector<std::pair<std::string, std::string>>{
                                           {"APPDATA", dir_.file("appdata")}});
    auto bridge = wait_for_bridge(quillon_stderr_);
    ASSERT_TRUE(bridge) << "quillon-headless printed no URL: " << read_file(quillon_stderr_);
    bridge_ = *bridge;

    const std::string failure = load_rules(bridge_, json::parse(read_file(sim_dir + "/rules/" + name + ".json")), mode);
    ASSERT_EQ(failure, "");
    if (input_on) {
      ASSERT_TRUE(status_ok(invoke("set_input_enabled", {{"enabled", true}})));
    }
    origin_ = now_ms();
  }

  std::string invoke(const std::string& command, const json& body) {
    return bridge_.invoke(command, body);
  }

  SimLog log() const {
    SimLog l;
    std::istringstream in(read_file(log_path_));
    std::string line;
    while (std::getline(in, line)) {
      auto j = json::parse(line, nullptr, false);
      if (!j.is_discarded()) l.lines.push_back(std::move(j));
    }
    return l;
  }

  std::vector<Press> presses(const std::set<std::string>& keys) const { return log().presses(keys); }

  // Waits until `n` presses of `keys` that took effect have reached the game
  // at or after `after`.
  bool wait_presses(const std::set<std::string>& keys, std::size_t n, std::int64_t after,
                    std::chrono::milliseconds limit) {
    return eventually(
        [&] {
          std::size_t c = 0;
          for (const auto& p : presses(keys)) c += (p.used && p.t >= after) ? 1 : 0;
          return c >= n;
        },
        limit);
  }

  // Holds a global hotkey down long enough for the 50 ms poll to see it.
  void tap_global(unsigned vk) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    KeyCode code = XKeysymToKeycode(dpy, XK_F1 + (vk - 0x70));
    ASSERT_NE(code, 0);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(200ms);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
    XCloseDisplay(dpy);
  }

  // get_game_state's answer, or null.
  json game_state() {
    const std::string resp = invoke("get_game_state", json::object());
    const auto body = resp.find("\r\n\r\n");
    if (!status_ok(resp) || body == std::string::npos) return nullptr;
    return json::parse(resp.substr(body + 4), nullptr, false);
  }
  // get_game_state's hold_reason, "" when there is none.
  std::string hold_reason() {
    json g = game_state();
    return g.is_object() && g["hold_reason"].is_string() ? g["hold_reason"].get<std::string>() : "";
  }
  bool input_enabled() {
    json g = game_state();
    return g.is_object() && g.value("input_enabled", false);
  }

  // What the program said and what the game got, for failure messages.
  std::string context() const {
    std::string out = "game received (ms after input on):\n" +
                      describe(presses({"1", "2", "3", "4", "5", "Q", "E", "s-Q"}), origin_);
    std::istringstream in(read_file(quillon_stderr_));
    std::vector<std::string> rot, other;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("[ROT]", 0) == 0) {
        rot.push_back(line);
      } else if (line.rfind("[hotkey]", 0) == 0 || line.rfind("[cooldown_mode]", 0) == 0 ||
                 line.rfind("[burst]", 0) == 0 || line.rfind("[capture]", 0) == 0 ||
                 line.rfind("[PXL]", 0) == 0 || line.rfind("[GCD]", 0) == 0 || line.rfind("[CAST]", 0) == 0) {
        other.push_back(line);
      }
    }
    auto tail = [&out](const std::vector<std::string>& lines, std::size_t n) {
      for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) out += "  " + lines[i] + "\n";
    };
    out += "quillon's events (last lines):\n";
    tail(other, 40);
    out += "quillon's choices (last lines):\n";
    tail(rot, 30);
    return out;
  }

  quillon::testing::Xvfb xvfb_{"1920x1080x24"};
  quillon::testing::TempDir dir_;
  std::string log_path_;
  std::string quillon_stderr_;
  std::unique_ptr<Child> sim_;
  std::unique_ptr<Child> quillon_;
  Bridge bridge_;
  std::int64_t origin_ = 0;
};

const std::set<std::string> kPriorityKeys = {"1", "2", "3"};

// Slots 0 and 1 hold long cooldowns, slot 2 a short one: 1 first, then 2,
// then 3 only while both are down, and 1 again as soon as it is back.
TEST_F(E2e, HighestPriorityFirstAndLowerOnlyWhileHigherIsDown) {
  ASSERT_NO_FATAL_FAILURE(start("e2e_priority"));
  ASSERT_TRUE(wait_presses({"1"}, 2, origin_, 25s)) << context();
  sleep_until_ms(now_ms() + 500);

  SimLog l = log();
  auto ps = l.presses(kPriorityKeys);
  std::vector<Press> used;
  for (const auto& p : ps)
    if (p.used) used.push_back(p);
  ASSERT_GE(used.size(), 4u) << context();
  EXPECT_EQ(used[0].key, "1") << context();
  EXPECT_EQ(used[1].key, "2") << context();
  int threes = 0;
  for (const auto& p : used) {
    if (p.key != "3") continue;
    ++threes;
    // Quillon sees a slot come back a few frames and one pass late.
    for (int slot : {0, 1}) {
      std::int64_t since = l.ready_since(slot, p.t, l.first("start"));
      EXPECT_TRUE(since < 0 || p.t - since < 700)
          << "3 pressed at +" << p.t - origin_ << "ms while slot " << slot << " was ready since +" << since - origin_
          << "ms\n"
          << context();
    }
  }
  EXPECT_GE(threes, 2) << context();
}

// Nothing on cooldown is pressed, and distinct presses keep the global
// cooldown between them.
TEST_F(E2e, NoPressOnCooldownAndGlobalCooldownBetweenPresses) {
  ASSERT_NO_FATAL_FAILURE(start("e2e_priority"));
  ASSERT_TRUE(wait_presses(kPriorityKeys, 10, origin_, 25s)) << context();

  auto ps = presses(kPriorityKeys);
  for (const auto& p : ps) EXPECT_TRUE(p.used) << p.key << " at +" << p.t - origin_ << "ms\n" << context();
  for (std::size_t i = 1; i < ps.size(); ++i) {
    // 700 ms, less slack for when the stand-in stamps a key late.
    EXPECT_GE(ps[i].t - ps[i - 1].t, 600) << ps[i - 1].key << " then " << ps[i].key << "\n" << context();
  }
}

// The heal waits for the player's health to drop to half (at about 5 s); the
// spender waits for the resource, regenerating from 0, to reach 60 (both
// comparisons include the bound).
TEST_F(E2e, ConditionsGateHealOnHealthAndSpenderOnResource) {
  ASSERT_NO_FATAL_FAILURE(start("e2e_conditions"));
  ASSERT_TRUE(eventually(
      [&] {
        SimLog l = log();
        bool heal = false, spend = false;
        for (const auto& p : l.presses({"5", "3"})) {
          heal = heal || (p.key == "5" && p.used);
          spend = spend || (p.key == "3" && p.used);
        }
        return heal && spend;
      },
      25s))
      << context();

  SimLog l = log();
  std::int64_t hurt = -1;
  for (const auto& j : l.lines) {
    if (j.value("event", "") == "player_hp" && j.value("value", 100) <= 50) {
      hurt = j["t_ms"];
      break;
    }
  }
  ASSERT_GE(hurt, 0) << "player never dropped under half";
  auto ps = l.presses({"1", "3", "5"});
  bool filler_before_spender = false;
  for (const auto& p : ps) {
    if (p.key == "1" && p.used) filler_before_spender = true;
    if (p.key == "5") {
      EXPECT_GT(p.t, hurt) << "heal pressed at full health\n" << context();
      EXPECT_LT(p.t - hurt, 3000) << "heal late\n" << context();
    }
    if (p.key == "3") {
      EXPECT_TRUE(filler_before_spender) << context();
      // Resource only grows while Quillon looks, so the game's value at the
      // press is at least what Quillon saw.
      EXPECT_GE(l.value_at("resource", p.t, 0), 60) << "3 at +" << p.t - origin_ << "ms\n" << context();
      EXPECT_TRUE(p.used) << context();
    }
  }
}

// The toggle-mode hotkey swaps Chill (key 1) for Spend (key 4); start/stop
// then silences everything.
TEST_F(E2e, ModeHotkeySwitchesRuleSetAndStartStopSilences) {
  ASSERT_NO_FATAL_FAILURE(start("e2e_mode"));
  ASSERT_TRUE(wait_presses({"1"}, 2, origin_, 20s)) << context();
  EXPECT_TRUE(presses({"4"}).empty()) << context();

  std::int64_t toggled = now_ms();
  tap_global(kVkToggleMode);
  ASSERT_TRUE(wait_presses({"4"}, 2, toggled, 10s)) << context();
  for (const auto& p : presses({"1"})) {
    EXPECT_LT(p.t, toggled + 1000) << "Chill key after the switch\n" << context();
  }

  std::int64_t stopped = now_ms();
  tap_global(kVkStartStop);
  sleep_until_ms(stopped + 4000);
  for (const auto& p : presses({"1", "4"})) {
    // A press already under way may still land.
    EXPECT_LT(p.t, stopped + 600) << "pressed after stop\n" << context();
  }
}

// A pause key holds presses for its duration; the burst hotkey presses the
// burst sequence in order, about 120 ms apart, and the rotation goes on.
TEST_F(E2e, PauseKeyHoldsPressesAndBurstPressesSequenceInOrder) {
  ASSERT_NO_FATAL_FAILURE(start("e2e_pause_burst"));
  ASSERT_TRUE(wait_presses({"1"}, 2, origin_, 20s)) << context();

  std::int64_t paused = now_ms();
  tap_global(kVkPause);
  ASSERT_TRUE(wait_presses({"1"}, 1, paused + 600, kPauseMs * 1ms + 6s)) << context();
  for (const auto& p : presses({"1"})) {
    if (p.t < paused + 600) continue;
    EXPECT_GE(p.t, paused + kPauseMs - 200) << "pressed during the pause\n" << context();
    break;
  }

  std::int64_t burst = now_ms();
  tap_global(kVkBurst);
  ASSERT_TRUE(wait_presses({"3"}, 1, burst, 5s)) << context();
  std::vector<Press> seq;
  for (const auto& p : presses({"E", "2", "3"}))
    if (p.t >= burst) seq.push_back(p);
  ASSERT_EQ(seq.size(), 3u) << context();
  EXPECT_EQ(seq[0].key, "E");
  EXPECT_EQ(seq[1].key, "2");
  EXPECT_EQ(seq[2].key, "3");
  for (std::size_t i = 0; i < seq.size(); ++i) {
    EXPECT_TRUE(seq[i].used) << context();
    EXPECT_EQ(seq[i].taps, 1) << "a burst step is one tap\n" << context();
    if (i > 0) {
      // 60 ms of key plus 120 ms between steps, as the stand-in sees them
      // arrive: delivery can shorten one gap by a few tens of ms, but without
      // the pause between steps it would be the key's 60 ms.
      EXPECT_GE(seq[i].t - seq[i - 1].t, 110) << context();
      EXPECT_LE(seq[i].t - seq[i - 1].t, 800) << context();
    }
  }
  EXPECT_LT(seq[0].t - burst, 1500) << context();
  EXPECT_TRUE(wait_presses({"1"}, 1, seq[2].t, 6s)) << "rotation did not resume\n" << context();
}

// The cooldown hold key toggles cooldown mode; with auto-resume on, the hold
// releases itself once its timer has run.
TEST_F(E2e, CooldownHoldKeyTogglesAndAutoResumeReleasesIt) {
  constexpr unsigned kVkHold = 0x76;  // F7
  constexpr int kResumeMs = 1000;
  ASSERT_NO_FATAL_FAILURE(start("e2e_mode", "Chill",
                                {{"cooldown_hotkey", kVkHold}, {"cooldown_auto_resume", false},
                                 {"cooldown_resume_ms", kResumeMs}},
                                false));
  auto holding = [&](bool want) {
    return eventually(
        [&] {
          json g = game_state();
          return g.is_object() && g.value("cooldown_mode", !want) == want;
        },
        10s);
  };
  ASSERT_TRUE(holding(false)) << context();

  tap_global(kVkHold);
  ASSERT_TRUE(holding(true)) << context();
  // Auto-resume is off: the hold stays well past its timer.
  sleep_until_ms(now_ms() + 2 * kResumeMs);
  EXPECT_TRUE(game_state().value("cooldown_mode", false)) << context();
  tap_global(kVkHold);
  ASSERT_TRUE(holding(false)) << context();

  ASSERT_TRUE(status_ok(invoke("save_ui_settings", {{"settingsJson", json{{"cooldown_auto_resume", true}}.dump()}})));
  // Let a poll see the key up between the two taps, or they are one press.
  sleep_until_ms(now_ms() + 500);
  const std::int64_t pressed = now_ms();
  tap_global(kVkHold);
  ASSERT_TRUE(eventually(
      [&] {
        return read_file(quillon_stderr_).find("[hotkey] Cooldown hold released after 1000ms (auto-resume)") !=
               std::string::npos;
      },
      10s))
      << context();
  EXPECT_TRUE(holding(false)) << context();
  // Released by its timer, so no sooner than it allows (load only delays it).
  EXPECT_GE(now_ms() - pressed, kResumeMs - 100) << context();
  const std::string err = read_file(quillon_stderr_);
  std::size_t ons = 0;
  for (std::size_t at = 0; (at = err.find("[hotkey] Cooldown hold -> cooldown_mode=true", at)) != std::string::npos;
       ++at) {
    ++ons;
  }
  EXPECT_EQ(ons, 2u) << context();
}

// With the rotation switched off, neither a pause key nor the burst switches
// it on: nothing but the burst's own steps reaches the game.
TEST_F(E2e, PauseAndBurstWhileStoppedKeepItStopped) {
  constexpr int kShortPauseMs = 1000;
  ASSERT_NO_FATAL_FAILURE(start("e2e_pause_burst", "Chill", {{"pause_dur_1", kShortPauseMs}}, false));
  // Quillon reads the game (a full resource bar) before the keys go down.
  ASSERT_TRUE(eventually(
      [&] {
        json g = game_state();
        return g.is_object() && g.value("focus", 0) > 50;
      },
      20s))
      << context();

  tap_global(kVkPause);
  sleep_until_ms(now_ms() + kShortPauseMs + 2000);
  EXPECT_FALSE(input_enabled()) << context();
  EXPECT_TRUE(presses({"1"}).empty()) << "a pause switched the rotation on\n" << context();

  const std::int64_t burst = now_ms();
  tap_global(kVkBurst);
  ASSERT_TRUE(wait_presses({"3"}, 1, burst, 5s)) << context();
  sleep_until_ms(now_ms() + 2500);
  EXPECT_FALSE(input_enabled()) << context();
  EXPECT_TRUE(presses({"1"}).empty()) << "the burst switched the rotation on\n" << context();
  EXPECT_NE(read_file(quillon_stderr_).find("ignored: input is off"), std::string::npos) << context();
}

// The rule's key is also a pause key: the program's own presses of it must
// not pause the rotation, which keeps pressing it as its cooldown allows.
TEST_F(E2e, OwnPressOfAPauseKeyDoesNotPause) {
  constexpr unsigned kVkQ = 0x51;
  ASSERT_NO_FATAL_FAILURE(start("e2e_own_keys", "Chill", {{"pause_key_1", kVkQ}, {"pause_dur_1", kPauseMs}}));
  ASSERT_TRUE(wait_presses({"Q"}, 1, origin_, 20s)) << context();
  const std::int64_t first = presses({"Q"}).front().t;
  // One press a second (the slot's cooldown); a pause after each would allow two.
  ASSERT_TRUE(wait_presses({"Q"}, 5, first, 9s)) << context();
  EXPECT_EQ(read_file(quillon_stderr_).find("Pause key"), std::string::npos) << context();
  EXPECT_TRUE(input_enabled()) << context();
}

// The game window goes away at 5 s and comes back at 8 s: presses stop, and
// resume within a few seconds of the window's return.
// The reopened window is a new X window, so capture must find it again by title.
TEST_F(E2e, WindowClosedAndReopenedCaptureRecovers) {
  ASSERT_NO_FATAL_FAILURE(start("e2e_window"));
  std::int64_t reopened = -1;
  ASSERT_TRUE(eventually(
      [&] {
        reopened = log().first("window_opened");
        return reopened >= 0;
      },
      20s))
      << context();
  ASSERT_TRUE(wait_presses({"1"}, 2, reopened, 12s)) << "presses did not resume\n" << context();

  SimLog l = log();
  std::int64_t closed = l.first("window_closed");
  ASSERT_GE(closed, 0);
  int before = 0;
  for (const auto& p : l.presses({"1"})) {
    if (p.used && p.t < closed) ++before;
    EXPECT_FALSE(p.t > closed && p.t < reopened) << context();
  }
  EXPECT_GE(before, 2) << context();
  std::int64_t first_after = -1;
  for (const auto& p : l.presses({"1"})) {
    if (p.used && p.t >= reopened) {
      first_after = p.t;
      break;
    }
  }
  EXPECT_LT(first_after - reopened, 5000) << context();
}

// Another program's window beside the game: it counts the keys it receives.
class Witness {
 public:
  Witness() : d_(XOpenDisplay(nullptr)) {
    if (d_ == nullptr) return;
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 1650, 50, 250, 250, 0, 0, 0xffffff);
    XStoreName(d_, win_, "Chat");
    XSelectInput(d_, win_, KeyPressMask);
    XMapWindow(d_, win_);
    XSync(d_, False);
  }
  ~Witness() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Witness(const Witness&) = delete;
  Witness& operator=(const Witness&) = delete;
  bool ok() const { return d_ != nullptr; }
  void take_focus() {
    XSetInputFocus(d_, win_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  void pointer_over() {
    XWarpPointer(d_, None, win_, 0, 0, 0, 0, 100, 100);
    XSync(d_, False);
  }
  // Key presses received since the last call.
  int take_keys() {
    int n = 0;
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == KeyPress) ++n;
    }
    return n;
  }
  // Gives the keyboard back to the window titled `title`.
  bool focus_titled(const char* title) {
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d_, DefaultRootWindow(d_), &root_ret, &parent, &children, &n) == 0) return false;
    bool done = false;
    for (unsigned int i = 0; i < n && !done; ++i) {
      char* name = nullptr;
      if (XFetchName(d_, children[i], &name) != 0 && name != nullptr) {
        if (std::string(name) == title) {
          XSetInputFocus(d_, children[i], RevertToParent, CurrentTime);
          XSync(d_, False);
          done = true;
        }
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return done;
  }
  // A window standing for one of the program's own (it carries the program's pid), over the game.
  Window own_window(pid_t pid, int x, int y, int w, int h) {
    Window own = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                     0, 0, 0x202020);
    const unsigned long value = static_cast<unsigned long>(pid);
    XChangeProperty(d_, own, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XMapRaised(d_, own);
    XSync(d_, False);
    return own;
  }
  void hide(Window w) {
    XUnmapWindow(d_, w);
    XSync(d_, False);
  }

 private:
  Display* d_ = nullptr;
  Window win_ = 0;
};

const std::set<std::string> kAnyKey = {"1", "2", "3", "4", "5", "Q", "E", "s-Q"};

// The player clicks into a chat while the rotation runs: nothing is typed
// there, and the rotation goes on by itself once the game has the keyboard back.
TEST_F(E2e, KeysGoOnlyToTheGameWhileItHasTheFocus) {
  ASSERT_NO_FATAL_FAILURE(start("e2e_priority"));
  Witness chat;
  ASSERT_TRUE(chat.ok());
  ASSERT_TRUE(wait_presses(kPriorityKeys, 1, origin_, 25s)) << context();

  chat.take_focus();
  ASSERT_TRUE(eventually([&] { return game_state().value("game_window", "") == "unfocused"; }, 5s)) << context();
  EXPECT_EQ(hold_reason(), "Game not focused");
  chat.take_keys();  // a key already under way when the focus moved
  const std::int64_t away = now_ms();
  sleep_until_ms(away + 3000);
  EXPECT_EQ(chat.take_keys(), 0) << context();
  for (const auto& p : presses(kAnyKey)) EXPECT_FALSE(p.t > away && p.t < away + 3000) << context();
  EXPECT_TRUE(input_enabled());

  ASSERT_TRUE(chat.focus_titled("Fellowship"));
  const std::int64_t back = now_ms();
  EXPECT_TRUE(wait_presses(kPriorityKeys, 1, back, 10s)) << "the rotation did not resume\n" << context();
  EXPECT_EQ(game_state().value("game_window", ""), "focused");
  EXPECT_EQ(hold_reason(), "");
}

// The game is closed mid-rotation: no key reaches any window afterwards.
TEST_F(E2e, AClosedGameGetsNoKeysAndNeitherDoesAnyOtherWindow) {
  ASSERT_NO_FATAL_FAILURE(start("e2e_priority"));
  Witness other;
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(wait_presses(kPriorityKeys, 1, origin_, 25s)) << context();
  // With the game gone the focus falls back to the root, where keys go to the window under the pointer.
  other.pointer_over();
  kill(sim_->pid(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return game_state().value("game_window", "") == "missing"; }, 5s)) << context();
  EXPECT_EQ(hold_reason(), "Game window not found");
  EXPECT_FALSE(game_state().value("readings_live", true));
  other.take_keys();
  const std::int64_t gone = now_ms();
  sleep_until_ms(gone + 3000);
  EXPECT_EQ(other.take_keys(), 0) << context();
  EXPECT_TRUE(input_enabled());
}

// One of Quillon's windows dragged over the action bar: its own pixels are
// not read as the game, the rotation holds and says why, and goes on once the
// window is out of the way.
TEST_F(E2e, OwnWindowOverTheActionBarHoldsTheRotation) {
  ASSERT_NO_FATAL_FAILURE(start("e2e_priority"));
  Witness desk;
  ASSERT_TRUE(desk.ok());
  ASSERT_TRUE(wait_presses(kPriorityKeys, 1, origin_, 25s)) << context();

  // Slot 0's centre is at (562, 760) in the stand-in's window at the screen's corner.
  const Window own = desk.own_window(quillon_->pid(), 520, 720, 120, 90);
  ASSERT_TRUE(eventually(
      [&] { return hold_reason() == "Quillon's window covers the action bar"; }, 5s))
      << context();
  const std::int64_t covered = now_ms();
  sleep_until_ms(covered + 2500);
  for (const auto& p : presses(kAnyKey)) EXPECT_FALSE(p.t > covered && p.t < covered + 2500) << context();

  desk.hide(own);
  const std::int64_t uncovered = now_ms();
  EXPECT_TRUE(wait_presses(kPriorityKeys, 1, uncovered, 10s)) << "the rotation did not resume\n" << context();
}

// Leap smash (2) may only follow face breaker (1) within 3 s; face breaker
// has a 6 s cooldown, so 2 runs in bursts after each 1 and pauses between.
// Chill spells it with requires_after_*, Spend with an After condition.
class E2eAfter : public E2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(E2eAfter, FiresOnlyInsideItsWindowAfterTheNamedCast) {
  ASSERT_NO_FATAL_FAILURE(start("e2e_after", GetParam()));
  ASSERT_TRUE(wait_presses({"1"}, 2, origin_, 25s)) << context();
  sleep_until_ms(now_ms() + 300);

  auto ps = presses({"1", "2"});
  ASSERT_FALSE(ps.empty());
  EXPECT_EQ(ps[0].key, "1") << context();
  std::int64_t last_one = -1;
  int twos = 0;
  for (const auto& p : ps) {
    if (p.key == "1") {
      if (p.used) last_one = p.t;
      continue;
    }
    ++twos;
    ASSERT_GE(last_one, 0) << context();
    // 3 s, plus the few frames Quillon needs to notice the cast.
    EXPECT_LE(p.t - last_one, 3700) << "2 at +" << p.t - origin_ << "ms\n" << context();
  }
  EXPECT_GE(twos, 2) << context();
}

INSTANTIATE_TEST_SUITE_P(Modes, E2eAfter, ::testing::Values("Chill", "Spend"));

// The run command's demo on a machine without a display: its own Xvfb, the
// stand-in, and a told list of keys with the rules that chose them.
TEST(Demo, WithoutADisplayPlaysTheStandInAndTellsWhy) {
  const std::string cmd = std::string("env -u DISPLAY ") + QUILLON_DEMO_BIN + " --seconds 6 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("started a private X server"), std::string::npos) << out;
  // The first choice with every slot ready is leap_smash, rule 3 of Chill.
  const auto first_key = out.find("  key ");
  ASSERT_NE(first_key, std::string::npos) << out;
  EXPECT_EQ(out.substr(first_key, 9), "  key 2  ") << out;
  EXPECT_NE(out.find("<- rule 3 of Chill, leap_smash (ready)", first_key), std::string::npos) << out;
  EXPECT_NE(out.find("m=Chill \xE2\x86\x92 2", first_key), std::string::npos) << out;
}

// The run command opens the desktop app on the rules that drove the demo: the
// demo leaves them in the app's rule store, beside configurations saved there.
TEST(Demo, KeepsItsRulesInTheDesktopAppsRuleStore) {
  quillon::testing::TempDir dir;
  const std::string data_dir = dir.file("appdata/quillon");
  const std::vector<std::pair<std::string, std::string>> env{{"APPDATA", dir.file("appdata")},
                                                             {"QUILLON_SERVICE_URL", "http://127.0.0.1:9"}};
  const json demo = json::parse(read_file(std::string(GAME_SIM_DIR) + "/rules/demo.json"));
  auto answer = [](const std::string& resp) {
    const auto body = resp.find("\r\n\r\n");
    if (!status_ok(resp) || body == std::string::npos) return json();
    return json::parse(resp.substr(body + 4), nullptr, false);
  };
  auto ability_ids = [](const json& rules) {
    std::vector<std::string> ids;
    for (const auto& r : rules) ids.push_back(r.value("ability_id", ""));
    return ids;
  };
  {
    // A configuration the user saved earlier.
    Child app({QUILLON_HEADLESS_BIN}, dir.file("first.stderr"), env);
    auto bridge = wait_for_bridge(dir.file("first.stderr"));
    ASSERT_TRUE(bridge);
    json mine = {{"hero", "Tariq"},
                 {"rules_chill", json::array({{{"ability_id", "mine"},
                                               {"hotkey", "7"},
                                               {"condition", "Ignore"},
                                               {"fury_threshold", 0}}})},
                 {"rules_spend", json::array()}};
    ASSERT_TRUE(status_ok(bridge->invoke("save_settings", {{"settingsJson", mine.dump()}, {"configName", "mine"}})));
  }

  const std::string cmd = std::string("env -u DISPLAY ") + QUILLON_DEMO_BIN + " --seconds 2 --keep-rules '" +
                          data_dir + "' 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("kept as \"demo\" in " + data_dir + "/rules/tariq.json"), std::string::npos) << out;

  // The rule store's file: both configurations, the demo's the latest, its rules as the demo ran them.
  const json stored = json::parse(read_file(data_dir + "/rules/tariq.json"), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << read_file(data_dir + "/rules/tariq.json");
  EXPECT_EQ(stored.value("hero", ""), "Tariq");
  EXPECT_EQ(stored.value("latest", ""), "demo");
  ASSERT_TRUE(stored.contains("configs") && stored["configs"].is_array() && stored["configs"].size() == 2) << stored.dump();
  EXPECT_EQ(stored["configs"][0].value("name", ""), "mine");
  const json& kept = stored["configs"][1];
  EXPECT_EQ(kept.value("name", ""), "demo");
  EXPECT_FALSE(kept.value("saved_at", "").empty());
  ASSERT_EQ(ability_ids(kept.value("rules_chill", json::array())), ability_ids(demo["rules_chill"]));
  EXPECT_EQ(ability_ids(kept.value("rules_spend", json::array())), ability_ids(demo["rules_spend"]));
  EXPECT_EQ(kept["rules_chill"][3].value("active_conditions", json()), demo["rules_chill"][3]["active_conditions"]);

  // The app started on that folder begins with them and names them as the configuration to load.
  Child app({QUILLON_HEADLESS_BIN}, dir.file("second.stderr"), env);
  auto bridge = wait_for_bridge(dir.file("second.stderr"));
  ASSERT_TRUE(bridge);
  const json last = answer(bridge->invoke("load_last_config", json::object()));
  ASSERT_TRUE(last.is_object());
  EXPECT_EQ(last.value("name", ""), "local:tariq:demo") << last.dump();
  const json settings = answer(bridge->invoke("get_settings", json::object()));
  ASSERT_TRUE(settings.is_object()) << settings.dump();
  EXPECT_EQ(ability_ids(settings.value("rules_chill", json::array())), ability_ids(demo["rules_chill"]));
  EXPECT_EQ(ability_ids(settings.value("rules_spend", json::array())), ability_ids(demo["rules_spend"]));
}

TEST(Demo, RejectsBadOptions) {
  for (const char* args : {" --seconds 0", " --seconds x", " --bogus", " --sim-log", " --keep-rules", " --keep-rules ''"}) {
    const std::string cmd = std::string("env -u DISPLAY ") + QUILLON_DEMO_BIN + args + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
  }
}

}  // namespace
