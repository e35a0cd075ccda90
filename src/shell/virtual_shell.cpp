/*
 * Stands in for a desktop web shell by keeping each window as a plain record in memory and
 * applying every operation to that record. Callers can plant an error for a named operation, read
 * back windows and recent events, and hook in an event sink and an exit handler. One mutex guards
 * the shared maps, hooks and event queue. The _impl methods and failure_locked take no lock
 * themselves, so they must be entered with it held.
 */
#include "shell/virtual_shell.h"

#include <algorithm>

namespace quillon {

void VirtualWebShell::set_event_sink(EventSink sink) {
  std::lock_guard<std::mutex> l(mutex_);
  sink_ = std::move(sink);
}

void VirtualWebShell::set_exit_handler(std::function<void(int)> handler) {
  std::lock_guard<std::mutex> l(mutex_);
  exit_handler_ = std::move(handler);
}

void VirtualWebShell::set_frame(Size extra) {
  std::lock_guard<std::mutex> l(mutex_);
  frame_ = extra;
}

// An error stays planted for every later call of that operation, on whichever window, until it is
// cleared with nullopt. The name must match the text the _impl method looks up, such as
// "set_size"; another spelling has no effect.
void VirtualWebShell::set_failure(const std::string& operation, std::optional<std::string> error) {
  std::lock_guard<std::mutex> l(mutex_);
  if (error) {
    failures_[operation] = *error;
  } else {
    failures_.erase(operation);
  }
}

OpError VirtualWebShell::failure_locked(const char* operation) const {
  auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

// Returns a copy, so later operations on the window do not show in it; ask again to see them.
std::optional<VirtualWindow> VirtualWebShell::window(const std::string& label) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// Copied under the lock, oldest first, and limited to the events emit still keeps.
std::vector<std::pair<std::string, Json>> VirtualWebShell::events() const {
  std::lock_guard<std::mutex> l(mutex_);
  return {events_.begin(), events_.end()};
}

std::optional<std::string> VirtualWebShell::resource_dir() { return resource_dir_; }

void VirtualWebShell::emit(const std::string& event, const Json& payload) {
  EventSink sink;
  {
    std::lock_guard<std::mutex> l(mutex_);
    events_.emplace_back(event, payload);
    // One event goes in per call, so dropping one from the front is enough to hold the queue at
    // kRecentEvents.
    if (events_.size() > kRecentEvents) events_.pop_front();
    // The sink is copied here and called after the lock is released, so it may call back into the
    // shell without deadlocking on mutex_.
    sink = sink_;
  }
  if (sink) sink(event, payload);
}

bool VirtualWebShell::run_on_shell_thread(std::function<void()> task) {
  std::lock_guard<std::mutex> l(mutex_);
  task();
  return true;
}

OpError VirtualWebShell::create_window_impl(const WindowSpec& desc, VirtualWindow& w) {
  // Checked before the record is touched, here and in the operations below, so a planted failure
  // leaves the window as it was.
  if (auto err = failure_locked("create_window")) return err;
  w.label = desc.label;
  w.page = desc.page;
  w.title = desc.title;
  w.decorations = desc.decorations;
  w.always_on_top = desc.always_on_top;
  w.transparent = desc.transparent;
  w.position = {desc.x, desc.y};
  w.min_size = {desc.min_width, desc.min_height};
  // The minimum wins over the request on each axis separately: 800x700 with a minimum of 900x600
  // gives 900x700.
  w.size = {std::max(desc.width, desc.min_width), std::max(desc.height, desc.min_height)};
  return std::nullopt;
}

OpError VirtualWebShell::close_impl(VirtualWindow&) { return failure_locked("close"); }

OpError VirtualWebShell::eval_impl(VirtualWindow& w, const std::string& script) {
  if (auto err = failure_locked("eval")) return err;
  w.scripts.push_back(script);
  return std::nullopt;
}
OpError VirtualWebShell::show_impl(VirtualWindow& w) {
  if (auto err = failure_locked("show")) return err;
  w.visible = true;
  // Showing also restores a minimised window, whereas hiding leaves the minimised flag alone.
  w.minimized = false;
  return std::nullopt;
}
OpError VirtualWebShell::hide_impl(VirtualWindow& w) {
  if (auto err = failure_locked("hide")) return err;
  w.visible = false;
  return std::nullopt;
}
OpError VirtualWebShell::minimize_impl(VirtualWindow& w) {
  if (auto err = failure_locked("minimize")) return err;
  // Minimising does not change visible, so a window can be reported as both visible and minimised.
  w.minimized = true;
  return std::nullopt;
}
OpError VirtualWebShell::focus_impl(VirtualWindow& w) {
  if (auto err = failure_locked("focus")) return err;
  w.focused = true;
  return std::nullopt;
}
OpError VirtualWebShell::set_size_impl(VirtualWindow& w, Size inner) {
  if (auto err = failure_locked("set_size")) return err;
  // The raw request is kept beside the size that results, so a request raised to the minimum can
  // still be seen: 240x100 against 900x600 stores both.
  w.size_request = inner;
  w.size = {std::max(inner.width, w.min_size.width), std::max(inner.height, w.min_size.height)};
  return std::nullopt;
}
OpError VirtualWebShell::set_position_impl(VirtualWindow& w, Point outer) {
  if (auto err = failure_locked("set_position")) return err;
  w.position = outer;
  return std::nullopt;
}
OpError VirtualWebShell::set_always_on_top_impl(VirtualWindow& w, bool on_top) {
  if (auto err = failure_locked("set_always_on_top")) return err;
  w.always_on_top = on_top;
  return std::nullopt;
}
OpError VirtualWebShell::set_opacity_impl(VirtualWindow& w, double opacity) {
  if (auto err = failure_locked("set_opacity")) return err;
  // Stored without a range check; set_window_opacity limits the value before it gets here.
  w.opacity = opacity;
  return std::nullopt;
}
OpError VirtualWebShell::start_drag_impl(VirtualWindow& w) {
  if (auto err = failure_locked("start_drag")) return err;
  w.dragging = true;
  return std::nullopt;
}

// The queries report a planted failure as nullopt and drop its text, so callers see an unknown
// value and not an error message.
std::optional<Point> VirtualWebShell::outer_position_impl(VirtualWindow& w) {
  if (failure_locked("outer_position")) return std::nullopt;
  return w.position;
}
std::optional<Size> VirtualWebShell::inner_size_impl(VirtualWindow& w) {
  if (failure_locked("inner_size")) return std::nullopt;
  return w.size;
}
std::optional<Size> VirtualWebShell::outer_size_impl(VirtualWindow& w) {
  if (failure_locked("outer_size")) return std::nullopt;
  // The outer size is worked out from the frame set by set_frame, so changing the frame affects
  // existing windows at once.
  return Size{w.size.width + frame_.width, w.size.height + frame_.height};
}
std::optional<bool> VirtualWebShell::is_visible_impl(VirtualWindow& w) {
  if (failure_locked("is_visible")) return std::nullopt;
  return w.visible;
}
std::optional<bool> VirtualWebShell::is_minimized_impl(VirtualWindow& w) {
  if (failure_locked("is_minimized")) return std::nullopt;
  return w.minimized;
}

void VirtualWebShell::exit(int status) {
  std::function<void(int)> handler;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The windows go first, so the handler already finds the shell empty. It runs outside the lock
    // for the same reason as the event sink.
    windows_.clear();
    handler = exit_handler_;
  }
  if (handler) handler(status);
}

}  // namespace quillon
