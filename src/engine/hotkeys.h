#pragma once
// Global hotkeys: start/stop, mode toggle, cooldown hold, hide menu, pause
// keys, mount pause and the burst sequence, polled from the keyboard state.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "common/clock.h"
#include "common/locks.h"
#include "engine/key_input.h"
#include "platform/keyboard.h"
#include "state/app_state.h"
#include "state/cooldown_hold.h"
#include "state/rules.h"
#include "state/game_window.h"
#include "state/ui_settings.h"

namespace quillon {

class WebShell;

// Keys that end the mount pause, in the order they are looked at.
inline constexpr std::array<std::uint32_t, 38> kMountResumeKeys = {
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30,  // 1..9, 0
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', 'A', 'S', 'D',
    'F', 'G', 'H', 'J', 'K', 'L', 'Z', 'X', 'C', 'V', 'B', 'N', 'M',
    0x05, 0x06};  // extra mouse buttons

struct HotkeyShared {
  std::shared_ptr<InputSwitch> input_enabled;
  std::shared_ptr<std::atomic<bool>> mount_paused;
  std::shared_ptr<CooldownHold> cooldown_hold;  // toggled here, and released when its time is up
  std::shared_ptr<RwLocked<HeroSettings>> hero_settings;
  std::shared_ptr<RwLocked<UiSettings>> ui_settings;
  WebShell* shell = nullptr;  // events and the main window; may be null
  // When set, each burst step goes out only while the game has the keyboard.
  std::shared_ptr<GameFocusProbe> focus_probe;
  std::string data_dir;  // where a toggled mode is kept; empty keeps it in memory only

  static HotkeyShared from(const AppState& st);
};

class HotkeyPoller {
 public:
  // `keys` presses the burst and tells which keys the program itself holds.
  HotkeyPoller(HotkeyShared shared, KeyboardState& keyboard, KeySender& keys, Sleeper& sleeper, const Clock& clock);

  // One look at the keys. The burst runs to completion inside it; a pause
  // only starts here and is ended by the first poll after its time.
  void poll();
  // Polls after every press or release the keyboard tells of, when a pause or
  // cooldown hold is due to end, and at the latest after kQuietLook; a
  // keyboard that cannot tell of presses is polled every 50 ms.
  void run(const std::stop_token& stop = {});
  static constexpr std::chrono::milliseconds kPollPause{50}, kQuietLook{1000};

  std::uint64_t polls() const { return polls_; }

 private:
  enum class Key { Up, Down, Program };
  Key read(std::uint32_t vk);
  // Down by the user's hand; keys the program is pressing do not count.
  bool down(std::uint32_t vk);
  // Down now and not at the previous poll; remembers the new state. While the
  // program presses the key, the previous state is kept as it was.
  bool pressed(std::uint32_t vk, bool& previous);
  void emit(const char* event, const Json& payload);
  void start_pause(std::uint32_t vk, std::uint32_t ms);
  void end_pause_when_due();
  // How long run() may wait for a press before the next poll.
  std::chrono::milliseconds next_look() const;

  HotkeyShared shared_;
  KeyboardState& keyboard_;
  KeySender& keys_;
  Sleeper& sleeper_;
  const Clock& clock_;
  std::uint64_t polls_ = 0;
  TimePoint poll_start_{};
  // A running pause: when it ends, and the store that switched input off.
  std::optional<TimePoint> pause_until_;
  std::optional<InputSwitch::Stamp> pause_stamp_;
  bool start_stop_down_ = false, mode_down_ = false, cooldown_down_ = false, mount_down_ = false,
       burst_down_ = false, hide_down_ = false;
  std::array<bool, 4> pause_down_{};
};

}  // namespace quillon
