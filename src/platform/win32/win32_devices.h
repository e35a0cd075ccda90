#pragma once
// The Windows pieces of the workers: the screen, SendInput key sending and
// the keyboard state. There is no calibration overlay here yet.
#include "platform/devices.h"

namespace quillon {

PlatformDevices open_win32_devices();

}  // namespace quillon
