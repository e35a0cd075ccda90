/*
 * Registers the commands that add a tracked buff and take a screenshot of the game window. Both
 * work on the shared AppState and report failure by throwing CommandError.
 */
#include "capture/capture_commands.h"

#include <algorithm>

#include "capture/screenshot.h"
#include "common/dispatcher.h"
#include "state/app_state.h"
#include "state/calibration.h"

namespace quillon {
namespace {

Json add_tracked_buff(AppState& state, const Args& args) {
  const std::string id = args.str("abilityId");
  auto c = state.calibration->lock();
  if (std::find(c->buff_tracked.begin(), c->buff_tracked.end(), id) == c->buff_tracked.end()) {
    c->buff_tracked.push_back(id);
  }
  // Written while the lock is still held, so no other change can slip in between the list and the
  // file.
  save_calibration_file(*c, state.data_dir);
  return Json{{"buff_tracked", c->buff_tracked}};
}

Json capture_screenshot(AppState& state, const Args&) {
  if (state.screen == nullptr) throw CommandError("Game window not found");
  PictureRequest request;
  request.name = "screenshot";
  PictureResult r = capture_window_picture(*state.screen, state.temp_dir, request);
  // r.text carries the error message on failure and the command's answer on success.
  if (!r.ok) throw CommandError(r.text);
  return r.text;
}

}  // namespace

void register_capture_commands(Dispatcher& d) {
  d.add("add_tracked_buff", {{"abilityId", ArgType::String}}, add_tracked_buff);
  d.add("capture_screenshot", {}, capture_screenshot);
}

}  // namespace quillon
