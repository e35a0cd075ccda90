#pragma once
// The calibration overlay window: full screen, above everything, holding the
// pointer and keyboard while it is up. It turns what the user does into inputs
// and paints the guide it is given; what the drag means is decided elsewhere.
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace quillon {

// Positions are screen pixels (the overlay covers the screen from (0, 0)).
struct OverlayInput {
  enum class Kind {
    ButtonDown,  // left button pressed
    Motion,
    ButtonUp,    // left button released
    Escape,      // Escape key pressed
    Closed,      // the window or its display went away
  };
  Kind kind = Kind::Motion;
  int x = 0, y = 0;
  bool operator==(const OverlayInput&) const = default;
};

// One white figure of the guide, with a pen `pen` pixels wide. Boxes (outline
// or ellipse) span x0..x1 and y0..y1 with the right and bottom edge excluded.
struct OverlayShape {
  enum class Kind {
    Box,      // rectangle outline
    Line,     // from (x0, y0) to (x1, y1)
    Dot,      // filled ellipse
    Ellipse,  // ellipse outline
  };
  Kind kind = Kind::Line;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int pen = 1;
  bool operator==(const OverlayShape&) const = default;
};

class OverlaySurface {
 public:
  // Closing the surface takes the window down and lets go of pointer and keyboard.
  virtual ~OverlaySurface() = default;
  // Appends what happened since the last call, without waiting.
  virtual void poll(std::vector<OverlayInput>& out) = 0;
  // Whether Escape is held right now, by the keyboard state.
  virtual bool escape_down() = 0;
  // Black fill with the shapes on top, the whole window at alpha 120 of 255.
  virtual void paint(const std::vector<OverlayShape>& shapes) = 0;
};

class OverlayAccess {
 public:
  virtual ~OverlayAccess() = default;
  // Shows the overlay with its pointer and keyboard grabs, or fails saying why:
  // "GetModuleHandle failed" (no connection to the display) or "Window failed".
  virtual Result<std::unique_ptr<OverlaySurface>> open() = 0;
};

}  // namespace quillon
