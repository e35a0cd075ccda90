#pragma once
#include <functional>

namespace quillon {

struct AppState;
class Environment;

// Start-up's worker threads on an X display: the engine threads with XTest keys
// and the X keyboard state, and the capture thread over the X screen. Without a
// display, or after losing it, the threads still run: keys go nowhere, no hotkey
// is down, and every worker tries its connection again every 2 s.
std::function<void(AppState&)> x11_worker_starter(const Environment& env);

}  // namespace quillon
