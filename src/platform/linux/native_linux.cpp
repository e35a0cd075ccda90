/*
 * Assembles the Linux environment, the GIO URL opener and the process control into one
 * NativeSystem that owns them.
 */
#include "platform/linux/linux_platform.h"
#include "platform/linux/process_linux.h"
#include "platform/native.h"

namespace quillon {

NativeSystem open_native_system() {
  return NativeSystem{std::make_unique<LinuxEnvironment>(), std::make_unique<GioUrlOpener>(),
                      std::make_unique<LinuxProcessControl>()};
}

}  // namespace quillon
