#pragma once
// A desktop duplication made of GDI grabs: what remote sessions, old drivers
// and Wine leave when desktop duplication cannot be had. GDI tells of no
// change, so a wait grabs the regions every frame interval and compares them
// with the last picture taken.
#include <memory>

#include "platform/screen.h"

namespace quillon {

// `monitor` in screen coordinates. Its set-up changing (resolution, place,
// unplugged) is reported as lost access.
std::unique_ptr<DesktopDuplication> open_gdi_duplication(const ScreenRect& monitor);

}  // namespace quillon
