/*
 * Runs the loop that captures the game window and feeds its pixels to the analysis. The thread
 * calls CaptureWorker::step, which connects and opens a duplication, then handles frames, and goes
 * through a recreating phase when access is lost; each step returns how long to pause before the
 * next. For a frame, run derives the areas to read from the calibration, acquire_frame waits for a
 * change and copies those areas, and the analysis updates the shared game state under its write
 * lock. The CaptureSession carries the screen, window, duplication and region layout from one
 * frame to the next.
 */
#include "capture/capture_thread.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "capture/covered_readings.h"
#include "capture/read_regions.h"
#include "capture/screenshot.h"
#include "common/log.h"
#include "common/stop_wait.h"
#include "common/thread_name.h"
#include "platform/platform.h"
#include "state/app_state.h"

namespace quillon {

using std::chrono::milliseconds;

// Finds the part of a monitor image of w x h pixels that the window covers, with (ox, oy) as the
// monitor's origin. On a 1920-wide monitor at origin 0, a window from 1500 to 2300 gets x0 = 1500,
// 420 pixels of room and so a width of 420. A window starting beyond the image gets width 0, since
// the room is tested before the unsigned subtraction could wrap.
CropRect crop_window(const ScreenRect& win, std::int32_t ox, std::int32_t oy, std::uint32_t w, std::uint32_t h) {
  const std::int64_t dx = std::int64_t{win.left} - ox, dy = std::int64_t{win.top} - oy;
  CropRect c;
  c.x0 = dx > 0 ? static_cast<std::uint32_t>(dx) : 0;
  c.y0 = dy > 0 ? static_cast<std::uint32_t>(dy) : 0;
  const std::uint32_t room_x = w < c.x0 ? 0 : w - c.x0, room_y = h < c.y0 ? 0 : h - c.y0;
  c.width = std::min(room_x, static_cast<std::uint32_t>(win.right - win.left));
  c.height = std::min(room_y, static_cast<std::uint32_t>(win.bottom - win.top));
  return c;
}

ScreenPoint window_centre(const ScreenRect& w) {
  // Summed in 64 bits, since two large 32-bit edges could overflow.
  return {static_cast<std::int32_t>((std::int64_t{w.left} + w.right) / 2),
          static_cast<std::int32_t>((std::int64_t{w.top} + w.bottom) / 2)};
}

std::optional<std::size_t> monitor_containing(const std::vector<ScreenRect>& monitors, ScreenPoint p) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const ScreenRect& m = monitors[i];
    // Both edges count as inside, so a point on a shared border belongs to the monitor listed
    // first: with 0 to 1920 and 1920 to 3840, x = 1920 gives index 0.
    if (m.left <= p.x && p.x <= m.right && m.top <= p.y && p.y <= m.bottom) return i;
  }
  return std::nullopt;
}

// The monitor holding the window's centre is the one duplicated, even when the window spans two.
// Errors gain the name of the failed step but keep their kind.
Result<std::unique_ptr<DesktopDuplication>> open_duplication(ScreenConnection& screen, WindowHandle window) {
  auto rect = screen.window_rect(window);
  if (!rect) return make_error(rect.kind(), "GetWindowRect: " + rect.message());
  auto index = monitor_containing(screen.monitors(), window_centre(*rect));
  if (!index) return make_error(ErrorKind::NotFound, "No monitor found for game window");
  auto dup = screen.duplicate_monitor(*index);
  if (!dup) return make_error(dup.kind(), "DuplicateOutput: " + dup.message());
  return dup;
}

// Stores the new handle in the session when the title lookup succeeds, so later calls use it too.
// When the lookup fails, the caller gets the error of the first attempt.
Result<ScreenRect> game_window_rect(CaptureSession& s) {
  auto rect = s.screen->window_rect(s.window);
  if (rect) return rect;
  // The handle names no window any more; a restarted game is a new window, so look it up by title again.
  auto again = find_game_window(*s.screen);
  if (!again) return rect;
  s.window = *again;
  return s.screen->window_rect(s.window);
}

namespace {

// Copies a w x h block of 4-byte pixels.
void copy_block(const std::uint8_t* src, std::size_t src_pitch, std::uint8_t* dst, std::size_t dst_pitch,
                std::uint32_t w, std::uint32_t h) {
  // Copied row by row because the two pitches can differ, and the bytes between the end of a row
  // and its pitch must not be carried over.
  for (std::uint32_t r = 0; r < h; ++r) std::memcpy(dst + r * dst_pitch, src + r * src_pitch, std::size_t{w} * 4);
}

}  // namespace

