#pragma once
// The game watch: looks every so often whether the game's window is there,
// has the keyboard and lies under one of this program's own windows, and
// publishes what it saw. The focus probe asks the same at the moment a key
// is about to be typed.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/locks.h"
#include "platform/screen.h"
#include "state/calibration.h"
#include "state/game_window.h"
#include "state/input_switch.h"

namespace quillon {

// How often the watch looks while the rotation runs, and while it does not.
inline constexpr std::chrono::milliseconds kWatchRunning{100}, kWatchIdle{500};
// Windows over the game are looked for on every this many looks while the
// rotation runs: they move only when dragged, and the look costs a dozen
// round trips to the display server.
inline constexpr int kCoverEvery = 4;
inline constexpr std::chrono::milliseconds kWatchRetry{2000};

class GameWatch {
 public:
  GameWatch(ScreenAccess& access, std::shared_ptr<Locked<PixelConfig>> calibration,
            std::shared_ptr<Locked<GameWindowView>> view, std::shared_ptr<InputSwitch> input_enabled);

  // One look, published; returns the pause before the next.
  std::chrono::milliseconds step();

 private:
  GameWindowView look(bool cover_too);

  ScreenAccess& access_;
  std::shared_ptr<Locked<PixelConfig>> calibration_;
  std::shared_ptr<Locked<GameWindowView>> view_;
  std::shared_ptr<InputSwitch> input_enabled_;
  std::unique_ptr<ScreenConnection> screen_;
  WindowHandle window_ = 0;
  int looks_ = 0;
  ElementSet covered_ = 0;  // as last looked for
};

std::jthread start_game_watch_thread(std::shared_ptr<ScreenAccess> access, std::shared_ptr<Locked<PixelConfig>> calibration,
                                     std::shared_ptr<Locked<GameWindowView>> view,
                                     std::shared_ptr<InputSwitch> input_enabled);

// Its own connection, so it may be asked from any thread (one at a time).
class LiveFocusProbe final : public GameFocusProbe {
 public:
  LiveFocusProbe(std::shared_ptr<ScreenAccess> access, std::shared_ptr<Locked<GameWindowView>> view);
  GameWindowView::Presence presence_now() override;

 private:
  std::mutex mutex_;
  std::shared_ptr<ScreenAccess> access_;
  std::shared_ptr<Locked<GameWindowView>> view_;
  std::unique_ptr<ScreenConnection> screen_;
};

}  // namespace quillon
