#pragma once
// The Windows pieces of the workers: the screen, SendInput key sending, the
// keyboard state and the calibration overlay.
#include "platform/devices.h"

namespace quillon {

PlatformDevices open_win32_devices();

}  // namespace quillon
