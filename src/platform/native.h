#pragma once
// The running system's own pieces, for the programs' main functions to pick up
// without naming a platform.
#include <memory>

#include "platform/devices.h"
#include "platform/platform.h"

namespace quillon {

struct NativeSystem {
  std::unique_ptr<Environment> env;
  std::unique_ptr<UrlOpener> url_opener;
  std::unique_ptr<ProcessControl> process;
};

// Also makes the process-wide settings that must come before any window (on
// Windows the application id and per-monitor DPI awareness).
NativeSystem open_native_system();

// The workers' screen, keys and overlay.
PlatformDevices open_native_devices();

}  // namespace quillon
