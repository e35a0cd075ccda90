/*
 * Registers the overlay commands with the dispatcher and turns each call into work on the shared
 * AppState. Calibration is asynchronous: one command starts a run and returns, and another polls
 * how it ended. The diagnostics and preview commands answer directly from the current state.
 */
#include "capture/overlay_commands.h"

#include "capture/detection_aids.h"
#include "capture/screenshot.h"
#include "common/dispatcher.h"
#include "common/log.h"
#include "state/app_state.h"
#include "capture/overlay_runs.h"

namespace quillon {
namespace {

Json start_click_calibration(AppState& state, const Args& args) {
  OverlayJob job;
  job.element = args.str("element");
  // The job keeps plain pointers to the shell, overlay and screen, so these must outlive the run's
  // thread. The calibration is shared and the folder name is copied.
  job.shell = state.shell;
  job.overlay = state.overlay;
  job.screen = state.screen;
  job.calibration = state.calibration;
  job.data_dir = state.data_dir;
  OverlayRuns::start(state.overlay_runs, std::move(job));
  return nullptr;
}

Json check_cal_done(AppState& state, const Args&) {
  const OverlayRuns::Outcome o = state.overlay_runs->outcome();
  console_line(std::string("[cal-poll] done=") + (o.done ? "true" : "false") + " ok=" + (o.ok ? "true" : "false"));
  return Json{{"done", o.done}, {"ok", o.ok}};
}

Json get_pixel_diagnostics(AppState& state, const Args&) {
  auto game = state.game_state->read();
  // The game state is taken before the calibration, the same order as in analyse_frame. The
  // calibration is copied, so its lock ends with this statement.
  PixelConfig c = *state.calibration->lock();
  return pixel_diagnostics(*game, c);
}

Json preview_detection_zones(AppState& state, const Args& args) {
  if (state.screen == nullptr) throw CommandError("Game window not found");
  PictureResult r;
  {
    // Held until the picture is saved: the capture thread waits rather than read a half-changed record.
    auto c = state.calibration->lock();
    // The zone request is built from the locked record itself, so the zones and the picture belong
    // to one calibration.
    r = capture_window_picture(*state.screen, state.temp_dir, zone_preview_request(args.str("element"), *c));
  }
  // Thrown only once the lock is let go: a failed picture must not poison the calibration.
  if (!r.ok) throw CommandError(r.text);
  return r.text;
}

}  // namespace

void register_overlay_commands(Dispatcher& d) {
  d.add("start_click_calibration", {{"element", ArgType::String}}, start_click_calibration);
  d.add("check_cal_done", {}, check_cal_done);
  d.add("get_pixel_diagnostics", {}, get_pixel_diagnostics);
  d.add("preview_detection_zones", {{"element", ArgType::String}}, preview_detection_zones);
}

}  // namespace quillon
