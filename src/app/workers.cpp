#include "app/workers.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "app/exit_watchdog.h"
#include "capture/capture_thread.h"
#include "capture/game_watch.h"
#include "capture/overlay_runs.h"
#include "common/log.h"
#include "common/network_worker.h"
#include "engine/decision_loop.h"
#include "engine/engine_threads.h"
#include "state/app_state.h"

namespace quillon {

std::function<void(AppState&)> worker_starter(const Environment& env, PlatformDevices devices) {
  // The devices move into the state on the one call, so they end with it.
  return [&env, devices = std::move(devices)](AppState& state) mutable {
    auto held = std::make_shared<PlatformDevices>(std::move(devices));
    state.devices_held = held;
    for (const std::string& line : held->problems) log_line(line);
    state.key_sender_ok->store(held->key_sending_ok);
    state.screen = held->screen.get();
    state.overlay = held->overlay.get();
    // Set before the threads that type keys start, so none types before it is asked.
    if (held->screen) state.focus_probe = std::make_shared<LiveFocusProbe>(held->screen, state.game_window);
    auto start_capture = [&](AppState& st) {
      if (!held->screen) return;
      st.workers->add(start_capture_worker(st, held->screen, env, cast_recorder(st.calibration)));
      st.workers->add(start_game_watch_thread(held->screen, st.calibration, st.game_window, st.input_enabled));
    };
    for (std::jthread& t : start_engine_threads(state, held->keys, held->keyboard, start_capture)) {
      state.workers->add(std::move(t));
    }
  };
}

void stop_back_end(AppState& state) {
  state.overlay_runs->shut_down();
  state.workers->stop_and_join();
  stop_network_worker();
  close_debug_log();
}

int wind_down(std::jthread& signals, std::unique_ptr<AppState>& state, int status) {
  ExitWatchdog watchdog(std::chrono::seconds(10), status);
  signals.request_stop();
  signals.join();
  if (state) stop_back_end(*state);
  state.reset();
  // What follows is the runtime's own exit; this marks where the program's work ends.
  console_line("[shell] stopped");
  return status;
}

}  // namespace quillon
