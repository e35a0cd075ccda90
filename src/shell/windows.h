#pragma once
// The main and mini windows: their properties, start-up configuration, the
// window commands, geometry saving, and the two short-lived window threads.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace quillon {

struct AppState;
struct UiSettings;
class Dispatcher;

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kMiniWindow = "mini";

// The main window as a shell creates it before start-up: hidden, on top.
WindowSpec main_window_spec();
// The mini window at `at` (outer position), sized and layered from the settings.
WindowSpec mini_window_spec(const UiSettings& ui, Point at);

// Where a window of `size` (outer pixels) goes when it has no saved place:
// never over the game nor over `taken`. A monitor the game does not touch
// comes first (in enumeration order, top-left corner first); then the game's
// own monitor beside the game (right, left, below, above). Nothing when no
// monitor has room for it.
std::optional<Point> place_beside_game(const ScreenRect& game, const std::vector<ScreenRect>& monitors, Size size,
                                       const std::vector<ScreenRect>& taken = {});

// A window's place (outer position) and inner size.
struct WindowGeometry {
  Point at;
  Size inner;
};
// Saved geometry brought onto the monitors present: no side longer than
// kLargestWindowSide, and with monitors known, no larger than the monitor it
// overlaps most (or lies nearest to) and wholly on it. `frame` is what the
// system adds around the inner size.
inline constexpr int kLargestWindowSide = 16384;
WindowGeometry fit_on_monitors(Point at, Size inner, Size frame, const std::vector<ScreenRect>& monitors);

// The game as a first start sees it, for windows that have no saved place.
struct GameOnScreen {
  std::optional<ScreenRect> game;  // nothing when the game is not running
  std::vector<ScreenRect> monitors;
};
// Asks the screen once; nothing found (or no screen) leaves `game` empty.
// Without `with_game` only the monitors are listed.
GameOnScreen look_for_game(ScreenAccess* screen, bool with_game = true);

// Whether the settings file holds a position of the main window, rather than
// start-up falling back to the default one.
bool main_position_saved(const std::string& data_dir);

// Start-up: main window from the settings snapshot, then the mini window.
// `first_start`, when given, places a window without a saved position beside
// the game instead of at its default place; `monitors`, when known, hold
// saved geometry on the screen.
void configure_main_window(WebShell& shell, const UiSettings& ui,
                           const std::optional<GameOnScreen>& first_start = std::nullopt,
                           const std::vector<ScreenRect>& monitors = {});
void create_mini_window(WebShell& shell, const UiSettings& ui,
                        const std::optional<GameOnScreen>& first_start = std::nullopt,
                        const std::vector<ScreenRect>& monitors = {});
// Both, in that order; the function start-up calls for its window steps.
void configure_windows(AppState& state, const UiSettings& ui);

// Stores the windows' outer positions (and the main window's inner size) in
// the settings file; the in-memory settings are left alone.
void save_window_geometry(WebShell& shell, const std::string& data_dir);

// One pass of each window thread, without its initial sleep.
void set_sidebar_version(WebShell& shell, const std::string& data_dir);
void set_delayed_icon(WebShell& shell, WindowIcons* icons, const std::string& resource_dir);

struct WindowThreadDelays {
  std::chrono::milliseconds sidebar_version{3000};
  std::chrono::milliseconds icon{1500};
};

// Starts both threads and hands them back (tests join them); a stop request
// ends a thread still in its delay without its call.
std::vector<std::jthread> launch_window_threads(const AppState& state, WindowIcons* icons,
                                               WindowThreadDelays delays = {});
// The start-up seam: both threads, kept with the state's workers.
std::function<void(AppState&)> window_threads(WindowIcons* icons);

// set_window_mode, set_always_on_top, minimize_main_window, show_main_window,
// save_window_state, close_main_window, resize_mini_window, start_mini_drag,
// start_main_drag (the main page's header moves the window too).
void register_window_commands(Dispatcher& d);

}  // namespace quillon
