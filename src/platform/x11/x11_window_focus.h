#pragma once
// Where X sends a key typed now, and which of this program's windows lie over
// a given window. Both ask the server directly; errors mean "cannot tell".
#include <vector>

#include "platform/screen.h"

struct _XDisplay;

namespace quillon {

// Inside when the focus window is `window` or lies inside it; with the focus
// at PointerRoot, the window under the pointer decides. A window manager's
// _NET_ACTIVE_WINDOW naming `window` counts too, since some focus a frame.
ScreenConnection::KeyFocus x11_key_focus(_XDisplay* d, unsigned long root, unsigned long window);

// Rectangles of the viewable top-level windows stacked above `window`'s own
// top-level window whose client carries this process's _NET_WM_PID.
std::vector<ScreenRect> x11_own_windows_above(_XDisplay* d, unsigned long root, unsigned long window);

}  // namespace quillon
