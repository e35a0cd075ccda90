#include "shell/windows.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "common/dispatcher.h"
#include "common/log.h"
#include "common/stop_wait.h"
#include "net/update_channel.h"
#include "state/app_state.h"
#include "state/ui_settings.h"

namespace quillon {
namespace {

// Settings hold unsigned sizes; the shell takes ints.
int clamp_int(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, INT_MAX)); }

std::string bool_text(bool b) { return b ? "true" : "false"; }

WebShell* shell_of(const AppState& st) { return st.shell; }

}  // namespace

WindowSpec main_window_spec() {
  WindowSpec desc;
  desc.label = kMainWindow;
  desc.page = "index.html";
  desc.title = "Quillon";
  desc.width = 1100;
  desc.height = 685;
  desc.min_width = 900;
  desc.min_height = 600;
  desc.decorations = true;
  desc.transparent = true;
  desc.always_on_top = true;
  return desc;
}

WindowSpec mini_window_spec(const UiSettings& ui, Point at) {
  WindowSpec desc;
  desc.label = kMiniWindow;
  desc.page = "mini.html";
  desc.title = "Quillon Mini";
  desc.width = clamp_int(ui.mini_w);
  desc.height = clamp_int(ui.mini_h);
  desc.x = at.x;
  desc.y = at.y;
  desc.decorations = false;
  desc.transparent = true;
  desc.always_on_top = ui.mini_on_top;
  return desc;
}

void configure_main_window(WebShell& shell, const UiSettings& ui) {
  if (!shell.has_window(kMainWindow)) return;
  // Failures of the individual operations are ignored: a half-configured window is still usable.
  (void)shell.set_always_on_top(kMainWindow, ui.main_on_top);
  (void)shell.set_size(kMainWindow, Size{clamp_int(std::max<std::uint32_t>(ui.main_w, 720)),
                                         clamp_int(std::max<std::uint32_t>(ui.main_h, 400))});
  // A window saved while minimised reports positions near -32000.
  if (ui.main_x >= -29999 && ui.main_y >= -29999) {
    (void)shell.set_position(kMainWindow, Point{ui.main_x, ui.main_y});
  } else {
    (void)shell.set_position(kMainWindow, Point{100, 100});
  }
  // The one-pixel frame margin extended into the client area is a Windows matter.
  if (ui.window_mode == "mini") {
    (void)shell.hide(kMainWindow);
    console_line("[main] hidden (window_mode=mini)");
  } else {
    (void)shell.show(kMainWindow);
  }
}

void create_mini_window(WebShell& shell, const UiSettings& ui) {
  if (shell.has_window(kMiniWindow) || ui.window_mode == "main") return;
  Point at{ui.mini_x, ui.mini_y};
  if (at.x == 0 && at.y == 0) {
    auto pos = shell.has_window(kMainWindow) ? shell.outer_position(kMainWindow) : std::nullopt;
    auto size = pos ? shell.outer_size(kMainWindow) : std::nullopt;
    if (pos && size) {
      at = Point{pos->x + size->width - 260, pos->y + size->height - 200};
    } else {
      at = Point{100, 200};
    }
  }
  if (auto created = shell.create_window(mini_window_spec(ui, at)); !created) {
    console_line("[mini] Window creation failed: " + created.message());
    return;
  }
  console_line("[mini] Mini window created at (" + std::to_string(at.x) + "," + std::to_string(at.y) + ") size (" +
               std::to_string(ui.mini_w) + "," + std::to_string(ui.mini_h) + ") on_top=" + bool_text(ui.mini_on_top));
  (void)shell.show(kMiniWindow);
  (void)shell.focus(kMiniWindow);
}

void configure_windows(AppState& state, const UiSettings& ui) {
  WebShell* shell = shell_of(state);
  if (shell == nullptr) return;
  configure_main_window(*shell, ui);
  create_mini_window(*shell, ui);
}

