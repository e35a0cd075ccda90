#pragma once
// Starting and stopping the back end's threads, the same in both programs.
#include <functional>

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

}  // namespace quillon
