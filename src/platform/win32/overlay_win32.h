#pragma once
// The calibration overlay on Windows: a layered, topmost tool window over the
// primary screen at alpha 120, owned by a thread of its own that runs its
// message loop, so the caller's polls never wait on the window. Positions are
// screen coordinates, the ones window rectangles use.
#include "platform/overlay.h"

namespace quillon {

class Win32Overlay final : public OverlayAccess {
 public:
  // Each open() makes its own window and thread; the surface ends both.
  Result<std::unique_ptr<OverlaySurface>> open() override;
};

}  // namespace quillon
