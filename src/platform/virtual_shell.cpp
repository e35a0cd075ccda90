/*
 * Keeps windows as plain records in memory and changes the records where a real shell would act on
 * windows. The base class looks up the label and passes its work to run_on_shell_thread, which
 * runs it under mutex_. The hook then asks failure_locked for a failure set for its operation
 * before it touches the record. The other entry points that use shared state lock the same mutex
 * themselves, so a hook must not call them. Callbacks are copied under the lock and called after
 * it is released.
 */
#include "platform/virtual_shell.h"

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

// The name takes effect only if it equals the text a hook passes to failure_locked; another name
// is stored but changes nothing.
void VirtualWebShell::set_failure(const std::string& operation, std::optional<std::string> error) {
  std::lock_guard<std::mutex> l(mutex_);
  if (error) {
    failures_[operation] = *error;
  } else {
    failures_.erase(operation);
  }
}

// The caller already holds mutex_. Locking here would deadlock, because the mutex is not
// recursive.
Result<void> VirtualWebShell::failure_locked(const char* operation) const {
  auto it = failures_.find(operation);
  if (it == failures_.end()) return {};
  return make_error(it->second);
}

std::optional<VirtualWindow> VirtualWebShell::window(const std::string& label) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // A copy, so it can be read without the lock and does not follow later changes.
  return it->second;
}

std::vector<std::pair<std::string, Json>> VirtualWebShell::events() const {
  std::lock_guard<std::mutex> l(mutex_);
  return {events_.begin(), events_.end()};
}

// Needs no lock: the value is set only in the constructor.
std::optional<std::string> VirtualWebShell::resource_dir() { return resource_dir_; }

void VirtualWebShell::emit(const std::string& event, const Json& payload) {
  EventSink sink;
  {
    std::lock_guard<std::mutex> l(mutex_);
    events_.emplace_back(event, payload);
    // Each call adds one event, so dropping one is enough: the 257th pushes out the first.
    if (events_.size() > kRecentEvents) events_.pop_front();
    sink = sink_;
  }
  // Called without the lock, so the sink may call back into the shell. A sink replaced meanwhile
  // can still receive this event.
  if (sink) sink(event, payload);
}

// Runs the task at once on the calling thread, so the base never sees a missing answer here. The
// task must use find and the hooks, since a public window call would lock mutex_ a second time.
bool VirtualWebShell::run_on_shell_thread(std::function<void()> task) {
  std::lock_guard<std::mutex> l(mutex_);
  task();
  return true;
}

Result<void> VirtualWebShell::create_window_impl(const WindowSpec& desc, VirtualWindow& w) {
  if (auto failed = failure_locked("create_window"); !failed) return failed;
  w.label = desc.label;
  w.page = desc.page;
  w.title = desc.title;
  w.decorations = desc.decorations;
  w.always_on_top = desc.always_on_top;
  w.transparent = desc.transparent;
  w.position = {desc.x, desc.y};
  w.min_size = {desc.min_width, desc.min_height};
  // A width of 200 with a minimum of 320 becomes 320; a minimum of 0 leaves the size as asked.
  w.size = {std::max(desc.width, desc.min_width), std::max(desc.height, desc.min_height)};
  return {};
}

// On success the base erases the record; a set failure keeps it.
Result<void> VirtualWebShell::close_impl(VirtualWindow&) { return failure_locked("close"); }

Result<void> VirtualWebShell::eval_impl(VirtualWindow& w, const std::string& script) {
  if (auto failed = failure_locked("eval"); !failed) return failed;
  w.scripts.push_back(script);
  return {};
}
Result<void> VirtualWebShell::show_impl(VirtualWindow& w) {
  if (auto failed = failure_locked("show"); !failed) return failed;
  w.visible = true;
  w.minimized = false;
  return {};
}
Result<void> VirtualWebShell::hide_impl(VirtualWindow& w) {
  if (auto failed = failure_locked("hide"); !failed) return failed;
  w.visible = false;
  return {};
}
Result<void> VirtualWebShell::minimize_impl(VirtualWindow& w) {
  if (auto failed = failure_locked("minimize"); !failed) return failed;
  w.minimized = true;
  return {};
}
Result<void> VirtualWebShell::focus_impl(VirtualWindow& w) {
  if (auto failed = failure_locked("focus"); !failed) return failed;
  w.focused = true;
  return {};
}
Result<void> VirtualWebShell::set_size_impl(VirtualWindow& w, Size inner) {
  if (auto failed = failure_locked("set_size"); !failed) return failed;
  // The request is kept before the minimum applies: asking 100x500 with a minimum of 320x240
  // records 100x500 here, while the size becomes 320x500.
  w.size_request = inner;
  w.size = {std::max(inner.width, w.min_size.width), std::max(inner.height, w.min_size.height)};
  return {};
}
Result<void> VirtualWebShell::set_position_impl(VirtualWindow& w, Point outer) {
  if (auto failed = failure_locked("set_position"); !failed) return failed;
  w.position = outer;
  return {};
}
Result<void> VirtualWebShell::set_always_on_top_impl(VirtualWindow& w, bool on_top) {
  if (auto failed = failure_locked("set_always_on_top"); !failed) return failed;
  w.always_on_top = on_top;
  return {};
}
Result<void> VirtualWebShell::set_opacity_impl(VirtualWindow& w, double opacity) {
  if (auto failed = failure_locked("set_opacity"); !failed) return failed;
  w.opacity = opacity;
  return {};
}
Result<void> VirtualWebShell::start_drag_impl(VirtualWindow& w) {
  if (auto failed = failure_locked("start_drag"); !failed) return failed;
  w.dragging = true;
  return {};
}

std::optional<Point> VirtualWebShell::outer_position_impl(VirtualWindow& w) {
  // A set failure gives no value, which the caller cannot tell from an unknown label.
  if (!failure_locked("outer_position")) return std::nullopt;
  return w.position;
}
std::optional<Size> VirtualWebShell::inner_size_impl(VirtualWindow& w) {
  if (!failure_locked("inner_size")) return std::nullopt;
  return w.size;
}
std::optional<Size> VirtualWebShell::outer_size_impl(VirtualWindow& w) {
  if (!failure_locked("outer_size")) return std::nullopt;
  // With a frame of 10x30, an inner size of 800x600 is reported as 810x630.
  return Size{w.size.width + frame_.width, w.size.height + frame_.height};
}
std::optional<bool> VirtualWebShell::is_visible_impl(VirtualWindow& w) {
  if (!failure_locked("is_visible")) return std::nullopt;
  return w.visible;
}
std::optional<bool> VirtualWebShell::is_minimized_impl(VirtualWindow& w) {
  if (!failure_locked("is_minimized")) return std::nullopt;
  return w.minimized;
}

void VirtualWebShell::exit(int status) {
  std::function<void(int)> handler;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The records go without passing through close_impl. Ending the process is left to the
    // handler; with none set, only the windows disappear.
    windows_.clear();
    handler = exit_handler_;
  }
  if (handler) handler(status);
}

}  // namespace quillon