void save_window_geometry(WebShell& shell, const std::string& data_dir) {
  UiSettings s = read_ui_settings(data_dir);
  if (shell.has_window(kMainWindow) && shell.is_minimized(kMainWindow) == false) {
    if (auto pos = shell.outer_position(kMainWindow)) {
      s.main_x = pos->x;
      s.main_y = pos->y;
    }
    if (auto size = shell.inner_size(kMainWindow)) {
      s.main_w = static_cast<std::uint32_t>(std::max(size->width, 0));
      s.main_h = static_cast<std::uint32_t>(std::max(size->height, 0));
    }
  }
  if (shell.has_window(kMiniWindow) && shell.is_minimized(kMiniWindow) == false) {
    if (auto pos = shell.outer_position(kMiniWindow)) {
      s.mini_x = pos->x;
      s.mini_y = pos->y;
    }
  }
  write_ui_settings(data_dir, s);
  console_line("[window] saved state: main=(" + std::to_string(s.main_x) + "," + std::to_string(s.main_y) + "," +
               std::to_string(s.main_w) + "," + std::to_string(s.main_h) + ") mini=(" + std::to_string(s.mini_x) +
               "," + std::to_string(s.mini_y) + "," + std::to_string(s.mini_w) + "," + std::to_string(s.mini_h) +
               ")");
}

void set_sidebar_version(WebShell& shell, const std::string& data_dir) {
  // The label is one of three fixed texts, so it is safe to place inside the quotes.
  const std::string label = update_label(read_update_channel(data_dir));
  if (!shell.has_window(kMainWindow)) {
    log_line("[setup] eval: window 'main' not found");
    return;
  }
  if (auto ran = shell.eval(kMainWindow, "document.getElementById('sidebar-version').textContent = '" + label + "';");
      !ran) {
    log_line("[setup] eval FAILED: " + ran.message());
  } else {
    log_line("[setup] eval OK: " + label);
  }
}

void set_delayed_icon(WebShell& shell, WindowIcons* icons, const std::string& resource_dir) {
  if (!shell.has_window(kMainWindow) || icons == nullptr || resource_dir.empty()) return;
  if (icons->set_small_icon_from_file(kMainWindow, resource_dir + "/icons/32x32.png").ok()) {
    log_line("[icon] Delayed icon set OK");
  }
}

std::vector<std::jthread> launch_window_threads(const AppState& state, WindowIcons* icons, WindowThreadDelays delays) {
  std::vector<std::jthread> threads;
  WebShell* shell = shell_of(state);
  if (shell == nullptr) return threads;
  threads.emplace_back([shell, data_dir = state.data_dir, delay = delays.sidebar_version](std::stop_token stop) {
    if (sleep_unless_stopped(stop, delay)) set_sidebar_version(*shell, data_dir);
  });
  threads.emplace_back([shell, icons, resource_dir = state.resource_dir, delay = delays.icon](std::stop_token stop) {
    if (sleep_unless_stopped(stop, delay)) set_delayed_icon(*shell, icons, resource_dir);
  });
  return threads;
}

std::function<void(AppState&)> window_threads(WindowIcons* icons) {
  return [icons](AppState& state) {
    for (std::jthread& t : launch_window_threads(state, icons)) state.workers->add(std::move(t));
  };
}

