#pragma once
// The screen on an X display: window tree walk by title, XRandR monitors,
// MIT-SHM grabs (XGetImage when MIT-SHM is missing), XDamage for change
// detection, RandR screen changes reported as lost access.
#include "platform/screen.h"

namespace quillon {

class X11ScreenAccess final : public ScreenAccess {
 public:
  // `use_shm` false forces plain XGetImage grabs (as on a display without MIT-SHM).
  explicit X11ScreenAccess(bool use_shm = true) : use_shm_(use_shm) {}
  // Connects to $DISPLAY.
  Result<std::unique_ptr<ScreenConnection>> connect() override;

 private:
  bool use_shm_;
};

}  // namespace quillon