// Waits first, then locates the window, sets the regions and only then takes the picture, because
// the regions depend on where the window is now. `out` is left untouched unless the result is a
// frame.
Result<FrameStatus> acquire_frame(CaptureSession& s, CapturedFrame& out, bool even_unchanged, milliseconds wait) {
  if (!s.duplication) return make_error("No duplication");
  const Result<ScreenChange> change = s.duplication->wait_for_change(wait);
  if (!change) {
    // Passed on as it is, because frame_failed decides by the kind whether the duplication has to
    // be recreated.
    if (change.kind() == ErrorKind::AccessLost) return change.error();
    return make_error("AcquireNextFrame: " + change.message());
  }
  // Leaves before s.changed is updated; run sets it itself when it analyses the held frame again.
  if (!change->changed && !even_unchanged) return FrameStatus::Unchanged;
  s.changed = change->changed;

  const auto rect_or_error = game_window_rect(s);
  if (!rect_or_error) return FrameStatus::Nothing;
  const ScreenRect rect = *rect_or_error;

  // Looked up on every frame so the crop follows the window across monitors.
  ScreenPoint origin;
  const auto& monitors = s.screen->monitors();
  if (auto i = monitor_containing(monitors, window_centre(rect))) origin = {monitors[*i].left, monitors[*i].top};

  const CropRect c = crop_window(rect, origin.x, origin.y, change->width, change->height);
  if (c.width == 0 || c.height == 0) return FrameStatus::Nothing;

  // The regions are in monitor pixels, so a moved or resized crop makes them stale. Otherwise the
  // layout of the previous frame is reused.
  if (!s.regions_valid || !(s.regions_crop == c)) {
    const auto x0 = static_cast<std::int32_t>(c.x0), y0 = static_cast<std::int32_t>(c.y0);
    // Cut to the crop, then moved to monitor pixels; nothing when it lies outside.
    const auto to_monitor = [&](const ScreenRect& r) -> std::optional<ScreenRect> {
      // With x0 = 100 and a crop 800 wide, an area from 700 to 900 is cut to 700 to 800 and
      // becomes 800 to 900 on the monitor.
      const ScreenRect m{std::max(r.left, 0), std::max(r.top, 0),
                         std::min<std::int32_t>(r.right, static_cast<std::int32_t>(c.width)),
                         std::min<std::int32_t>(r.bottom, static_cast<std::int32_t>(c.height))};
      if (m.left >= m.right || m.top >= m.bottom) return std::nullopt;
      return ScreenRect{m.left + x0, m.top + y0, m.right + x0, m.bottom + y0};
    };
    s.monitor_regions.clear();
    s.copies.clear();
    if (s.read_set) {
      for (const ScreenRect& r : *s.read_set) {
        if (auto m = to_monitor(r)) s.monitor_regions.push_back(*m);
      }
      // Nothing of what is read lies in the window: one pixel keeps the
      // regions from meaning the whole monitor.
      if (s.monitor_regions.empty()) s.monitor_regions.push_back({x0, y0, x0 + 1, y0 + 1});
      bool all_held = true;
      for (const ScreenRect& r : s.read_areas) {
        const auto m = to_monitor(r);
        if (!m) continue;
        // An area is copied from a single part of the picture, so one region has to hold it
        // entirely. The position of that region in monitor_regions is kept as the index into the
        // parts.
        const auto holder = std::find_if(s.monitor_regions.begin(), s.monitor_regions.end(), [&](const ScreenRect& g) {
          return g.left <= m->left && m->right <= g.right && g.top <= m->top && m->bottom <= g.bottom;
        });
        if (holder == s.monitor_regions.end()) all_held = false;
        s.copies.push_back({*m, static_cast<std::size_t>(holder - s.monitor_regions.begin())});
      }
      // Areas the regions do not hold (a read set made elsewhere): copy the regions whole.
      if (s.read_areas.empty() || !all_held) {
        s.copies.clear();
        for (std::size_t k = 0; k < s.monitor_regions.size(); ++k) s.copies.push_back({s.monitor_regions[k], k});
      }
    }
    // Without a read set the list is empty, which stands for the whole monitor.
    s.duplication->set_regions(s.monitor_regions);
    s.regions_crop = c;
    s.regions_valid = true;
  }

  Result<DesktopImage> taken = s.duplication->take();
  // Gives the frame back on every return from here on, including a failed take. The pixels must be
  // copied before that, as the image belongs to the duplication.
  struct Release {
    DesktopDuplication& d;
    ~Release() { d.release_frame(); }
  } release{*s.duplication};
  if (!taken) {
    if (taken.kind() == ErrorKind::AccessLost) return taken.error();
    return make_error("AcquireNextFrame: " + taken.message());
  }

  // Sized to the whole crop even when only some areas are copied, so the analysis can use window
  // coordinates throughout.
  out.resize(c.width, c.height);
  const DesktopImage& img = *taken;
  if (!s.read_set) {
    copy_block(img.data + std::size_t{c.y0} * img.row_pitch + std::size_t{c.x0} * 4, img.row_pitch, out.pixels.data(),
               out.stride, c.width, c.height);
    return FrameStatus::Frame;
  }
  // Only the pixels the analysis reads are copied, from the region that holds them.
  for (const CaptureSession::Copy& copy : s.copies) {
    const ScreenRect& m = copy.area;
    const auto w = static_cast<std::uint32_t>(m.right - m.left), h = static_cast<std::uint32_t>(m.bottom - m.top);
    // Monitor coordinates go back to crop coordinates: m.left = 800 with x0 = 100 is column 700,
    // at byte 2800 of the row.
    std::uint8_t* dst = out.pixels.data() + std::size_t(m.top - static_cast<std::int32_t>(c.y0)) * out.stride +
                        std::size_t(m.left - static_cast<std::int32_t>(c.x0)) * 4;
    if (copy.region < img.parts.size()) {
      const DesktopPart& part = img.parts[copy.region];
      // A part holds only its own rectangle, so the offset is counted from that rectangle's corner
      // and not from the monitor's.
      const std::uint8_t* src = part.data + std::size_t(m.top - part.rect.top) * part.row_pitch +
                                std::size_t(m.left - part.rect.left) * 4;
      copy_block(src, part.row_pitch, dst, out.stride, w, h);
    } else if (img.data != nullptr) {
      // A duplication that only takes whole monitors.
      copy_block(img.data + std::size_t(m.top) * img.row_pitch + std::size_t(m.left) * 4, img.row_pitch, dst,
                 out.stride, w, h);
    }
  }
  return FrameStatus::Frame;
}

