#pragma once
// A web-view shell without real windows: each window is a record that the
// window operations change. quillon-headless uses it (events go to its event
// stream), and tests use it to see what the back end did to the windows.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/web_shell_base.h"

namespace quillon {

struct VirtualWindow {
  std::string label;
  std::string page;
  std::string title;
  bool visible = false;
  bool always_on_top = false;
  double opacity = 1.0;
  bool minimized = false;
  bool focused = false;
  bool decorations = true;
  bool dragging = false;
  bool transparent = true;
  Point position;
  Size size;
  Size min_size;
  std::optional<Size> size_request;  // last set_size before the minimum applied
  std::vector<std::string> scripts;  // evaluated scripts, in order
};

class VirtualWebShell : public WebShellBase<VirtualWindow> {
 public:
  using EventSink = std::function<void(const std::string& event, const Json& payload)>;

  VirtualWebShell() = default;
  explicit VirtualWebShell(std::optional<std::string> resource_dir) : resource_dir_(std::move(resource_dir)) {}

  void set_event_sink(EventSink sink);
  void set_exit_handler(std::function<void(int)> handler);
  // Outer frame added around the inner size (a title bar), for tests of outer geometry.
  void set_frame(Size extra);
  // Makes every later call of the named operation ("create_window", "eval",
  // "show", "set_size", "start_drag", ...) fail with `error`; nullopt clears it.
  void set_failure(const std::string& operation, std::optional<std::string> error);

  std::optional<VirtualWindow> window(const std::string& label) const;
  // The most recent emitted events, oldest first (at most kRecentEvents).
  std::vector<std::pair<std::string, Json>> events() const;
  static constexpr std::size_t kRecentEvents = 256;

  std::optional<std::string> resource_dir() override;
  void emit(const std::string& event, const Json& payload) override;
  void exit(int status) override;

 protected:
  // The windows' owner is the lock: every window call runs under it.
  bool run_on_shell_thread(std::function<void()> task) override;
  Result<void> create_window_impl(const WindowSpec& desc, VirtualWindow& window) override;
  Result<void> close_impl(VirtualWindow& window) override;
  Result<void> eval_impl(VirtualWindow& window, const std::string& script) override;
  Result<void> show_impl(VirtualWindow& window) override;
  Result<void> hide_impl(VirtualWindow& window) override;
  Result<void> minimize_impl(VirtualWindow& window) override;
  Result<void> focus_impl(VirtualWindow& window) override;
  Result<void> set_size_impl(VirtualWindow& window, Size inner) override;
  Result<void> set_position_impl(VirtualWindow& window, Point outer) override;
  Result<void> set_always_on_top_impl(VirtualWindow& window, bool on_top) override;
  Result<void> set_opacity_impl(VirtualWindow& window, double opacity) override;
  Result<void> start_drag_impl(VirtualWindow& window) override;
  std::optional<Point> outer_position_impl(VirtualWindow& window) override;
  std::optional<Size> inner_size_impl(VirtualWindow& window) override;
  std::optional<Size> outer_size_impl(VirtualWindow& window) override;
  std::optional<bool> is_visible_impl(VirtualWindow& window) override;
  std::optional<bool> is_minimized_impl(VirtualWindow& window) override;

 private:
  Result<void> failure_locked(const char* operation) const;

  mutable std::mutex mutex_;
  std::optional<std::string> resource_dir_;
  std::deque<std::pair<std::string, Json>> events_;
  EventSink sink_;
  std::function<void(int)> exit_handler_;
  Size frame_{0, 0};
  std::map<std::string, std::string> failures_;
};

}  // namespace quillon
