#pragma once
// The screen as capture and still pictures need it: top-level windows by
// title, monitor rectangles, a "duplication" that hands out the picture of one
// monitor whenever it changed, and still grabs of a screen rectangle.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace quillon {

using WindowHandle = std::uint64_t;

// Screen pixels; right and bottom are one past the last column and row.
struct ScreenRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// One acquired picture, 4 bytes a pixel (blue, green, red, alpha); valid
// until release_frame. Either the whole monitor (`data` set), or, when regions
// were asked for, one part per region.
struct DesktopPart {
  ScreenRect rect;  // monitor pixels
  const std::uint8_t* data = nullptr;
  std::uint32_t row_pitch = 0;
};
struct DesktopImage {
  const std::uint8_t* data = nullptr;
  std::uint32_t row_pitch = 0;
  std::uint32_t width = 0, height = 0;  // the monitor's size, set on every result
  std::vector<DesktopPart> parts;
};

// What a wait for a change saw, with the monitor's size.
struct ScreenChange {
  bool changed = false;
  std::uint32_t width = 0, height = 0;
};

class DesktopDuplication {
 public:
  virtual ~DesktopDuplication() = default;
  // The monitor rectangles that matter from now on, in monitor pixels: only
  // changes touching them count and only they are taken. Empty, as at the
  // start, means the whole monitor.
  virtual void set_regions(const std::vector<ScreenRect>& regions) = 0;
  // Waits at most `timeout` for a change not yet in a taken picture. Fails
  // with AccessLost when the monitor set-up changed and the duplication must
  // be opened again.
  virtual Result<ScreenChange> wait_for_change(std::chrono::milliseconds timeout) = 0;
  // Takes the picture of the regions (or the whole monitor) as it is now.
  virtual Result<DesktopImage> take() = 0;
  virtual void release_frame() = 0;
};

// One connection to the screen: the "device" the capture thread keeps.
class ScreenConnection {
 public:
  virtual ~ScreenConnection() = default;
  // The display server went away: every call on this connection now fails, and
  // only a new connect() sees the screen again.
  virtual bool lost() const { return false; }
  // First top-level window whose title is exactly `title`.
  virtual std::optional<WindowHandle> find_window(const std::string& title) = 0;
  // The window's outer rectangle in screen coordinates.
  virtual Result<ScreenRect> window_rect(WindowHandle window) = 0;
  // Desktop rectangles of the monitors, in enumeration order.
  virtual const std::vector<ScreenRect>& monitors() = 0;
  virtual Result<std::unique_ptr<DesktopDuplication>> duplicate_monitor(std::size_t index) = 0;
  // Still picture of a screen rectangle into `bgra` (width * 4 bytes a row);
  // parts off the screen are black.
  virtual Result<void> grab(const ScreenRect& area, std::vector<std::uint8_t>& bgra) = 0;

  // Whether a key typed now goes to `window` or a window inside it.
  enum class KeyFocus { Inside, Elsewhere, Unknown };
  virtual KeyFocus key_focus(WindowHandle window) {
    (void)window;
    return KeyFocus::Unknown;
  }
  // Screen rectangles of this program's own shown windows that lie above
  // `window`, where they would hide its picture.
  virtual std::vector<ScreenRect> own_windows_above(WindowHandle window) {
    (void)window;
    return {};
  }
};

class ScreenAccess {
 public:
  virtual ~ScreenAccess() = default;
  virtual Result<std::unique_ptr<ScreenConnection>> connect() = 0;
};

}  // namespace quillon
