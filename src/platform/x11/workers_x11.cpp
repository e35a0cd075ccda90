#include "platform/x11/workers_x11.h"

#include <memory>

#include "capture/capture_thread.h"
#include "engine/engine_threads.h"
#include "platform/x11/keys_x11.h"
#include "platform/x11/overlay_x11.h"
#include "platform/x11/x11_screen.h"
#include "shell/app_state.h"

namespace quillon {

std::function<void(AppState&)> x11_worker_starter(const Environment& env) {
  return [&env](AppState& state) {
    // Shared with the threads, which outlive the caller's locals at exit.
    auto screen = std::make_shared<X11ScreenAccess>();
    // Each keeps its own connection and opens it again whenever a display
    // answers, at start-up or after losing the server.
    std::shared_ptr<KeySender> keys = X11KeySender::reconnecting();
    std::shared_ptr<KeyboardState> keyboard = X11KeyboardState::reconnecting();
    state.screen = screen.get();
    // Holds nothing between runs; each run connects on its own.
    static X11Overlay overlay;
    state.overlay = &overlay;
    start_engine_threads(state, keys, keyboard, [&env, screen](AppState& st) {
      start_capture_worker(st, screen, env, cast_recorder(st.calibration));
    });
  };
}

}  // namespace quillon
