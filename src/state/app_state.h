#pragma once
// The one shared application record. Worker threads get clones of the handles
// they use, never the record itself.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/locks.h"
#include "common/wakeup.h"
#include "common/worker_threads.h"
#include "state/calibration.h"
#include "state/cooldown_hold.h"
#include "state/game_state.h"
#include "state/game_window.h"
#include "state/input_switch.h"
#include "state/rules.h"
#include "state/service_settings.h"
#include "state/ui_settings.h"

namespace quillon {

class WebShell;
class UrlOpener;
class ScreenAccess;
class OverlayAccess;
class ProcessControl;
class OverlayRuns;

// Defined with the overlay runs in capture, so this record needs no header from above it.
std::shared_ptr<OverlayRuns> make_overlay_runs();

// (action-bar slot index, time of the press)
using LastPress = std::optional<std::pair<std::uint32_t, TimePoint>>;

struct AppState {
  std::string resource_dir;
  std::string data_dir;
  std::shared_ptr<RwLocked<GameState>> game_state = std::make_shared<RwLocked<GameState>>();
  std::shared_ptr<RwLocked<HeroSettings>> hero_settings = std::make_shared<RwLocked<HeroSettings>>();
  std::shared_ptr<RwLocked<UiSettings>> ui_settings = std::make_shared<RwLocked<UiSettings>>();
  std::shared_ptr<InputSwitch> input_enabled = std::make_shared<InputSwitch>();
  std::shared_ptr<Locked<std::optional<std::string>>> pending_key =
      std::make_shared<Locked<std::optional<std::string>>>();
  std::shared_ptr<std::atomic<bool>> mount_paused = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CooldownHold> cooldown_hold = std::make_shared<CooldownHold>();
  // The hold's flag, for the readers that only follow it; switch it through
  // cooldown_hold, which records when it went on.
  std::shared_ptr<std::atomic<bool>> cooldown_mode = cooldown_hold->flag();
  std::shared_ptr<Locked<PixelConfig>> calibration = std::make_shared<Locked<PixelConfig>>();
  std::shared_ptr<Locked<std::uint32_t>> update_progress = std::make_shared<Locked<std::uint32_t>>(0u);
  std::shared_ptr<std::atomic<bool>> update_done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Locked<std::optional<std::string>>> update_error =
      std::make_shared<Locked<std::optional<std::string>>>();
  // Set while a download runs, so that only one runs at a time.
  std::shared_ptr<std::atomic<bool>> update_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Locked<LastPress>> last_press = std::make_shared<Locked<LastPress>>();
  // Nudged by the capture thread when a slot's committed state changed, so the
  // decision loop need not wait out its pause to act on it.
  std::shared_ptr<Wakeup> slots_committed = std::make_shared<Wakeup>();
  // Nudged when the decision loop hands a key to the key sender.
  std::shared_ptr<Wakeup> key_handed = std::make_shared<Wakeup>();
  // Whether the game window is there, has the keyboard, and which read parts
  // this program's windows cover; written by the game watch.
  std::shared_ptr<Locked<GameWindowView>> game_window = std::make_shared<Locked<GameWindowView>>();
  // When the capture last confirmed its picture is current.
  std::shared_ptr<PictureClock> picture_clock = std::make_shared<PictureClock>();
  // Asked right before a key is typed; none where there is no screen to ask.
  std::shared_ptr<GameFocusProbe> focus_probe;
  // False when key sending could not be opened at start-up: presses go nowhere.
  std::shared_ptr<std::atomic<bool>> key_sender_ok = std::make_shared<std::atomic<bool>>(true);
  // Owns the devices `screen` and `overlay` point at. Declared before the
  // threads that use them so it outlives them, and released with this record,
  // inside the exit watchdog: closing a display whose server died can block.
  std::shared_ptr<const void> devices_held;
  // Every long-running thread of the back end, stopped and joined at exit.
  std::shared_ptr<WorkerThreads> workers = std::make_shared<WorkerThreads>();
  Locked<std::string> hero;
  Locked<std::string> session_ticket;

  // Services the command handlers reach the outside through (not shared records).
  WebShell* shell = nullptr;
  UrlOpener* url_opener = nullptr;
  ScreenAccess* screen = nullptr;  // still pictures of the game window
  std::string temp_dir = ".";      // TEMP folder for pictures and updates, set by start-up
  OverlayAccess* overlay = nullptr;  // the calibration overlay window
  // Runs of the calibration overlay and the status check_cal_done reports.
  std::shared_ptr<OverlayRuns> overlay_runs = make_overlay_runs();

  // Network services, filled at start-up by configure_network.
  ServiceSettings service;
  ProcessControl* process = nullptr;
};

}  // namespace quillon
