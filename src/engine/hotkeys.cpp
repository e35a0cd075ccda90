/*
 * Watches the keyboard and turns key presses into changes of shared state: input on or off, mode,
 * cooldown hold, mount pause, timed pauses, bursts and the main window's visibility. run waits
 * until there is input or until next_look says something is due, then calls poll, which goes
 * through the keys in a fixed order. Key states pass through read, which tells the user's presses
 * from the program's own, and pressed reduces them to the moment a key goes down. A timed pause
 * keeps the stamp it got from suspend, so a switch made during the pause can be noticed and left
 * alone.
 */
#include "engine/hotkeys.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "platform/platform.h"
#include "store/hero_choices.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkLeftMenu = 0xA4;

std::string hex(std::uint32_t vk) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", vk);
  return buf;
}

}  // namespace

HotkeyShared HotkeyShared::from(const AppState& st) {
  // The values are positional and must follow the member order of HotkeyShared.
  return HotkeyShared{st.input_enabled, st.mount_paused, st.cooldown_hold, st.hero_settings,
                      st.ui_settings,   st.shell,        st.focus_probe, st.data_dir};
}

HotkeyPoller::HotkeyPoller(HotkeyShared shared, KeyboardState& keyboard, KeySender& keys, Sleeper& sleeper,
                           const Clock& clock)
    : shared_(std::move(shared)), keyboard_(keyboard), keys_(keys), sleeper_(sleeper), clock_(clock) {}

HotkeyPoller::Key HotkeyPoller::read(std::uint32_t vk) {
  // Key 0 means that no key is set and reads as up without asking the keyboard.
  if (vk == 0 || !keyboard_.is_down(vk)) return Key::Up;
  // Asked after the keyboard, so a press that began after this poll started is caught too.
  return keys_.held_since(vk, poll_start_) ? Key::Program : Key::Down;
}

bool HotkeyPoller::down(std::uint32_t vk) { return read(vk) == Key::Down; }

bool HotkeyPoller::pressed(std::uint32_t vk, bool& previous) {
  const Key now = read(vk);
  // `previous` stays untouched for the program's own presses. If the user holds the key while the
  // program sends it too, the next read as Down is then no second edge.
  if (now == Key::Program) return false;
  // Reads of up, down, down, up, down give an edge at the second and the fifth.
  const bool edge = now == Key::Down && !previous;
  previous = now == Key::Down;
  return edge;
}

void HotkeyPoller::start_pause(std::uint32_t vk, std::uint32_t ms) {
  const TimePoint until = clock_.now() + milliseconds(ms);
  if (pause_until_) {
    // Another pause key while paused: the later end wins.
    console_line("[hotkey] Pause key (vk=" + hex(vk) + ") -> " + std::to_string(ms) + "ms");
    // With a 5000 ms pause begun at 0 s, a 1000 ms key at 2 s changes nothing, while a 4000 ms key
    // at 2 s moves the end to 6 s.
    if (until > *pause_until_) pause_until_ = until;
    return;
  }
  // No stamp means input was already off. No pause is begun then, as its end would switch on input
  // that the user had left off.
  auto stamp = shared_.input_enabled->suspend();
  if (!stamp) {
    console_line("[hotkey] Pause key (vk=" + hex(vk) + ") ignored: input is off");
    return;
  }
  console_line("[hotkey] Pause key (vk=" + hex(vk) + ") -> " + std::to_string(ms) + "ms");
  pause_until_ = until;
  pause_stamp_ = stamp;
  emit("input-toggled", false);
}

void HotkeyPoller::end_pause_when_due() {
  if (!pause_until_) return;
  // Checked before the time, so an overridden pause is dropped at the next poll and a pause key
  // pressed then can start a new one.
  if (shared_.input_enabled->stamp() != *pause_stamp_) {
    // Someone switched input during the pause; their choice stands.
    pause_until_.reset();
    return;
  }
  if (clock_.now() < *pause_until_) return;
  pause_until_.reset();
  // The page is told only when resume reports success.
  if (shared_.input_enabled->resume(*pause_stamp_)) emit("input-toggled", true);
}

void HotkeyPoller::emit(const char* event, const Json& payload) {
  if (shared_.shell != nullptr) shared_.shell->emit(event, payload);
}

