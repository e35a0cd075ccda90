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

bool VirtualWebShell::query_fails(const char* operation) const {
  std::lock_guard<std::mutex> l(mutex_);
  return failure_locked(operation).has_value();
}

std::optional<VirtualWindow> VirtualWebShell::window(const std::string& label) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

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
    if (events_.size() > kRecentEvents) events_.pop_front();
    sink = sink_;
  }
  if (sink) sink(event, payload);
}

bool VirtualWebShell::has_window(const std::string& label) {
  std::lock_guard<std::mutex> l(mutex_);
  return windows_.count(label) != 0;
}

OpError VirtualWebShell::create_window(const WindowSpec& desc) {
  std::lock_guard<std::mutex> l(mutex_);
  if (auto err = failure_locked("create_window")) return err;
  if (windows_.count(desc.label) != 0) return "a window labelled `" + desc.label + "` already exists";
  VirtualWindow w;
  w.label = desc.label;
  w.page = desc.page;
  w.title = desc.title;
  w.decorations = desc.decorations;
  w.always_on_top = desc.always_on_top;
  w.transparent = desc.transparent;
  w.position = {desc.x, desc.y};
  w.min_size = {desc.min_width, desc.min_height};
  w.size = {std::max(desc.width, desc.min_width), std::max(desc.height, desc.min_height)};
  windows_[desc.label] = std::move(w);
  return std::nullopt;
}

template <class F>
OpError VirtualWebShell::modify(const char* operation, const std::string& label, F&& f) {
  std::lock_guard<std::mutex> l(mutex_);
  if (auto err = failure_locked(operation)) return err;
  auto it = windows_.find(label);
  if (it == windows_.end()) return "window not found: " + label;
  f(it->second);
  return std::nullopt;
}

OpError VirtualWebShell::eval(const std::string& label, const std::string& script) {
  return modify("eval", label, [&](VirtualWindow& w) { w.scripts.push_back(script); });
}
OpError VirtualWebShell::show(const std::string& label) {
  return modify("show", label, [](VirtualWindow& w) {
    w.visible = true;
    w.minimized = false;
  });
}
OpError VirtualWebShell::hide(const std::string& label) {
  return modify("hide", label, [](VirtualWindow& w) { w.visible = false; });
}
OpError VirtualWebShell::minimize(const std::string& label) {
  return modify("minimize", label, [](VirtualWindow& w) { w.minimized = true; });
}
OpError VirtualWebShell::close(const std::string& label) {
  std::lock_guard<std::mutex> l(mutex_);
  if (auto err = failure_locked("close")) return err;
  if (windows_.erase(label) == 0) return "window not found: " + label;
  return std::nullopt;
}
OpError VirtualWebShell::focus(const std::string& label) {
  return modify("focus", label, [](VirtualWindow& w) { w.focused = true; });
}
OpError VirtualWebShell::set_size(const std::string& label, Size inner) {
  return modify("set_size", label, [&](VirtualWindow& w) {
    w.size_request = inner;
    w.size = {std::max(inner.width, w.min_size.width), std::max(inner.height, w.min_size.height)};
  });
}
OpError VirtualWebShell::set_position(const std::string& label, Point outer) {
  return modify("set_position", label, [&](VirtualWindow& w) { w.position = outer; });
}
OpError VirtualWebShell::set_always_on_top(const std::string& label, bool on_top) {
  return modify("set_always_on_top", label, [&](VirtualWindow& w) { w.always_on_top = on_top; });
}
OpError VirtualWebShell::start_drag(const std::string& label) {
  return modify("start_drag", label, [](VirtualWindow& w) { w.dragging = true; });
}

std::optional<Point> VirtualWebShell::outer_position(const std::string& label) {
  if (query_fails("outer_position")) return std::nullopt;
  auto w = window(label);
  if (!w) return std::nullopt;
  return w->position;
}
std::optional<Size> VirtualWebShell::inner_size(const std::string& label) {
  if (query_fails("inner_size")) return std::nullopt;
  auto w = window(label);
  if (!w) return std::nullopt;
  return w->size;
}
std::optional<Size> VirtualWebShell::outer_size(const std::string& label) {
  if (query_fails("outer_size")) return std::nullopt;
  auto w = window(label);
  if (!w) return std::nullopt;
  std::lock_guard<std::mutex> l(mutex_);
  return Size{w->size.width + frame_.width, w->size.height + frame_.height};
}
std::optional<bool> VirtualWebShell::is_visible(const std::string& label) {
  if (query_fails("is_visible")) return std::nullopt;
  auto w = window(label);
  if (!w) return std::nullopt;
  return w->visible;
}
std::optional<bool> VirtualWebShell::is_minimized(const std::string& label) {
  if (query_fails("is_minimized")) return std::nullopt;
  auto w = window(label);
  if (!w) return std::nullopt;
  return w->minimized;
}

void VirtualWebShell::exit(int status) {
  std::function<void(int)> handler;
  {
    std::lock_guard<std::mutex> l(mutex_);
    windows_.clear();
    handler = exit_handler_;
  }
  if (handler) handler(status);
}

}  // namespace quillon
