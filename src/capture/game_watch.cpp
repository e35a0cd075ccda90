/*
 * Keeps a shared GameWindowView up to date by polling a screen connection for the game window, its
 * key focus and the elements hidden under this program's own windows. The watch thread owns one
 * GameWatch and sleeps between calls of step() for as long as the last call asked. step() makes
 * sure of a connection before look() uses it, then replaces the shared view as a whole.
 * LiveFocusProbe runs over a separate connection and takes just the last published window handle
 * from that view, as a shortcut to the window.
 */
#include "capture/game_watch.h"

#include "capture/covered_readings.h"
#include "capture/probes.h"
#include "capture/screenshot.h"
#include "common/stop_wait.h"
#include "common/thread_name.h"

namespace quillon {
namespace {

using Presence = GameWindowView::Presence;

// The game window by the handle known, or by title when that names no window any more.
WindowHandle locate(ScreenConnection& screen, WindowHandle known) {
  if (known != 0 && screen.window_rect(known)) return known;
  return find_game_window(screen).value_or(0);
}

// Drops a lost connection before asking for a new one, and leaves `screen` null when that fails.
// Callers may dereference `screen` only after a true result.
bool connected(std::unique_ptr<ScreenConnection>& screen, ScreenAccess& access) {
  if (screen && !screen->lost()) return true;
  screen.reset();
  auto c = access.connect();
  if (!c) return false;
  screen = std::move(c).value();
  return true;
}

}  // namespace

GameWatch::GameWatch(ScreenAccess& access, std::shared_ptr<Locked<PixelConfig>> calibration,
                     std::shared_ptr<Locked<GameWindowView>> view, std::shared_ptr<InputSwitch> input_enabled)
    : access_(access),
      calibration_(std::move(calibration)),
      view_(std::move(view)),
      input_enabled_(std::move(input_enabled)) {}

GameWindowView GameWatch::look(bool cover_too) {
  GameWindowView v;
  v.presence = Presence::Missing;
  window_ = locate(*screen_, window_);
  if (window_ == 0) return v;
  const auto rect = screen_->window_rect(window_);
  // The window can vanish between locate() and this query. Forgetting the handle makes the next
  // look search by title again.
  if (!rect) {
    window_ = 0;
    return v;
  }
  v.window = window_;
  v.presence = screen_->key_focus(window_) == ScreenConnection::KeyFocus::Inside ? Presence::Focused
                                                                                       : Presence::Unfocused;
  if (cover_too) {
    // Cleared first, so that finding no own window above the game means nothing is covered. On
    // looks that skip this block the earlier result stays and is published again.
    covered_ = 0;
    const auto own = screen_->own_windows_above(window_);
    if (!own.empty()) {
      // The calibration lock lasts for this statement only; the overlap is worked out on the copy.
      const ProbeConfig cfg = probe_config(*calibration_->lock_ignoring_poison());
      covered_ = covered_elements(cfg, *rect, own);
    }
  }
  v.covered = covered_;
  return v;
}

std::chrono::milliseconds GameWatch::step() {
  if (!connected(screen_, access_)) {
    GameWindowView v;
    v.presence = Presence::Missing;
    *view_->lock_ignoring_poison() = v;
    return kWatchRetry;
  }
  const bool running = input_enabled_ && input_enabled_->load();
  // While running, looks 0, 4, 8 and so on include the cover check; otherwise each look does. A
  // null input switch counts as not running.
  const bool cover_too = !running || looks_ % kCoverEvery == 0;
  ++looks_;
  const GameWindowView v = look(cover_too);
  *view_->lock_ignoring_poison() = v;
  return running ? kWatchRunning : kWatchIdle;
}

std::jthread start_game_watch_thread(std::shared_ptr<ScreenAccess> access, std::shared_ptr<Locked<PixelConfig>> calibration,
                                     std::shared_ptr<Locked<GameWindowView>> view,
                                     std::shared_ptr<InputSwitch> input_enabled) {
  // GameWatch holds the screen access by reference, so the lambda owns the shared pointer and
  // keeps the target alive until the thread ends.
  return std::jthread([access = std::move(access), calibration = std::move(calibration), view = std::move(view),
                       input_enabled = std::move(input_enabled)](std::stop_token stop) mutable {
    name_this_thread("game-watch");
    GameWatch watch(*access, std::move(calibration), std::move(view), std::move(input_enabled));
    while (!stop.stop_requested()) sleep_unless_stopped(stop, watch.step());
  });
}

LiveFocusProbe::LiveFocusProbe(std::shared_ptr<ScreenAccess> access, std::shared_ptr<Locked<GameWindowView>> view)
    : access_(std::move(access)), view_(std::move(view)) {}

Presence LiveFocusProbe::presence_now() {
  std::lock_guard<std::mutex> l(mutex_);
  if (!connected(screen_, *access_)) return Presence::Missing;
  // The view is unlocked again before the display is queried. A zero handle, or no view at all,
  // leads to the title search.
  const WindowHandle known = view_ ? view_->lock_ignoring_poison()->window : 0;
  const WindowHandle window = locate(*screen_, known);
  if (window == 0) return Presence::Missing;
  return screen_->key_focus(window) == ScreenConnection::KeyFocus::Inside ? Presence::Focused
                                                                                : Presence::Unfocused;
}

}  // namespace quillon
