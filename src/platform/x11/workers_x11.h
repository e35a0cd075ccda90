#pragma once
#include <functional>

namespace quillon {

struct AppState;
class Environment;

// Start-up's worker threads on an X display: the engine threads with XTest keys
// and the X keyboard state, and the capture thread over the X screen. Without a
// display the threads still run; keys then go nowhere and capture keeps retrying.
std::function<void(AppState&)> x11_worker_starter(const Environment& env);

}  // namespace quillon
