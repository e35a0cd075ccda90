#pragma once

namespace quillon {

class Dispatcher;

// start_click_calibration, check_cal_done, get_pixel_diagnostics, preview_detection_zones.
void register_overlay_commands(Dispatcher& d);

}  // namespace quillon