CaptureWorker::CaptureWorker(ScreenAccess& access, std::shared_ptr<Locked<PixelConfig>> calibration,
                             std::shared_ptr<RwLocked<GameState>> game_state, const Clock& clock,
                             CaptureOptions options)
    : access_(access),
      calibration_(std::move(calibration)),
      game_state_(std::move(game_state)),
      clock_(clock),
      options_(std::move(options)) {}

milliseconds CaptureWorker::step() {
  switch (phase_) {
    case Phase::Starting:
      return start();
    case Phase::Running:
      return run();
    case Phase::Recreating:
      return recreate();
  }
  return milliseconds(0);
}

milliseconds CaptureWorker::start() {
  console_line("[capture] Initializing DXGI Desktop Duplication");
  // Drops the whole session on a failure at any stage and leaves the phase unchanged, so the next
  // step connects from the beginning.
  auto fail = [&](const std::string& error) {
    console_line("[capture] Init failed: " + error + " \u2014 retrying in 2s");
    session_ = CaptureSession{};
    return milliseconds(2000);
  };
  auto connected = access_.connect();
  if (!connected) return fail(connected.message());
  session_.screen = std::move(connected).value();

  auto window = find_game_window(*session_.screen);
  if (!window) return fail("Game window not found. Is Fellowship running?");
  console_line("[capture] Game window found");
  session_.window = *window;

  auto dup = open_duplication(*session_.screen, session_.window);
  if (!dup) return fail(dup.message());
  session_.set_duplication(std::move(dup).value());
  // The new session has no read set yet, so run must hand it one even if the calibration is the
  // same. Clearing last_frame_ makes the first look a periodic one, which accepts an unchanged
  // screen.
  read_known_ = false;
  last_frame_.reset();
  frame_held_ = false;
  window_seen_ = false;
  settle_ = 0;

  console_line("[capture] DXGI capture ready");
  // The analysis starts over with its frame count, so the options have to be filled in after the
  // reset.
  analysis_ = CaptureState{};
  analysis_.icon_folder = options_.icon_folder;
  analysis_.debug_buff_snapshot = options_.debug_buff_snapshot;
  console_line("[capture] Starting DXGI capture loop");
  console_line("[capture] Loop started");
  phase_ = Phase::Running;
  return milliseconds(0);
}

