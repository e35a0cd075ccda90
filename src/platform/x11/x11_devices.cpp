/*
 * Assembles the X11 device set. Key sending and keyboard state are each tried once; where that
 * fails, the reconnecting form takes the place, with a line in problems, so both are set either
 * way.
 */
#include "platform/x11/x11_devices.h"

#include "platform/native.h"
#include "platform/x11/keys_x11.h"
#include "platform/x11/overlay_x11.h"
#include "platform/x11/x11_screen.h"

namespace quillon {

PlatformDevices open_x11_devices(const std::string& display_name) {
  PlatformDevices d;
  // Neither is probed here: a display that cannot be reached shows only when connect() or open()
  // is called on them.
  d.screen = std::make_shared<X11ScreenAccess>();
  d.overlay = std::make_shared<X11Overlay>();

  if (std::shared_ptr<KeySender> keys = X11KeySender::open(display_name)) {
    d.keys = std::move(keys);
  } else {
    d.keys = X11KeySender::reconnecting(display_name);
    // Cleared for key sending alone; a missing keyboard state is reported through problems only.
    d.key_sending_ok = false;
    d.problems.push_back("[keys] cannot open X11 key sending (no display or no XTest): keys reach nothing until it opens");
  }

  if (std::shared_ptr<KeyboardState> keyboard = X11KeyboardState::open(display_name)) {
    d.keyboard = std::move(keyboard);
  } else {
    d.keyboard = X11KeyboardState::reconnecting(display_name);
    d.problems.push_back("[keys] cannot open the X11 keyboard state: hotkeys stay unseen until it opens");
  }
  return d;
}

}  // namespace quillon

namespace quillon {

PlatformDevices open_native_devices() { return open_x11_devices(); }

}  // namespace quillon
