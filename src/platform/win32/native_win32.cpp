/*
 * Supplies the Windows implementations behind the platform's two factory functions.
 */
#include "platform/native.h"
#include "platform/win32/environment_win32.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/win32_devices.h"

namespace quillon {

NativeSystem open_native_system() {
  // Runs first, before any of the three objects below is constructed.
  prepare_process();
  return NativeSystem{std::make_unique<Win32Environment>(), std::make_unique<Win32UrlOpener>(),
                      std::make_unique<Win32ProcessControl>()};
}

PlatformDevices open_native_devices() { return open_win32_devices(); }

}  // namespace quillon
