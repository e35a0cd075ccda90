#pragma once
// Commands over the UI settings and the calibration record.
#include "common/dispatcher.h"

namespace quillon {

// save_ui_settings, get_calibration, save_calibration, update_thresholds.
void register_store_commands(Dispatcher& d);

}  // namespace quillon
