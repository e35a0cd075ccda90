#pragma once
// The capture thread: finds the game window, duplicates the monitor under it,
// crops the window out of every changed frame and analyses it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/frame.h"
#include "capture/probes.h"
#include "common/clock.h"
#include "common/locks.h"
#include "common/wakeup.h"
#include "platform/screen.h"
#include "state/calibration.h"
#include "state/game_state.h"
#include "state/game_window.h"

namespace quillon {

// Part of the window on its monitor, in monitor pixels.
struct CropRect {
  std::uint32_t x0 = 0, y0 = 0, width = 0, height = 0;
  bool operator==(const CropRect&) const = default;
};

// The window rectangle cut to a monitor of size w x h whose top-left corner is
// (ox, oy); width or height 0 when nothing of the window is on it.
CropRect crop_window(const ScreenRect& window, std::int32_t ox, std::int32_t oy, std::uint32_t w, std::uint32_t h);

struct ScreenPoint {
  std::int32_t x = 0, y = 0;
};
ScreenPoint window_centre(const ScreenRect& window);

// First monitor whose rectangle holds the point, edges included.
std::optional<std::size_t> monitor_containing(const std::vector<ScreenRect>& monitors, ScreenPoint p);

Result<std::unique_ptr<DesktopDuplication>> open_duplication(ScreenConnection& screen, WindowHandle window);

struct CaptureSession {
  std::unique_ptr<ScreenConnection> screen;
  WindowHandle window = 0;
  // Lives on `screen`'s connection: declared after it so it goes first.
  std::unique_ptr<DesktopDuplication> duplication;
  // What the analysis reads, in window pixels (see read_regions); nothing
  // means the whole window.
  std::optional<std::vector<ScreenRect>> read_set;
  // The rectangles within the read set that the analysis actually reads (see
  // read_areas): only these are copied into the frame. Empty: all of the read set.
  std::vector<ScreenRect> read_areas;
  // The last frame came from a change of the screen rather than a look at an unchanged one.
  bool changed = false;
  // The regions handed to the duplication and the crop they were made for.
  bool regions_valid = false;
  CropRect regions_crop;
  std::vector<ScreenRect> monitor_regions;
  // The read areas in monitor pixels, each with the region that holds it.
  struct Copy {
    ScreenRect area;
    std::size_t region = 0;
  };
  std::vector<Copy> copies;

  CaptureSession() = default;
  CaptureSession(CaptureSession&&) = default;
  CaptureSession& operator=(CaptureSession&& other) noexcept {
    duplication.reset();
    screen = std::move(other.screen);
    window = other.window;
    duplication = std::move(other.duplication);
    read_set = std::move(other.read_set);
    read_areas = std::move(other.read_areas);
    changed = other.changed;
    regions_valid = other.regions_valid;
    regions_crop = other.regions_crop;
    monitor_regions = std::move(other.monitor_regions);
    copies = std::move(other.copies);
    return *this;
  }
  // A new read set (or none); the duplication learns it on the next frame.
  void set_read_set(std::optional<std::vector<ScreenRect>> regions, std::vector<ScreenRect> areas = {}) {
    read_set = std::move(regions);
    read_areas = std::move(areas);
    regions_valid = false;
  }
  void set_duplication(std::unique_ptr<DesktopDuplication> d) {
    duplication = std::move(d);
    regions_valid = false;
  }
};

// The game window's rectangle. When its handle names no window any more, the
// game may have been restarted: the window is looked up by title again and
// `session.window` follows it.
Result<ScreenRect> game_window_rect(CaptureSession& session);

// Unchanged: nothing read changed within the wait, so `out` (when it holds a
// frame) still shows the screen. Nothing: no frame, for any other reason.
enum class FrameStatus { Frame, Unchanged, Nothing };

// Waits up to `wait` for a change of what is read and crops the window into
// `out`, reusing its buffer; with `even_unchanged` a frame comes at the end of
// the wait all the same. Only the read set's pixels are taken (the rest of
// `out` keeps whatever it held). An error of kind AccessLost means the
// duplication must be opened again.
inline constexpr std::chrono::milliseconds kFrameWait{16};
Result<FrameStatus> acquire_frame(CaptureSession& session, CapturedFrame& out, bool even_unchanged = false,
                                  std::chrono::milliseconds wait = kFrameWait);

// After a frame from a change, this many more are analysed even on an unchanged
// screen, so the slot debounce settles; and a still screen is looked at once
// per period.
inline constexpr int kSettleFrames = 2;
// How long a settling look waits for a change. Longer than a 60 Hz frame, so a
// game presenting steadily ends the wait with its next frame; when it times
// out, the screen is unchanged and the frame already held is analysed again.
inline constexpr std::chrono::milliseconds kSettleWait{20};
inline constexpr std::chrono::milliseconds kPeriodicFrame{1000};
// With nothing to look at soon, the wait for a change lasts this long (but
// never past the periodic look): a change still ends it at once, and a new
// calibration is taken up within it.
inline constexpr std::chrono::milliseconds kIdleWait{250};

struct CaptureOptions {
  std::string icon_folder;
  bool debug_buff_snapshot = false;
  // Called under the GameState write lock after every analysed frame.
  std::function<void(GameState&, const FrameOutcome&, TimePoint)> after_frame;
  // Nudged once a frame that changed a slot's committed state is published.
  std::shared_ptr<Wakeup> slots_committed;
  // Told each time the picture is known to be current.
  std::shared_ptr<PictureClock> picture_clock;
  // Read parts under this program's own windows keep their readings.
  std::shared_ptr<Locked<GameWindowView>> game_window;
};

class CaptureWorker {
 public:
  // Starting also follows a lost display server, retried every 2 s like the first start.
  enum class Phase { Starting, Running, Recreating };

