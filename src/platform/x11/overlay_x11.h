#pragma once
// The calibration overlay on an X display: an override-redirect window over
// the whole screen, raised above everything, with pointer and keyboard grabbed
// while it is up. Where a compositor runs, the window is translucent through a
// 32-bit ARGB visual; without one, it shows a snapshot of the screen taken as
// it opens, darkened as the translucent window would darken it.
#include "platform/overlay.h"

namespace quillon {

class X11Overlay final : public OverlayAccess {
 public:
  // Each open() makes its own connection to $DISPLAY.
  Result<std::unique_ptr<OverlaySurface>> open() override;
};

}  // namespace quillon
