/*
 * Turns a mouse drag on the overlay into stored calibration values. OverlayDrag::step reads the
 * inputs of each pass and keeps the two corners of the drag, from which overlay_guide builds the
 * shapes to paint. After a release, drawn_box converts the corners to game-window coordinates and
 * store_drawn_box writes the result into the PixelConfig. The gold ring is stored relative to a
 * slot centre, so the action bar has to be stored before it.
 */
#include "capture/calibration_overlay.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quillon {
namespace {

// Limits before the cast, because a bare cast would wrap: x = -5 becomes 0 here, not 65531.
DragPoint clamp_point(int x, int y) {
  const auto c = [](int v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 0xFFFF)); };
  return {c(x), c(y)};
}

std::uint32_t clamp_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::string box_text(std::int64_t a, std::int64_t b) { return "(" + std::to_string(a) + "," + std::to_string(b) + ")"; }

}  // namespace

std::vector<OverlayShape> overlay_guide(DragPoint start, DragPoint end) {
  const int left = std::min(start.x, end.x), top = std::min(start.y, end.y);
  const int w = std::abs(int{end.x} - int{start.x}), h = std::abs(int{end.y} - int{start.y});
  std::vector<OverlayShape> out;
  if (w <= 0 || h <= 0) return out;
  using K = OverlayShape::Kind;
  out.push_back({K::Box, left, top, left + w, top + h, 4});
  // Integer cells can end short of the box: w = 100 gives cell_w = 12, so the last column line is
  // at left + 96. The lines below stop at multiples of the cell size so that they meet there.
  const int cell_w = w / 8, cell_h = h / 2;
  for (int k = 0; k <= 8; ++k) {
    const int x = left + k * cell_w;
    out.push_back({K::Line, x, top, x, top + 2 * cell_h, 3});
  }
  for (int r = 0; r <= 2; ++r) {
    const int y = top + r * cell_h;
    out.push_back({K::Line, left, y, left + 8 * cell_w, y, 3});
  }
  for (int r = 0; r <= 2; ++r) {
    for (int k = 0; k <= 8; ++k) {
      const int x = left + k * cell_w, y = top + r * cell_h;
      out.push_back({K::Dot, x - 2, y - 2, x + 2, y + 2, 1});
    }
  }
  // Where the probes look for the yellow "usable" marker of each slot.
  for (int row = 0; row < 2; ++row) {
    const int cy = row == 0 ? top + h / 4 : top + h / 2 + h / 4;
    for (int k = 0; k < 8; ++k) {
      // w / 16 is half a column. With w = 160 and h = 80 the first slot centre is (left + 10, top
      // + 20), and its circle spans left + 20 to left + 32 and top - 2 to top + 10.
      const int cx = left + w / 16 + k * cell_w;
      out.push_back({K::Ellipse, cx + 10, cy - 22, cx + 22, cy - 10, 1});
    }
  }
  return out;
}

OverlayDrag::Phase OverlayDrag::step(TimePoint now, bool escape_held, const std::vector<OverlayInput>& inputs) {
  changed_ = false;
  if (now > deadline_) return Phase::TimedOut;
  if (escape_held) {
    escape_held_ = true;
    return Phase::Cancelled;
  }
  using K = OverlayInput::Kind;
  for (const OverlayInput& in : inputs) {
    switch (in.kind) {
      case K::ButtonDown:
        // Both corners start at the press, so the guide stays empty until the pointer moves. A
        // second press starts the drag over.
        start_ = end_ = clamp_point(in.x, in.y);
        dragging_ = true;
        changed_ = true;
        break;
      case K::Motion:
        if (dragging_) {
          end_ = clamp_point(in.x, in.y);
          changed_ = true;
        }
        break;
      case K::ButtonUp:
        if (dragging_) {
          end_ = clamp_point(in.x, in.y);
          // Returns at once, leaving later inputs of this pass unread. A release without a press
          // before it is ignored.
          return Phase::Released;
        }
        break;
      case K::Escape:
        return Phase::Cancelled;
      case K::Closed:
        return Phase::Lost;
    }
  }
  return Phase::Open;
}

DrawnBox drawn_box(DragPoint start, DragPoint end, std::int32_t left, std::int32_t top) {
  DrawnBox b;
  // Signed 64-bit subtraction lets a start outside the window go negative before it is cut to 0.
  // With left = 100, a drag from 90 to 150 gives x = 0 and w = 60.
  b.x = clamp_u32(std::int64_t{std::min(start.x, end.x)} - left);
  b.y = clamp_u32(std::int64_t{std::min(start.y, end.y)} - top);
  b.w = static_cast<std::uint32_t>(std::abs(int{end.x} - int{start.x}));
  b.h = static_cast<std::uint32_t>(std::abs(int{end.y} - int{start.y}));
  return b;
}

std::size_t nearest_slot(const std::array<SlotCenter, 16>& slots, std::int64_t cx, std::int64_t cy) {
  std::size_t best = 0;
  std::optional<std::int64_t> best_distance;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].x == 0 || slots[i].y == 0) continue;
    const std::int64_t dx = cx - slots[i].x, dy = cy - slots[i].y;
    // Squared distances order the slots just as real ones do, so no root is needed.
    const std::int64_t d = dx * dx + dy * dy;
    if (!best_distance || d < *best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

std::vector<std::string> store_drawn_box(PixelConfig& c, const std::string& element, const DrawnBox& b) {
  const Region region{b.x, b.y, b.w, b.h};
  if (element == "action_bar") {
    c.slot_centers = action_bar_grid(b.x, b.y, b.w, b.h);
  } else if (element == "resource_bar") {
    c.resource_bar = region;
  } else if (element == "hp_bar") {
    c.hp_bar = region;
  } else if (element == "cast_bar") {
    c.cast_bar = region;
  } else if (element == "buff_bar") {
    c.buff_bar = region;
  } else if (element == "party_frames") {
    c.party_frames = region;
  } else if (element == "enemy_hp_bar") {
    c.enemy_hp_bar = region;
  } else if (element == "gold_ring") {
    // The ring is kept as the offset from the nearest slot centre to the box centre: x = 100 and w
    // = 40 give cx = 120, and a slot at 110 makes dx = 10.
    const std::int64_t cx = std::int64_t{b.x} + b.w / 2, cy = std::int64_t{b.y} + b.h / 2;
    const std::size_t slot = nearest_slot(c.slot_centers, cx, cy);
    const std::int64_t dx = cx - c.slot_centers[slot].x, dy = cy - c.slot_centers[slot].y;
    const auto i32 = [](std::int64_t v) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                 std::numeric_limits<std::int32_t>::max()));
    };
    c.gold_ring = GoldRing{i32(dx), i32(dy), b.w, b.h};
    return {"[calibrate] gold_ring offset=" + box_text(c.gold_ring.dx, c.gold_ring.dy) + " size=" +
            box_text(b.w, b.h) + " from slot=" + std::to_string(slot)};
  }
  return {};
}

}  // namespace quillon