// The window handle and duplication came from the lost connection, so they are dropped with it and
// start() builds all three again.
milliseconds CaptureWorker::screen_lost() {
  console_line("[capture] Display lost, retrying in 2s");
  session_ = CaptureSession{};
  phase_ = Phase::Starting;
  return milliseconds(2000);
}

milliseconds CaptureWorker::run() {
  // Only what the calibration makes the probes read is taken; a new calibration, a new read set.
  ProbeConfig cfg;
  {
    // Copied under a short lock, so the calibration is not held during the wait for a frame.
    auto c = calibration_->lock_ignoring_poison();
    cfg = probe_config(*c);
  }
  if (!read_known_ || !(cfg == read_for_)) {
    const bool any = std::any_of(cfg.slot_centers.begin(), cfg.slot_centers.end(),
                                 [](const SlotCenter& s) { return s.x != 0 && s.y != 0; }) ||
                     cfg.resource_bar.w != 0 || cfg.hp_bar.w != 0 || cfg.cast_bar.w != 0 ||
                     cfg.enemy_hp_bar.w != 0 || (cfg.party_frames.w != 0 && cfg.party_frames.h != 0) ||
                     (cfg.buff_bar.w != 0 && cfg.buff_bar.h != 0);
    // Read sets are cut to the window per frame; here they are only limited to the largest window.
    constexpr std::uint32_t kAnySize = 1u << 30;
    // With nothing calibrated there is no read set, and acquire_frame copies the whole window.
    if (any) {
      session_.set_read_set(read_regions(cfg, kAnySize, kAnySize), read_areas(cfg, kAnySize, kAnySize));
    } else {
      session_.set_read_set(std::nullopt);
    }
    read_for_ = cfg;
    read_known_ = true;
    // The held frame was filled for the old areas and may lack pixels of the new ones, so it
    // cannot serve as a settling picture.
    frame_held_ = false;
    // New places to read: look at once, and often enough for the debounce to settle there.
    settle_ = kSettleFrames + 1;
  }

  const TimePoint now = clock_.now();
  const bool periodic = !last_frame_ || now - *last_frame_ >= kPeriodicFrame;
  // Settling on an unchanged screen needs no new picture: the frame held shows it.
  const bool settling = settle_ > 0 && !periodic && frame_held_;
  // Passed to acquire_frame as even_unchanged: a periodic look, or a settling one without a held
  // frame, needs a picture even if nothing moved.
  const bool look_anyway = periodic || (settle_ > 0 && !settling);
  milliseconds wait = kFrameWait;
  if (settling) {
    wait = kSettleWait;
  } else if (!look_anyway) {
    // A still screen: fewer wake-ups, the periodic look still on time.
    const auto to_periodic = std::chrono::duration_cast<milliseconds>(kPeriodicFrame - (now - *last_frame_));
    // last_frame_ is set here, since without it the look would be periodic. The clamp keeps the
    // wait at kFrameWait or more when the periodic look is almost due.
    wait = std::clamp(to_periodic, kFrameWait, kIdleWait);
  }
  auto status = acquire_frame(session_, frame_, look_anyway, wait);
  // Tested before the error itself, because a lost connection calls for a full restart, while
  // frame_failed would only retry or recreate the duplication.
  if (!(status && *status == FrameStatus::Frame) && session_.screen->lost()) return screen_lost();
  if (!status) return frame_failed(status.error());
  // A settling look analyses the frame held again, without looking at the window.
  bool looked_at_window = true;
  if (*status == FrameStatus::Unchanged && settling) {
    // acquire_frame did not touch the flag on this path; a leftover true would restart the
    // settling count each time and it would never run out.
    session_.changed = false;
    status = FrameStatus::Frame;
    looked_at_window = false;
  }
  switch (*status) {
    case FrameStatus::Unchanged:
      // An unchanged screen still shows the window as last seen, so the picture counts as current.
      // After a look that found no window, nothing is reported until one finds it again.
      if (window_seen_ && options_.picture_clock) options_.picture_clock->seen(now);
      return milliseconds(2);
    case FrameStatus::Nothing:
      window_seen_ = false;
      return milliseconds(2);
    case FrameStatus::Frame: {
      if (looked_at_window) window_seen_ = true;
      if (window_seen_ && options_.picture_clock) options_.picture_clock->seen(now);
      const ElementSet covered = options_.game_window ? options_.game_window->lock_ignoring_poison()->covered : 0;
      // A changed picture restarts the count and an unchanged one lowers it: from 2, two unchanged
      // frames bring it to 0 and the longer waits return.
      settle_ = session_.changed ? kSettleFrames : std::max(settle_ - 1, 0);
      last_frame_ = now;
      frame_held_ = true;
      ++analysis_.frame_count;
      // Read again because acquire_frame may have waited since `now` was taken.
      const TimePoint at = clock_.now();
      FrameOutcome outcome;
      {
        auto gs = game_state_->write();
        std::optional<GameState> before;
        // Kept only when something covers the window. The old readings of covered elements are put
        // back after the analysis and the callback, under the same write lock, so readers do not
        // see the values in between.
        if (covered != 0) before = *gs;
        outcome = analyse_frame_locked(analysis_, frame_, *gs, *calibration_, at);
        if (options_.after_frame) options_.after_frame(*gs, outcome, at);
        if (before) hold_covered_readings(*before, *gs, covered);
      }
      // Slot changes read through a covered action bar do not count, so the outcome is emptied and
      // no one is notified of them.
      if ((covered & element_bit(ReadElement::ActionBar)) != 0) outcome = FrameOutcome{};
      if (options_.slots_committed && (outcome.became_ready | outcome.became_not_ready) != 0) {
        // Notified after the write lock is released, so a woken thread can read the game state
        // without waiting for this one.
        options_.slots_committed->notify();
      }
      return milliseconds(0);
    }
  }
  return milliseconds(0);
}

