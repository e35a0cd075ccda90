/*
 * Builds the set of Windows devices, each held by a shared_ptr and default-constructed, so the
 * screen starts out trying desktop duplication.
 */
#include "platform/win32/win32_devices.h"

#include "platform/win32/keys_win32.h"
#include "platform/win32/overlay_win32.h"
#include "platform/win32/screen_win32.h"

namespace quillon {

PlatformDevices open_win32_devices() {
  PlatformDevices d;
  d.screen = std::make_shared<Win32ScreenAccess>();
  d.keys = std::make_shared<Win32KeySender>();
  d.keyboard = std::make_shared<Win32KeyboardState>();
  d.overlay = std::make_shared<Win32Overlay>();
  return d;
}

}  // namespace quillon