void HotkeyPoller::poll() {
  ++polls_;
  // Taken before the keyboard is read, so it is no later than the moment the key states come from.
  poll_start_ = clock_.now();
  // One look at the keyboard answers the whole poll.
  keyboard_.begin_reads();
  // Closes the reads however poll is left. The burst ends and begins them again in a pair, which
  // keeps this closing call matched.
  struct EndReads {
    KeyboardState& k;
    ~EndReads() { k.end_reads(); }
  } end_reads{keyboard_};
  std::uint32_t start_stop, toggle_mode, burst_key, mount_key, cooldown_key, resume_ms;
  bool auto_resume;
  {
    // Copied out so that the settings are not locked while the keys are handled, which may include
    // a whole burst.
    auto ui = shared_.ui_settings->read();
    start_stop = ui->hotkey_start_stop;
    toggle_mode = ui->hotkey_toggle_mode;
    burst_key = ui->burst_hotkey;
    mount_key = ui->mount_pause_key;
    cooldown_key = ui->cooldown_hotkey;
    auto_resume = ui->cooldown_auto_resume;
    resume_ms = ui->cooldown_resume_ms;
  }

  if (pressed(start_stop, start_stop_down_)) {
    const bool enabled = !shared_.input_enabled->load();
    shared_.input_enabled->store(enabled);
    emit("input-toggled", enabled);
    console_line(std::string("[hotkey] Start/Stop -> input_enabled=") + (enabled ? "true" : "false"));
  }

  if (pressed(toggle_mode, mode_down_)) {
    // Never wait here: a press that finds the settings busy is dropped.
    std::optional<std::pair<std::string, std::string>> toggled;  // hero, new mode
    // Any mode other than "Spend" switches to "Spend".
    if (auto hs = shared_.hero_settings->try_write()) {
      (*hs)->mode = (*hs)->mode == "Spend" ? "Chill" : "Spend";
      emit("mode-changed", (*hs)->mode);
      console_line("[hotkey] Mode toggle -> mode=" + (*hs)->mode);
      toggled.emplace((*hs)->hero, (*hs)->mode);
    }
    // Stored as set_mode stores it, outside the lock the decision loop waits on.
    if (toggled && !shared_.data_dir.empty()) {
      (void)store_hero_choices(shared_.data_dir, toggled->first, HeroChoices{toggled->second, {}, {}});
    }
  }

  if (pressed(cooldown_key, cooldown_down_)) {
    const bool on = shared_.cooldown_hold->toggle(clock_.now());
    console_line(std::string("[hotkey] Cooldown hold -> cooldown_mode=") + (on ? "true" : "false"));
  }
  // After the key, so a press just as the time runs out is taken as the
  // switch-off the user meant, not as a new hold.
  if (auto_resume && shared_.cooldown_hold->release_if_due(clock_.now(), milliseconds(resume_ms))) {
    console_line("[hotkey] Cooldown hold released after " + std::to_string(resume_ms) + "ms (auto-resume)");
  }

  if (mount_key > 0) {
    if (pressed(mount_key, mount_down_)) {
      shared_.mount_paused->store(true);
      console_line("[hotkey] Mount pause engaged \xE2\x80\x94 press any key to resume");
    }
    // Tests the key state, not an edge: a resume key already held when the pause is engaged
    // releases it within the same poll.
    if (shared_.mount_paused->load()) {
      for (std::uint32_t vk : kMountResumeKeys) {
        if (down(vk)) {
          shared_.mount_paused->store(false);
          console_line("[hotkey] Mount pause released by key vk=" + hex(vk));
          break;
        }
      }
    }
  } else {
    // Forgets the old state, so a key assigned later starts as up.
    mount_down_ = false;
  }

  if (burst_key > 0) {
    if (pressed(burst_key, burst_down_)) {
      // A copy, so the settings are free during the burst and edits made meanwhile do not alter
      // the running sequence.
      std::vector<std::string> steps = shared_.hero_settings->read()->burst_sequence;
      if (!steps.empty()) {
        console_line("[burst] firing " + std::to_string(steps.size()) + " abilities");
        emit("burst-start", steps.size());
        // Input off while the burst presses, then as it was: a burst fired
        // while stopped or paused leaves it off.
        const auto stamp = shared_.input_enabled->suspend();
        // With full sleeps a step without modifiers takes 50 + 10 + 120 = 180 ms, so four of them
        // hold up this poll, and the other hotkeys with it, for 720 ms.
        for (const std::string& step : steps) {
          // Asked again before each step, so that losing the focus partway stops the rest. Without
          // a probe the steps are pressed unchecked.
          if (shared_.focus_probe &&
              shared_.focus_probe->presence_now() != GameWindowView::Presence::Focused) {
            console_line("[burst] stopped: the game does not have the keyboard");
            break;
          }
          press_hotkey(keys_, sleeper_, step);
          sleeper_.sleep(milliseconds(120));
        }
        if (stamp) shared_.input_enabled->resume(*stamp);
        // The keys read after the burst are read as they are now.
        keyboard_.end_reads();
        keyboard_.begin_reads();
        emit("burst-done", true);
        console_line("[burst] complete");
      }
    }
  } else {
    burst_down_ = false;
  }

  std::array<std::uint32_t, 4> pause_keys, pause_durs;
  {
    // Read afresh, since a burst above may have taken long enough for the settings to change.
    auto ui = shared_.ui_settings->read();
    pause_keys = {ui->pause_key_1, ui->pause_key_2, ui->pause_key_3, ui->pause_key_4};
    pause_durs = {ui->pause_dur_1, ui->pause_dur_2, ui->pause_dur_3, ui->pause_dur_4};
  }
  // Runs before the pause keys, so a key pressed just as a pause runs out starts a new pause
  // instead of extending the old one.
  end_pause_when_due();
  for (std::size_t i = 0; i < 4; ++i) {
    if (pause_keys[i] == 0) {
      pause_down_[i] = false;
      continue;
    }
    if (pressed(pause_keys[i], pause_down_[i])) start_pause(pause_keys[i], pause_durs[i]);
  }

  std::uint32_t hide_key, hide_modifier;
  {
    auto ui = shared_.ui_settings->read();
    hide_key = ui->hotkey_hide_menu;
    hide_modifier = ui->hotkey_hide_modifier;
  }
  // The press is used up whether or not the modifier is held; adding the modifier while the key
  // stays down does nothing.
  const bool edge = pressed(hide_key, hide_down_);
  if (edge) {
    // Values other than 4, 2 and 1 ask for no modifier.
    bool modifier = true;
    if (hide_modifier == 4) modifier = down(kVkShift);
    if (hide_modifier == 2) modifier = down(kVkControl);
    if (hide_modifier == 1) modifier = down(kVkMenu) || down(kVkLeftMenu);
    WebShell* shell = shared_.shell;
    if (modifier && shell != nullptr && shell->has_window("main")) {
      // A window whose visibility is unknown is taken as visible and gets hidden.
      if (shell->is_visible("main").value_or(true)) {
        (void)shell->hide("main");
      } else {
        (void)shell->show("main");
      }
    }
  }
}

