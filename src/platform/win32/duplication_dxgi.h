#pragma once
// DXGI desktop duplication of one monitor: the system hands over a frame each
// time the desktop changed. Not to be had in remote sessions, on old drivers
// or under Wine; the caller then falls back to GDI grabs.
#include <memory>

#include "platform/screen.h"

namespace quillon {

// `monitor` in screen coordinates, as the desktop lays out the output.
Result<std::unique_ptr<DesktopDuplication>> open_dxgi_duplication(const ScreenRect& monitor);

}  // namespace quillon