// Lost access ends the life of a duplication, so it is dropped and the next step recreates it.
// Other errors keep the duplication and the phase, and run tries again after the pause.
milliseconds CaptureWorker::frame_failed(const Error& error) {
  if (error.kind == ErrorKind::AccessLost) {
    console_line("[capture] Access lost, recreating...");
    session_.set_duplication(nullptr);
    frame_held_ = false;
    phase_ = Phase::Recreating;
    return milliseconds(200);
  }
  console_line("[capture] Error: " + error.message + ", retrying in 500ms");
  return milliseconds(500);
}

milliseconds CaptureWorker::recreate() {
  // The game may have been restarted while access was lost: find it as the frame path does.
  (void)game_window_rect(session_);
  auto dup = open_duplication(*session_.screen, session_.window);
  // Comes before the test of dup, as retrying on a lost connection each second would not bring it
  // back.
  if (session_.screen->lost()) return screen_lost();
  if (!dup) {
    console_line("[capture] Recreation failed: " + dup.message() + ", retrying in 1s");
    return milliseconds(1000);
  }
  session_.set_duplication(std::move(dup).value());
  console_line("[capture] Duplication recreated");
  phase_ = Phase::Running;
  return milliseconds(0);
}

std::jthread start_capture_thread(std::shared_ptr<ScreenAccess> access, std::shared_ptr<Locked<PixelConfig>> calibration,
                                  std::shared_ptr<RwLocked<GameState>> game_state, CaptureOptions options) {
  // The closure owns `access` for the life of the thread, because the worker holds only a
  // reference to it. The clock is declared before the worker for the same reason.
  return std::jthread([access = std::move(access), calibration = std::move(calibration),
                       game_state = std::move(game_state), options = std::move(options)](std::stop_token stop) mutable {
    name_this_thread("capture");
    const RealClock clock;
    CaptureWorker worker(*access, std::move(calibration), std::move(game_state), clock, std::move(options));
    while (!stop.stop_requested()) {
      const milliseconds pause = worker.step();
      // The pause ends early on a stop request, so joining the thread does not have to sit out a 2
      // s retry.
      if (pause.count() > 0) sleep_unless_stopped(stop, pause);
    }
  });
}

std::jthread start_capture_worker(AppState& state, std::shared_ptr<ScreenAccess> access, const Environment& env,
                                  std::function<void(GameState&, const FrameOutcome&, TimePoint)> after_frame) {
  CaptureOptions options;
  options.after_frame = std::move(after_frame);
  options.icon_folder = state.data_dir + "/game-data/heroes";
  // Only the exact value "1" turns the snapshots on; an unset variable or "true" leaves them off.
  options.debug_buff_snapshot = env.get("QUILLON_DEBUG_BUFF_BAR") == std::optional<std::string>("1");
  options.slots_committed = state.slots_committed;
  options.picture_clock = state.picture_clock;
  options.game_window = state.game_window;
  return start_capture_thread(std::move(access), state.calibration, state.game_state, std::move(options));
}

}  // namespace quillon
