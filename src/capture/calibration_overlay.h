#pragma once
// What a calibration drag means: the drag itself as a small state machine over
// the overlay's inputs, the guide painted while it lasts, and the drawn box in
// game-window coordinates stored under the element being calibrated.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/overlay.h"
#include "state/calibration.h"

namespace quillon {

// Cursor positions are kept as 16-bit screen pixels, as the overlay status holds them.
struct DragPoint {
  std::uint16_t x = 0, y = 0;
  bool operator==(const DragPoint&) const = default;
};

// The white guide over a drag from `start` to `end`: box, 2 x 8 grid, grid
// corner dots and the corner-marker circle of each slot. Empty while the drag
// has no width or no height.
std::vector<OverlayShape> overlay_guide(DragPoint start, DragPoint end);

class OverlayDrag {
 public:
  enum class Phase { Open, Released, Cancelled, TimedOut, Lost };

  explicit OverlayDrag(TimePoint deadline) : deadline_(deadline) {}

  // One pass of the overlay loop: the deadline, then Escape held on the
  // keyboard, then the window's inputs in order.
  Phase step(TimePoint now, bool escape_held, const std::vector<OverlayInput>& inputs);

  bool dragging() const { return dragging_; }
  DragPoint start() const { return start_; }
  DragPoint end() const { return end_; }
  // The guide changed during the last step and wants painting.
  bool changed() const { return changed_; }
  // Cancelled by the keyboard state rather than by a key event.
  bool escape_held() const { return escape_held_; }

 private:
  TimePoint deadline_;
  bool dragging_ = false, changed_ = false, escape_held_ = false;
  DragPoint start_, end_;
};

// A drawn box in game-window coordinates.
struct DrawnBox {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const DrawnBox&) const = default;
};

// The drag relative to the game window's top-left corner (`left`, `top`),
// cut at its left and top edges; width and height are the whole drag's.
DrawnBox drawn_box(DragPoint start, DragPoint end, std::int32_t left, std::int32_t top);
inline bool too_small(const DrawnBox& b) { return b.w < 10 || b.h < 10; }

// Index of the slot whose centre is nearest (cx, cy), the lowest on a tie,
// among slots with both coordinates set; 0 when there is none.
std::size_t nearest_slot(const std::array<SlotCenter, 16>& slots, std::int64_t cx, std::int64_t cy);

// Stores the box as `element` says (an unknown element stores nothing) and
// returns the log lines that go with it.
std::vector<std::string> store_drawn_box(PixelConfig& c, const std::string& element, const DrawnBox& box);

}  // namespace quillon
