#pragma once

namespace quillon {

class Dispatcher;

// add_tracked_buff, capture_screenshot.
void register_capture_commands(Dispatcher& d);

}  // namespace quillon
