#pragma once
// Starting and stopping the back end's threads, the same in both programs.
#include <functional>
#include <memory>
#include <thread>

#include "platform/devices.h"

namespace quillon {

struct AppState;
class Environment;

// Start-up's worker step: reports what the platform could not open, then
// starts the decision loop, the input sender, the capture thread (with a
// screen) and the hotkeys on `devices`, kept with the state's workers.
std::function<void(AppState&)> worker_starter(const Environment& env, PlatformDevices devices);

// Ends an open calibration overlay, stops and joins every worker and the
// network worker (a command under way finishes first), then closes the log.
void stop_back_end(AppState& state);

// A program's last steps, under a watchdog that ends the process with
// `status` should they hang: stops the signal watcher and the back end, then
// drops the state. Returns `status`.
int wind_down(std::jthread& signals, std::unique_ptr<AppState>& state, int status);

}  // namespace quillon