milliseconds HotkeyPoller::next_look() const {
  const TimePoint now = clock_.now();
  milliseconds wait = kQuietLook;
  const auto until = [&](TimePoint due) {
    // The wait can only shrink from kQuietLook, and a time already past gives 0. Rounding up, 2.3
    // ms to 3 ms, avoids waking just before the due time and finding nothing to do.
    wait = std::clamp(std::chrono::ceil<milliseconds>(due - now), milliseconds(0), wait);
  };
  if (pause_until_) until(*pause_until_);
  bool auto_resume;
  milliseconds resume{};
  {
    auto ui = shared_.ui_settings->read();
    auto_resume = ui->cooldown_auto_resume;
    resume = milliseconds(ui->cooldown_resume_ms);
  }
  if (auto_resume) {
    if (auto since = shared_.cooldown_hold->on_since()) until(*since + resume);
  }
  return wait;
}

void HotkeyPoller::run(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    // A keyboard that cannot wait for input is polled at a fixed pace instead.
    if (keyboard_.wait_for_input(next_look(), stop) == KeyboardState::Wait::Unsupported) sleeper_.sleep(kPollPause);
    // A stop also ends the wait, and no key should be acted on after it.
    if (stop.stop_requested()) break;
    poll();
  }
}

}  // namespace quillon
