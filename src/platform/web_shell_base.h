#pragma once
// What every web-view shell does the same way: it keeps its windows by label,
// runs each window call on the thread that owns the windows, and answers a
// label that names no window with the same text. A back end supplies the
// window record `W`, the hand-over to its thread and the *_impl hooks, which
// run on that thread with the window already found.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace quillon {

// Texts of the failures the base itself finds; pages and logs show them.
inline std::string window_not_found_text(const std::string& label) { return "window not found: " + label; }
inline std::string window_exists_text(const std::string& label) {
  return "a window labelled `" + label + "` already exists";
}
inline const char* const kNoAnswerText = "the window thread did not answer";

template <class W>
class WebShellBase : public WebShell {
 public:
  bool has_window(const std::string& label) final {
    return on_shell_thread<bool>([this, label] { return find(label) != nullptr; }).value_or(false);
  }

  Result<void> create_window(const WindowSpec& desc) final {
    return run_op([this, desc]() -> Result<void> {
      if (find(desc.label) != nullptr) return make_error(ErrorKind::Exists, window_exists_text(desc.label));
      W window{};
      if (auto created = create_window_impl(desc, window); !created) return created;
      windows_.emplace(desc.label, std::move(window));
      return {};
    });
  }

  Result<void> close(const std::string& label) final {
    return run_op([this, label]() -> Result<void> {
      W* w = find(label);
      if (w == nullptr) return make_error(ErrorKind::NotFound, window_not_found_text(label));
      if (auto closed = close_impl(*w); !closed) return closed;
      windows_.erase(label);
      if (windows_.empty()) last_window_closed_impl();
      return {};
    });
  }

  Result<void> eval(const std::string& label, const std::string& script) final {
    return with_window(label, [this, script](W& w) { return eval_impl(w, script); });
  }
  Result<void> show(const std::string& label) final {
    return with_window(label, [this](W& w) { return show_impl(w); });
  }
  Result<void> hide(const std::string& label) final {
    return with_window(label, [this](W& w) { return hide_impl(w); });
  }
  Result<void> minimize(const std::string& label) final {
    return with_window(label, [this](W& w) { return minimize_impl(w); });
  }
  Result<void> focus(const std::string& label) final {
    return with_window(label, [this](W& w) { return focus_impl(w); });
  }
  Result<void> set_size(const std::string& label, Size inner) final {
    return with_window(label, [this, inner](W& w) { return set_size_impl(w, inner); });
  }
  Result<void> set_position(const std::string& label, Point outer) final {
    return with_window(label, [this, outer](W& w) { return set_position_impl(w, outer); });
  }
  Result<void> set_always_on_top(const std::string& label, bool on_top) final {
    return with_window(label, [this, on_top](W& w) { return set_always_on_top_impl(w, on_top); });
  }
  Result<void> set_opacity(const std::string& label, double opacity) final {
    return with_window(label, [this, opacity](W& w) { return set_opacity_impl(w, opacity); });
  }
  Result<void> start_drag(const std::string& label) final {
    return with_window(label, [this](W& w) { return start_drag_impl(w); });
  }

  std::optional<Point> outer_position(const std::string& label) final {
    return query<Point>(label, [this](W& w) { return outer_position_impl(w); });
  }
  std::optional<Size> inner_size(const std::string& label) final {
    return query<Size>(label, [this](W& w) { return inner_size_impl(w); });
  }
  std::optional<Size> outer_size(const std::string& label) final {
    return query<Size>(label, [this](W& w) { return outer_size_impl(w); });
  }
  std::optional<bool> is_visible(const std::string& label) final {
    return query<bool>(label, [this](W& w) { return is_visible_impl(w); });
  }
  std::optional<bool> is_minimized(const std::string& label) final {
    return query<bool>(label, [this](W& w) { return is_minimized_impl(w); });
  }

 protected:
  // Runs `task` on the thread that owns the windows (at once when called there)
  // and returns whether it ran in time. A task that did not may still run
  // later, so it owns copies of what it uses.
  virtual bool run_on_shell_thread(std::function<void()> task) = 0;

  // On the shell thread, the window found.
  virtual Result<void> create_window_impl(const WindowSpec& desc, W& window) = 0;
  // Releases the back end's window; the base then forgets the label.
  virtual Result<void> close_impl(W& window) = 0;
  virtual void last_window_closed_impl() {}
  virtual Result<void> eval_impl(W& window, const std::string& script) = 0;
  virtual Result<void> show_impl(W& window) = 0;
  virtual Result<void> hide_impl(W& window) = 0;
  virtual Result<void> minimize_impl(W& window) = 0;
  virtual Result<void> focus_impl(W& window) = 0;
  virtual Result<void> set_size_impl(W& window, Size inner) = 0;
  virtual Result<void> set_position_impl(W& window, Point outer) = 0;
  virtual Result<void> set_always_on_top_impl(W& window, bool on_top) = 0;
  virtual Result<void> set_opacity_impl(W& window, double opacity) = 0;
  virtual Result<void> start_drag_impl(W& window) = 0;
  virtual std::optional<Point> outer_position_impl(W& window) = 0;
  virtual std::optional<Size> inner_size_impl(W& window) = 0;
  virtual std::optional<Size> outer_size_impl(W& window) = 0;
  virtual std::optional<bool> is_visible_impl(W& window) = 0;
  virtual std::optional<bool> is_minimized_impl(W& window) = 0;

  // Shell thread only.
  W* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
  }

  // `f()` on the shell thread; nothing when it did not run in time.
  template <class R, class F>
  std::optional<R> on_shell_thread(F f) {
    auto out = std::make_shared<std::optional<R>>();
    if (!run_on_shell_thread([out, f]() mutable { *out = f(); })) return std::nullopt;
    return std::move(*out);
  }

  std::map<std::string, W> windows_;  // shell thread only

 private:
  template <class F>
  Result<void> run_op(F f) {
    auto result = on_shell_thread<Result<void>>(std::move(f));
    if (!result) return make_error(ErrorKind::NoAnswer, kNoAnswerText);
    return *result;
  }

  template <class F>
  Result<void> with_window(const std::string& label, F f) {
    return run_op([this, label, f]() mutable -> Result<void> {
      W* w = find(label);
      if (w == nullptr) return make_error(ErrorKind::NotFound, window_not_found_text(label));
      return f(*w);
    });
  }

  template <class T, class F>
  std::optional<T> query(const std::string& label, F f) {
    auto result = on_shell_thread<std::optional<T>>([this, label, f]() mutable -> std::optional<T> {
      W* w = find(label);
      if (w == nullptr) return std::nullopt;
      return f(*w);
    });
    return result ? *result : std::nullopt;
  }
};

}  // namespace quillon
