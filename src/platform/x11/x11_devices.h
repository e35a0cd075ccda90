#pragma once
// The X11 pieces of the workers: the screen, XTest key sending, the keyboard
// state and the calibration overlay, each on its own connection.
#include <string>

#include "platform/devices.h"

namespace quillon {

// Probes key sending and the keyboard once on `display_name` ($DISPLAY when
// empty). What cannot be opened now is reported and handed out anyway in its
// reconnecting form, which tries again every 2 s.
PlatformDevices open_x11_devices(const std::string& display_name = "");

}  // namespace quillon
