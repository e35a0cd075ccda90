#pragma once
// The start-up hook: from the shell handing over control to a running back end.
#include <functional>
#include <memory>

#include "state/app_state.h"

namespace quillon {

class Environment;
class WebShell;

// Things start-up starts that live outside the shell's own code: the worker
// threads (decision loop, input sender, capture, hotkeys) and the windows.
// An empty function skips that step.
struct StartupSeams {
  std::function<void(AppState&)> start_workers;
  std::function<void(AppState&)> start_window_threads;
  std::function<void(AppState&, const UiSettings&)> configure_windows;
};

// Runs every start-up step and returns the registered application state.
// No step can fail: missing folders and files fall back to defaults.
std::unique_ptr<AppState> run_startup(WebShell& shell, const Environment& env, const StartupSeams& seams = {});

}  // namespace quillon
