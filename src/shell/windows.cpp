/*
 * Places, shows, saves and controls the two application windows, main and mini, through the
 * WebShell interface. At start-up configure_windows looks up the monitors and, for a window
 * without a saved place, the game; it sets up the main window first because the mini window is
 * placed relative to it. fit_on_monitors keeps saved geometry reachable and place_beside_game
 * finds room clear of the game. Later the command handlers act on the windows and write lasting
 * choices to the settings file, while two delayed threads set the version label and the icon.
 */
#include "shell/windows.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "capture/screenshot.h"
#include "common/dispatcher.h"
#include "common/files.h"
#include "common/json.h"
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

// May be null when no shell is attached; callers check before using it.
WebShell* shell_of(const AppState& st) { return st.shell; }

// Space kept between a placed window and the game, the other window and the monitor's edges.
constexpr int kPlacementGap = 16;
// The system frame around the main window's inner size, about: its real
// outer size is known only once the window is shown.
constexpr Size kFrameAllowance{16, 48};
// Used when the saved position is the one a minimised window reports.
constexpr Point kMainDefault{100, 100};

// Strict comparisons: rectangles that merely share an edge do not overlap. place_beside_game
// depends on this to accept a window exactly one gap away.
bool overlaps(const ScreenRect& a, const ScreenRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
// Shared edges count as inside, so a window may fill the area exactly.
bool inside(const ScreenRect& r, const ScreenRect& area) {
  return r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;
}
ScreenRect rect_at(Point p, Size s) { return ScreenRect{p.x, p.y, p.x + s.width, p.y + s.height}; }
// A negative amount shrinks the rectangle, which is how a monitor's usable area is made.
ScreenRect grown(const ScreenRect& r, int by) { return ScreenRect{r.left - by, r.top - by, r.right + by, r.bottom + by}; }
std::string point_text(Point p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

// The size the main window will have: the request of start-up, held at its minimum.
Size main_inner_size(const UiSettings& ui) {
  const WindowSpec wanted = main_window_spec();
  // The settings floor of 720x400 is applied first and the window's own minimum after it, so a
  // stored 800x300 becomes 900x600.
  return Size{std::max(clamp_int(std::max<std::uint32_t>(ui.main_w, 720)), wanted.min_width),
              std::max(clamp_int(std::max<std::uint32_t>(ui.main_h, 400)), wanted.min_height)};
}

}  // namespace

// Tries a fixed list of spots on each monitor and returns the first that lies inside the monitor's
// margins and clear of the game and the taken rectangles. The size must include any window frame.
// Returns nullopt when nothing fits, and callers then keep the position they had.
std::optional<Point> place_beside_game(const ScreenRect& game, const std::vector<ScreenRect>& monitors, Size size,
                                       const std::vector<ScreenRect>& taken) {
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  // Growing the obstacles by the gap turns the spacing rule into a plain overlap test.
  std::vector<ScreenRect> avoid{grown(game, kPlacementGap)};
  for (const ScreenRect& t : taken) avoid.push_back(grown(t, kPlacementGap));

  // Monitors without the game come first, each group in the order given. The pointers refer into
  // the caller's vector, which outlives them here.
  std::vector<const ScreenRect*> order;
  for (const ScreenRect& m : monitors) {
    if (!overlaps(m, game)) order.push_back(&m);
  }
  for (const ScreenRect& m : monitors) {
    if (overlaps(m, game)) order.push_back(&m);
  }

  for (const ScreenRect* m : order) {
    const ScreenRect area = grown(*m, -kPlacementGap);
    // Skips monitors that are too small. This also keeps the lower bound of the clamps below from
    // exceeding the upper one, which std::clamp requires.
    if (area.right - area.left < size.width || area.bottom - area.top < size.height) continue;
    auto fit_x = [&](int x) { return std::clamp(x, area.left, area.right - size.width); };
    auto fit_y = [&](int y) { return std::clamp(y, area.top, area.bottom - size.height); };
    std::vector<Point> candidates;
    // Right, left, below, above, in that order. Just the axis along the shared edge is clamped, so
    // a spot may still fall off the monitor and is filtered out later. With a game at 0,0 to
    // 1280,720 on a 1920x1080 monitor, a 240x200 window is first tried at (1296,16), and that spot
    // is accepted.
    auto beside = [&](const ScreenRect& r) {
      candidates.push_back({r.right + kPlacementGap, fit_y(r.top)});
      candidates.push_back({r.left - kPlacementGap - size.width, fit_y(r.top)});
      candidates.push_back({fit_x(r.left), r.bottom + kPlacementGap});
      candidates.push_back({fit_x(r.left), r.top - kPlacementGap - size.height});
    };
    // On the game's own monitor the spots next to it are tried before the corners; on other
    // monitors the corners come first, starting at the top left.
    if (overlaps(*m, game)) beside(game);
    candidates.push_back({area.left, area.top});
    candidates.push_back({area.right - size.width, area.top});
    candidates.push_back({area.left, area.bottom - size.height});
    candidates.push_back({area.right - size.width, area.bottom - size.height});
    // Spots next to the taken rectangles are the last resort, after the corners.
    for (const ScreenRect& t : taken) beside(t);
    for (Point p : candidates) {
      const ScreenRect r = rect_at(p, size);
      if (!inside(r, area)) continue;
      if (std::none_of(avoid.begin(), avoid.end(), [&](const ScreenRect& a) { return overlaps(r, a); })) return p;
    }
  }
  return std::nullopt;
}

// Returns a position and inner size that keep the whole window, frame included, on one monitor as
// far as it can fit. The size is limited first, then the monitor is chosen, then size and position
// are fitted to it. With no monitors known the position comes back unchanged and just the size
// limits apply.
WindowGeometry fit_on_monitors(Point at, Size inner, Size frame, const std::vector<ScreenRect>& monitors) {
  using Wide = std::int64_t;
  WindowGeometry out{at, Size{std::clamp(inner.width, 1, kLargestWindowSide),
                              std::clamp(inner.height, 1, kLargestWindowSide)}};
  frame = Size{std::max(frame.width, 0), std::max(frame.height, 0)};
  if (monitors.empty()) return out;
  // Worked out in 64 bits because a saved position can lie near the limits of int, where adding
  // the width would overflow.
  const Wide left = at.x, top = at.y;
  const Wide right = left + out.inner.width + frame.width, bottom = top + out.inner.height + frame.height;
  // The monitor the window overlaps most, else the one nearest its corner.
  const ScreenRect* best = nullptr;
  Wide best_area = 0, best_distance = 0;
  for (const ScreenRect& m : monitors) {
    const Wide w = std::min<Wide>(right, m.right) - std::max<Wide>(left, m.left);
    const Wide h = std::min<Wide>(bottom, m.bottom) - std::max<Wide>(top, m.top);
    const Wide area = w > 0 && h > 0 ? w * h : 0;
    // Distance from the window's top-left corner to the monitor along each axis, zero when the
    // corner lies within its span. The two are added, not combined as a straight line.
    const Wide dx = left < m.left ? m.left - left : left > m.right ? left - m.right : 0;
    const Wide dy = top < m.top ? m.top - top : top > m.bottom ? top - m.bottom : 0;
    const Wide distance = dx + dy;
    // Any overlap beats none, and distance counts only while no monitor overlaps; ties keep the
    // earlier monitor. A window at x=5000 beside monitors spanning 0 to 1920 and 1920 to 3840 is
    // 3080 and 1160 away, so the second is chosen.
    if (best == nullptr || area > best_area || (area == 0 && best_area == 0 && distance < best_distance)) {
      best = &m;
      best_area = area;
      best_distance = distance;
    }
  }
  const int room_w = best->right - best->left, room_h = best->bottom - best->top;
  // The frame has to fit as well: a width of 2000 on a 1920 monitor with a 16 pixel frame becomes
  // 1904. The floor of 1 covers a monitor smaller than the frame.
  out.inner.width = std::max(1, std::min(out.inner.width, room_w - frame.width));
  out.inner.height = std::max(1, std::min(out.inner.height, room_h - frame.height));
  const int outer_w = out.inner.width + frame.width, outer_h = out.inner.height + frame.height;
  // The inner max keeps the clamp bounds in order when the window is still wider than the monitor;
  // it then sits at the left edge. For x=5000, an outer width of 1116 and a right edge of 3840 the
  // result is 2724.
  out.at.x = std::clamp(at.x, best->left, std::max(best->left, best->right - outer_w));
  out.at.y = std::clamp(at.y, best->top, std::max(best->top, best->bottom - outer_h));
  return out;
}

// Gathers what can be learned and leaves the rest empty: without screen access or a connection
// there are no monitors and no game. The monitors are filled in even when the game is not asked
// for or not found.
GameOnScreen look_for_game(ScreenAccess* screen, bool with_game) {
  GameOnScreen out;
  if (screen == nullptr) return out;
  auto connection = screen->connect();
  if (!connection) return out;
  // A reference into connection, which has to stay in scope until the last query.
  ScreenConnection& c = **connection;
  out.monitors = c.monitors();
  if (!with_game) return out;
  if (auto window = find_game_window(c)) {
    if (auto rect = c.window_rect(*window)) out.game = *rect;
  }
  return out;
}

// Looks at the raw JSON because the parsed settings cannot tell a stored position from a default
// one. Both coordinates must be present.
bool main_position_saved(const std::string& data_dir) {
  auto text = read_regular_file(ui_settings_path(data_dir), kSmallFileLimit);
  const std::string* content = std::get_if<std::string>(&text);
  // A file start-up rejects gave the defaults: nothing of it was saved.
  if (content == nullptr || !parse_ui_settings(*content)) return false;
  auto json = parse_json_strict(*content);
  return json && json->is_object() && json->contains("main_x") && json->contains("main_y");
}

// Also the source of the minimum size that main_inner_size uses. No position is given here;
// configure_main_window sets it, and replaces the on-top flag with the saved one.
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

// Takes the size from the settings passed in, so create_mini_window hands it a copy holding the
// fitted size.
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

// Sets size and position before showing the window, so it does not appear in one place and then
// jump. first_start is given when the main window has no saved place; with a game found, it lets
// the window be moved clear of it.
void configure_main_window(WebShell& shell, const UiSettings& ui, const std::optional<GameOnScreen>& first_start,
                           const std::vector<ScreenRect>& monitors) {
  if (!shell.has_window(kMainWindow)) return;
  // Failures of the individual operations are ignored: a half-configured window is still usable.
  (void)shell.set_always_on_top(kMainWindow, ui.main_on_top);
  // A window saved while minimised reports positions near -32000.
  Point at = ui.main_x >= -29999 && ui.main_y >= -29999 ? Point{ui.main_x, ui.main_y} : kMainDefault;
  // Whatever the file says, the window fits on a monitor present: a huge or
  // far-off one would cover the desktop or be out of reach.
  const WindowGeometry fitted =
      fit_on_monitors(at, Size{clamp_int(std::max<std::uint32_t>(ui.main_w, 720)),
                               clamp_int(std::max<std::uint32_t>(ui.main_h, 400))},
                      kFrameAllowance, monitors);
  at = fitted.at;
  (void)shell.set_size(kMainWindow, fitted.inner);
  // Opened over the game, the window would be read as part of it.
  if (first_start && first_start->game) {
    // Fitting may have made the size smaller than the window's minimum, which would be raised
    // again. The search for room therefore uses the size after the minimum, plus the frame:
    // 1100x685 needs 1116x733.
    UiSettings sized = ui;
    sized.main_w = static_cast<std::uint32_t>(fitted.inner.width);
    sized.main_h = static_cast<std::uint32_t>(fitted.inner.height);
    const Size inner = main_inner_size(sized);
    const Size outer{inner.width + kFrameAllowance.width, inner.height + kFrameAllowance.height};
    if (auto beside = place_beside_game(*first_start->game, first_start->monitors, outer)) {
      at = *beside;
    } else {
      // at still holds the fitted position, so the window opens there even if it covers the game.
      log_line("[window] no room beside the game for the main window; it opens at " + point_text(at));
    }
  }
  (void)shell.set_position(kMainWindow, at);
  // The one-pixel frame margin extended into the client area is a Windows matter.
  if (ui.window_mode == "mini") {
    (void)shell.hide(kMainWindow);
    console_line("[main] hidden (window_mode=mini)");
  } else {
    (void)shell.show(kMainWindow);
  }
}

// Does nothing when the window exists or the mode is "main". Creation can fail, with only a
// console line to tell of it, so callers check has_window afterwards.
void create_mini_window(WebShell& shell, const UiSettings& ui, const std::optional<GameOnScreen>& first_start,
                        const std::vector<ScreenRect>& monitors) {
  if (shell.has_window(kMiniWindow) || ui.window_mode == "main") return;
  Point at{ui.mini_x, ui.mini_y};
  // No frame allowance, because the mini window has no decorations.
  const Size mini = fit_on_monitors(at, Size{clamp_int(ui.mini_w), clamp_int(ui.mini_h)}, Size{}, monitors).inner;
  // The position (0,0) stands for "not saved", the same test configure_windows makes.
  if (at.x == 0 && at.y == 0) {
    auto pos = shell.has_window(kMainWindow) ? shell.outer_position(kMainWindow) : std::nullopt;
    auto size = pos ? shell.outer_size(kMainWindow) : std::nullopt;
    std::vector<ScreenRect> taken;  // by the main window
    if (pos && size) {
      // Near the main window's bottom right corner: a main window at (100,100) with an outer size
      // of 1116x733 gives (956,633). This needs the main window already in its final place.
      at = Point{pos->x + size->width - 260, pos->y + size->height - 200};
      taken.push_back(ScreenRect{pos->x, pos->y, pos->x + size->width, pos->y + size->height});
    } else {
      at = Point{100, 200};
    }
    // Its usual corner of the main window is kept unless that lies over the game.
    if (first_start && first_start->game && overlaps(rect_at(at, mini), *first_start->game)) {
      // The main window is passed as taken, so moving away from the game does not put the mini
      // window on top of it.
      if (auto beside = place_beside_game(*first_start->game, first_start->monitors, mini, taken)) {
        at = *beside;
      } else {
        log_line("[window] no room beside the game for the mini window; it opens at " + point_text(at));
      }
    }
  } else {
    // A saved place is pulled back onto a monitor using the size already fitted above.
    at = fit_on_monitors(at, mini, Size{}, monitors).at;
  }
  // The fitted size goes into a copy, so the settings of the caller stay as they were.
  UiSettings sized = ui;
  sized.mini_w = static_cast<std::uint32_t>(mini.width);
  sized.mini_h = static_cast<std::uint32_t>(mini.height);
  if (auto created = shell.create_window(mini_window_spec(sized, at)); !created) {
    console_line("[mini] Window creation failed: " + created.message());
    return;
  }
  console_line("[mini] Mini window created at (" + std::to_string(at.x) + "," + std::to_string(at.y) + ") size (" +
               std::to_string(sized.mini_w) + "," + std::to_string(sized.mini_h) +
               ") on_top=" + bool_text(ui.mini_on_top));
  (void)shell.show(kMiniWindow);
  (void)shell.focus(kMiniWindow);
}

// The start-up step for both windows; without a shell it does nothing.
void configure_windows(AppState& state, const UiSettings& ui) {
  WebShell* shell = shell_of(state);
  if (shell == nullptr) return;
  const bool main_saved = main_position_saved(state.data_dir);
  // A mini window saved at exactly (0,0) counts as unsaved, in line with create_mini_window.
  const bool mini_saved = ui.mini_x != 0 || ui.mini_y != 0;
  // Only a window without a saved place needs to know where the game is;
  // every start needs the monitors, to keep saved geometry on them.
  const bool placing = !main_saved || (!mini_saved && ui.window_mode != "main");
  // The monitors are always requested, the search for the game window only when a window has to be
  // placed.
  GameOnScreen screen = look_for_game(state.screen, placing);
  std::optional<GameOnScreen> first_start;
  if (placing) {
    if (!screen.game) log_line("[window] game window not found; the windows open at their default places");
    first_start = screen;
  }
  // A main window with a saved place gets nullopt, so the game does not push it away. The mini
  // window gets first_start regardless and ignores it when it has a saved place of its own.
  configure_main_window(*shell, ui, main_saved ? std::nullopt : first_start, screen.monitors);
  create_mini_window(*shell, ui, first_start, screen.monitors);
  // "Mini overlay only" without a mini window would start with nothing on screen.
  if (ui.window_mode == "mini" && !shell->has_window(kMiniWindow) && shell->has_window(kMainWindow)) {
    (void)shell->show(kMainWindow);
    console_line("[main] shown: no mini window to take its place");
  }
}

void save_window_geometry(WebShell& shell, const std::string& data_dir) {
  // Starts from the file, so settings not updated below, and the geometry of a window that is
  // missing or cannot be queried, keep their stored values.
  UiSettings s = read_ui_settings(data_dir);
  // Comparing with false also skips a window whose state is unknown, since an empty optional does
  // not equal false. A minimised window would report a position far off the desktop.
  if (shell.has_window(kMainWindow) && shell.is_minimized(kMainWindow) == false) {
    if (auto pos = shell.outer_position(kMainWindow)) {
      s.main_x = pos->x;
      s.main_y = pos->y;
    }
    // The inner size is stored with the outer position, matching what set_size and set_position
    // take when the window is restored.
    if (auto size = shell.inner_size(kMainWindow)) {
      s.main_w = static_cast<std::uint32_t>(std::max(size->width, 0));
      s.main_h = static_cast<std::uint32_t>(std::max(size->height, 0));
    }
  }
  // Only the position is kept for the mini window; its size in the file stays as it was.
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
  // The window may have been closed during the delay before this runs.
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

// Without the window, an icon setter or a resource folder there is nothing to do, and a failed
// load is not logged; the window keeps the icon it has.
void set_delayed_icon(WebShell& shell, WindowIcons* icons, const std::string& resource_dir) {
  if (!shell.has_window(kMainWindow) || icons == nullptr || resource_dir.empty()) return;
  if (icons->set_small_icon_from_file(kMainWindow, resource_dir + "/icons/32x32.png").ok()) {
    log_line("[icon] Delayed icon set OK");
  }
}

// Each thread waits its delay and does one job. The strings are copied into the threads, but shell
// and icons are plain pointers and must outlive them. Destroying a std::jthread requests a stop
// and joins, so dropping the returned vector waits for both threads.
std::vector<std::jthread> launch_window_threads(const AppState& state, WindowIcons* icons, WindowThreadDelays delays) {
  std::vector<std::jthread> threads;
  WebShell* shell = shell_of(state);
  if (shell == nullptr) return threads;
  threads.emplace_back([shell, data_dir = state.data_dir, delay = delays.sidebar_version](std::stop_token stop) {
    // The work runs only if the whole delay passed without a stop request.
    if (sleep_unless_stopped(stop, delay)) set_sidebar_version(*shell, data_dir);
  });
  threads.emplace_back([shell, icons, resource_dir = state.resource_dir, delay = delays.icon](std::stop_token stop) {
    if (sleep_unless_stopped(stop, delay)) set_delayed_icon(*shell, icons, resource_dir);
  });
  return threads;
}

// Makes the function for StartupSeams::start_window_threads, using the default delays. The threads
// are handed to state.workers, which must already be set; otherwise they would be stopped and
// joined at the end of the loop.
std::function<void(AppState&)> window_threads(WindowIcons* icons) {
  return [icons](AppState& state) {
    for (std::jthread& t : launch_window_threads(state, icons)) state.workers->add(std::move(t));
  };
}

namespace {

// The three modes the settings know; anything else shows both windows.
std::string known_window_mode(const std::string& mode) { return mode == "mini" || mode == "main" ? mode : "both"; }

// The mode shown is the mode kept: otherwise the next settings save or start
// would hide again a window the user just brought back.
void keep_window_mode(AppState& st, WebShell& shell, const std::string& mode) {
  // The write lock is held through the file write and the event, so memory, file and event carry
  // the same mode.
  auto ui = st.ui_settings->write();
  // An unchanged mode causes no file write and no event.
  if (ui->window_mode == mode) return;
  ui->window_mode = mode;
  write_ui_settings_keeping_geometry(st.data_dir, *ui);
  shell.emit("settings-changed", Json{{"window_mode", ui->window_mode},
                                      {"mini_show_hp", ui->mini_show_hp},
                                      {"mini_show_fury", ui->mini_show_fury},
                                      {"mini_show_mode", ui->mini_show_mode}});
}

// Creates the mini window if the mode needs it, then shows or hides both windows and records the
// mode that was really reached. Unknown mode names are treated as "both".
Json set_window_mode(AppState& st, const Args& a) {
  std::string mode = known_window_mode(a.str("mode"));
  WebShell* shell = shell_of(st);
  if (shell == nullptr) return nullptr;
  // A start in "main" mode made no mini window; it is made when first asked for.
  if (mode != "main" && !shell->has_window(kMiniWindow)) {
    // A copy, so the settings lock is free again before the window is created and before
    // keep_window_mode takes it for writing.
    UiSettings ui = *st.ui_settings->read();
    // The stored mode may still be "main", for which create_mini_window would refuse to make a
    // window.
    ui.window_mode = mode;
    // No game is passed, so an unsaved mini window takes its usual corner; the monitors are still
    // needed to fit its size.
    create_mini_window(*shell, ui, std::nullopt, look_for_game(st.screen, false).monitors);
  }
  // Hiding the main window with no mini window to take its place would leave nothing on screen.
  if (mode == "mini" && !shell->has_window(kMiniWindow)) mode = "both";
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
  // Comes last because mode may have been changed to "both" above, and that is the value to keep.
  keep_window_mode(st, *shell, mode);
  return nullptr;
}

Json set_always_on_top(AppState& st, const Args& a) {
  // Any name other than the main window's selects the mini window.
  const bool main = a.str("window") == kMainWindow;
  const bool on_top = a.boolean("onTop");
  const char* label = main ? kMainWindow : kMiniWindow;
  if (WebShell* shell = shell_of(st); shell != nullptr && shell->has_window(label)) {
    (void)shell->set_always_on_top(label, on_top);
  }
  // Saved even when the window does not exist, so a mini window created later starts with this
  // choice.
  auto ui = st.ui_settings->write();
  (main ? ui->main_on_top : ui->mini_on_top) = on_top;
  write_ui_settings_keeping_geometry(st.data_dir, *ui);
  return nullptr;
}

// The desktop app dims the whole window rather than the page: a translucent
// page leaves traces of what it drew before in a transparent web view.
Json set_window_opacity(AppState& st, const Args& a) {
  // The floor of 0.1 keeps the window from becoming invisible: a request of 0 gives 0.1 and 5
  // gives 1.0. The value is not written to the settings.
  const double opacity = std::clamp(a.number("opacity"), 0.1, 1.0);
  if (WebShell* shell = shell_of(st); shell != nullptr && shell->has_window(kMainWindow)) {
    (void)shell->set_opacity(kMainWindow, opacity);
  }
  return nullptr;
}

Json minimize_main_window(AppState& st, const Args&) {
  WebShell* shell = shell_of(st);
  if (shell == nullptr || !shell->has_window(kMainWindow)) return nullptr;
  // "Minimize to tray" would hide the window; with no tray icon to bring it
  // back from, that leaves the user without a window, so it minimises.
  (void)shell->minimize(kMainWindow);
  return nullptr;
}

Json show_main_window(AppState& st, const Args&) {
  WebShell* shell = shell_of(st);
  if (shell == nullptr || !shell->has_window(kMainWindow)) return nullptr;
  (void)shell->show(kMainWindow);
  (void)shell->focus(kMainWindow);
  return nullptr;
}

// Saves the geometry on request while the windows stay open.
Json save_window_state(AppState& st, const Args&) {
  if (WebShell* shell = shell_of(st)) save_window_geometry(*shell, st.data_dir);
  return nullptr;
}

Json close_main_window(AppState& st, const Args&) {
  WebShell* shell = shell_of(st);
  if (shell == nullptr) return nullptr;
  // Must come before the closes, since a closed window can no longer report its position. The
  // shell's exit follows last, once both windows are dealt with.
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
  // The width is fixed at 240 and only the height follows the page. Unlike a missing window, which
  // is just logged, a refused resize is reported to the caller as a CommandError.
  if (auto resized = shell->set_size(kMiniWindow, Size{240, clamp_int(height)}); !resized) {
    throw CommandError(resized.message());
  }
  return nullptr;
}

// Shared by both drag commands: a missing window is quietly ignored, while a drag the shell
// refuses becomes a CommandError.
Json start_drag_of(AppState& st, const char* label) {
  WebShell* shell = shell_of(st);
  if (shell == nullptr || !shell->has_window(label)) return nullptr;
  if (auto dragging = shell->start_drag(label); !dragging) throw CommandError(dragging.message());
  return nullptr;
}

Json start_mini_drag(AppState& st, const Args&) { return start_drag_of(st, kMiniWindow); }

Json start_main_drag(AppState& st, const Args&) { return start_drag_of(st, kMainWindow); }

}  // namespace

// The argument names and types declared here must match what the handlers read, such as "onTop" as
// a boolean in set_always_on_top; renaming one means changing both places and the callers.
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
