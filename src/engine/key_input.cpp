/*
 * Takes the one waiting key from a shared slot and presses it, once or twice, with random pauses.
 * run() waits for a hand-over and then calls tick(), which checks the input switch, the game's
 * focus and the key's last send time before pressing. A key refused after it was taken is gone,
 * not retried.
 */
#include "engine/key_input.h"

#include <thread>

#include "common/log.h"
#include "common/stop_wait.h"

namespace quillon {

using std::chrono::milliseconds;

InputShared InputShared::from(const AppState& st) {
  return InputShared{st.input_enabled, st.pending_key, st.calibration, st.last_press, st.key_handed, st.focus_probe};
}

InputSender::InputSender(InputShared shared, KeySender& keys, Sleeper& sleeper, const Clock& clock,
                         RandomSource& random)
    : shared_(std::move(shared)), keys_(keys), sleeper_(sleeper), clock_(clock), random_(random) {}

InputSender::Tick InputSender::tick() {
  Tick tick;
  // Checked before the slot is touched, so a key handed over while input is off stays there.
  if (!shared_.input_enabled->load()) return tick;
  std::optional<std::string> taken;
  {
    auto pending = shared_.pending_key->lock_ignoring_poison();
    taken = std::move(*pending);
    // Moving out of an optional leaves it engaged, so without the reset the next tick would find a
    // key again.
    pending->reset();
  }
  if (!taken) return tick;
  tick.hotkey = *taken;
  tick.outcome = Outcome::Dropped;
  if (taken->empty()) return tick;

  if (shared_.focus_probe) {
    const auto presence = shared_.focus_probe->presence_now();
    if (presence != GameWindowView::Presence::Focused) {
      log_line("[INPUT] not sent: " + *taken + " (" +
               (presence == GameWindowView::Presence::Unfocused ? "game not focused" : "game window not found") + ")");
      tick.outcome = Outcome::Held;
      return tick;
    }
  }

  // Taken before the taps, so the gap runs from start to start: a key sent at 1000 ms is dropped
  // at 1294 and goes out again at 1295.
  const TimePoint t = clock_.now();
  if (auto it = last_sends_.find(*taken);
      it != last_sends_.end() && std::chrono::duration_cast<milliseconds>(t - it->second).count() < 295) {
    return tick;
  }

  const std::uint32_t n = random_.uniform(0, 9) < 7 ? 1 : 2;
  for (std::uint32_t i = 1; i <= n; ++i) {
    log_line("[INPUT] sending: " + *taken + " (tap " + std::to_string(i) + "/" + std::to_string(n) + ")");
    press_hotkey(keys_, sleeper_, *taken);
    if (n == 2) sleeper_.sleep(milliseconds(40 + random_.uniform(0, 50)));
  }
  last_sends_[*taken] = t;

  {
    // The calibration lock is still held when the last_press lock is taken; code that needs both
    // must keep this order.
    auto cal = shared_.calibration->lock_ignoring_poison();
    auto it = cal->hotkey_map.find(*taken);
    if (it != cal->hotkey_map.end() && it->second <= 15) {
      *shared_.last_press->lock_ignoring_poison() = std::make_pair(it->second, t);
    }
  }

  sleeper_.sleep(milliseconds(100 + random_.uniform(0, 150)));
  tick.outcome = Outcome::Pressed;
  tick.taps = n;
  return tick;
}

void InputSender::run(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    if (shared_.key_handed) {
      // The time-out only matters for a key left waiting while input was off.
      shared_.key_handed->wait_for(milliseconds(500), stop);
    } else {
      sleeper_.sleep(milliseconds(25));
    }
    if (stop.stop_requested()) break;
    tick();
  }
}

}  // namespace quillon