namespace {

Json set_window_mode(AppState& st, const Args& a) {
  const std::string mode = a.str("mode");
  WebShell* shell = shell_of(st);
  if (shell == nullptr) return nullptr;
  if (shell->has_window(kMainWindow)) {
    if (mode == "mini") {
      (void)shell->hide(kMainWindow);
    } else {
      (void)shell->show(kMainWindow);
    }
  }
  if (shell->has_window(kMiniWindow)) {
    if (mode == "main") {
      (void)shell->hide(kMiniWindow);
    } else {
      (void)shell->show(kMiniWindow);
    }
  }
  return nullptr;
}

Json set_always_on_top(AppState& st, const Args& a) {
  const bool main = a.str("window") == kMainWindow;
  const bool on_top = a.boolean("onTop");
  const char* label = main ? kMainWindow : kMiniWindow;
  if (WebShell* shell = shell_of(st); shell != nullptr && shell->has_window(label)) {
    (void)shell->set_always_on_top(label, on_top);
  }
  auto ui = st.ui_settings->write();
  (main ? ui->main_on_top : ui->mini_on_top) = on_top;
  write_ui_settings_keeping_geometry(st.data_dir, *ui);
  return nullptr;
}

// The desktop app dims the whole window rather than the page: a translucent
// page leaves traces of what it drew before in a transparent web view.
Json set_window_opacity(AppState& st, const Args& a) {
  const double opacity = std::clamp(a.number("opacity"), 0.1, 1.0);
  if (WebShell* shell = shell_of(st); shell != nullptr && shell->has_window(kMainWindow)) {
    (void)shell->set_opacity(kMainWindow, opacity);
  }
  return nullptr;
}

Json minimize_main_window(AppState& st, const Args&) {
  WebShell* shell = shell_of(st);
  if (shell == nullptr || !shell->has_window(kMainWindow)) return nullptr;
  if (read_ui_settings(st.data_dir).minimize_to_tray) {
    (void)shell->hide(kMainWindow);
  } else {
    (void)shell->minimize(kMainWindow);
  }
  return nullptr;
}

Json show_main_window(AppState& st, const Args&) {
  WebShell* shell = shell_of(st);
  if (shell == nullptr || !shell->has_window(kMainWindow)) return nullptr;
  (void)shell->show(kMainWindow);
  (void)shell->focus(kMainWindow);
  return nullptr;
}

Json save_window_state(AppState& st, const Args&) {
  if (WebShell* shell = shell_of(st)) save_window_geometry(*shell, st.data_dir);
  return nullptr;
}

Json close_main_window(AppState& st, const Args&) {
  WebShell* shell = shell_of(st);
  if (shell == nullptr) return nullptr;
  save_window_geometry(*shell, st.data_dir);
  if (shell->has_window(kMainWindow)) (void)shell->close(kMainWindow);
  if (shell->has_window(kMiniWindow)) (void)shell->close(kMiniWindow);
  shell->exit(0);
  return nullptr;
}

Json resize_mini_window(AppState& st, const Args& a) {
  const std::uint32_t height = a.integer("height");
  console_line("[resize_mini] height=" + std::to_string(height));
  WebShell* shell = shell_of(st);
  if (shell == nullptr || !shell->has_window(kMiniWindow)) {
    console_line("[resize_mini] mini window not found");
    return nullptr;
  }
  if (auto resized = shell->set_size(kMiniWindow, Size{240, clamp_int(height)}); !resized) {
    throw CommandError(resized.message());
  }
  return nullptr;
}

Json start_drag_of(AppState& st, const char* label) {
  WebShell* shell = shell_of(st);
  if (shell == nullptr || !shell->has_window(label)) return nullptr;
  if (auto dragging = shell->start_drag(label); !dragging) throw CommandError(dragging.message());
  return nullptr;
}

Json start_mini_drag(AppState& st, const Args&) { return start_drag_of(st, kMiniWindow); }

Json start_main_drag(AppState& st, const Args&) { return start_drag_of(st, kMainWindow); }

}  // namespace

void register_window_commands(Dispatcher& d) {
  d.add("set_window_mode", {{"mode", ArgType::String}}, set_window_mode);
  d.add("set_always_on_top", {{"window", ArgType::String}, {"onTop", ArgType::Boolean}}, set_always_on_top);
  d.add("set_window_opacity", {{"opacity", ArgType::Number}}, set_window_opacity);
  d.add("minimize_main_window", {}, minimize_main_window);
  d.add("show_main_window", {}, show_main_window);
  d.add("save_window_state", {}, save_window_state);
  d.add("close_main_window", {}, close_main_window);
  d.add("resize_mini_window", {{"height", ArgType::Integer}}, resize_mini_window);
  d.add("start_mini_drag", {}, start_mini_drag);
  d.add("start_main_drag", {}, start_main_drag);
}

}  // namespace quillon