  CaptureWorker(ScreenAccess& access, std::shared_ptr<Locked<PixelConfig>> calibration,
                std::shared_ptr<RwLocked<GameState>> game_state, const Clock& clock, CaptureOptions options);

  // One pass of the thread's loop; returns the pause before the next pass.
  std::chrono::milliseconds step();

  Phase phase() const { return phase_; }
  const CaptureState& analysis() const { return analysis_; }

 private:
  std::chrono::milliseconds start();
  std::chrono::milliseconds run();
  std::chrono::milliseconds recreate();
  // A frame that could not be taken: open the duplication again or retry.
  std::chrono::milliseconds frame_failed(const Error& error);
  // The display server went away: drop the connection and start over.
  std::chrono::milliseconds screen_lost();

  ScreenAccess& access_;
  std::shared_ptr<Locked<PixelConfig>> calibration_;
  std::shared_ptr<RwLocked<GameState>> game_state_;
  const Clock& clock_;
  CaptureOptions options_;
  Phase phase_ = Phase::Starting;
  CaptureSession session_;
  CaptureState analysis_;
  ProbeConfig read_for_;  // the calibration the session's read set was made from
  bool read_known_ = false;
  int settle_ = 0;
  std::optional<TimePoint> last_frame_;
  CapturedFrame frame_;
  // frame_ was taken with the current read set and session.
  bool frame_held_ = false;
  // The last look found the window on the screen: a wait without change then
  // means the picture held is still the game's.
  bool window_seen_ = false;
};

// Starts the capture thread, which runs until its stop token is requested; it
// keeps its own handle on `access`.
std::jthread start_capture_thread(std::shared_ptr<ScreenAccess> access, std::shared_ptr<Locked<PixelConfig>> calibration,
                                  std::shared_ptr<RwLocked<GameState>> game_state, CaptureOptions options);

struct AppState;
class Environment;

// Start-up's step-16 call: the capture thread on the records of `state`, with
// icons from "{data_dir}/game-data/heroes" and the buff-bar snapshot when
// QUILLON_DEBUG_BUFF_BAR=1. `after_frame` runs under the GameState write lock
// after each analysed frame (for instance to record casts from became_not_ready).
std::jthread start_capture_worker(AppState& state, std::shared_ptr<ScreenAccess> access, const Environment& env,
                                  std::function<void(GameState&, const FrameOutcome&, TimePoint)> after_frame = {});

}  // namespace quillon
