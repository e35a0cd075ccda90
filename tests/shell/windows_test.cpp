/*
 * Runs the window code from start-up configuration to exit against a VirtualWebShell that records
 * what was asked of it. Settings live in three places that the tests keep apart: the argument
 * given to configure_windows, the copy in AppState, and ui_settings.json in a temporary folder.
 * Commands go through the dispatcher as a page would send them; the checks then compare window
 * state, memory, file and the captured stderr text. Failures are injected by operation name with
 * set_failure, which shows the operations whose refusal is passed on and those where it is
 * ignored.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/dispatcher.h"
#include "common/log.h"
#include "platform/fake/fake_platform.h"
#include "shell/shell_commands.h"
#include "shell/startup.h"
#include "platform/virtual_shell.h"
#include "shell/windows.h"
#include "state/app_state.h"
#include "state/ui_settings.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The main window exists before configure() is called, as the start-up code adjusts it but does
// not create it. No screen access is set here, so saved positions are not checked against monitors
// unless a test provides them.
struct Windows : ::testing::Test {
  quillon::testing::TempDir dir;
  AppState st;
  VirtualWebShell shell;
  Dispatcher d;
  std::string err;

  Windows() {
    st.data_dir = dir.str();
    st.shell = &shell;
    shell.set_frame({16, 40});
    (void)shell.create_window(main_window_spec());
    register_all_commands(d);
  }

  // Replaces `err` with the text of this one call, so an exact comparison afterwards is not
  // disturbed by earlier output.
  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    ::testing::internal::CaptureStderr();
    auto r = d.invoke(name, args, st);
    err = ::testing::internal::GetCapturedStderr();
    return r;
  }
  // Hands the settings over as an argument only. A test that needs them in memory or in the file
  // as well has to write them there itself.
  void configure(const UiSettings& ui) {
    ::testing::internal::CaptureStderr();
    configure_windows(st, ui);
    err = ::testing::internal::GetCapturedStderr();
  }
  // A missing window fails the test but still returns a default-made one, so the remaining checks
  // can run.
  VirtualWindow win(const char* label) {
    auto w = shell.window(label);
    EXPECT_TRUE(w) << label;
    return w.value_or(VirtualWindow{});
  }
  // Reads from disk at every call, so it shows what the next start would find, not what memory
  // holds.
  UiSettings file() { return read_ui_settings(dir.str()); }
};

TEST_F(Windows, FirstStartPlacesMainAndMiniFromDefaults) {
  configure(UiSettings{});
  auto main = win("main");
  EXPECT_EQ(main.title, "Quillon");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.always_on_top);
  EXPECT_EQ(main.position.x, 100);
  EXPECT_EQ(main.position.y, 100);
  EXPECT_EQ(main.size.width, 1100);
  EXPECT_EQ(main.size.height, 685);

  auto mini = win("mini");
  EXPECT_EQ(mini.title, "Quillon Mini");
  EXPECT_EQ(mini.page, "mini.html");
  EXPECT_FALSE(mini.decorations);
  EXPECT_TRUE(mini.transparent);
  EXPECT_TRUE(mini.visible);
  EXPECT_TRUE(mini.focused);
  EXPECT_TRUE(mini.always_on_top);
  EXPECT_EQ(mini.size.width, 240);
  EXPECT_EQ(mini.size.height, 160);
  // Outer rectangle of the main window: 100 + 1100 + 16 wide, 100 + 685 + 40 high.
  EXPECT_EQ(mini.position.x, 100 + 1116 - 260);
  EXPECT_EQ(mini.position.y, 100 + 725 - 200);
  EXPECT_THAT(err, HasSubstr("[mini] Mini window created at (956,625) size (240,160) on_top=true\n"));
  EXPECT_THAT(err, Not(HasSubstr("[main] hidden")));
}

// A coordinate of -30000 or less in either direction discards the whole position: (50,-30000)
// opens at (100,100), while (-29999,-29999) is kept. `request` is what the configuration asked for
// and `actual` is what the window became: 500 x 300 is first raised to 720 x 400 and then held by
// the window at 900 x 600.
TEST_F(Windows, MainWindowGeometryFromSettings) {
  struct Case {
    std::int32_t x, y;
    std::uint32_t w, h;
    Point pos;
    Size request;
    Size actual;
  };
  const Case cases[] = {
      {300, 40, 1200, 800, {300, 40}, {1200, 800}, {1200, 800}},
      {-32000, -32000, 1100, 685, {100, 100}, {1100, 685}, {1100, 685}},  // saved while minimised
      {-29999, -29999, 1100, 685, {-29999, -29999}, {1100, 685}, {1100, 685}},
      {50, -30000, 1100, 685, {100, 100}, {1100, 685}, {1100, 685}},
      {0, 0, 500, 300, {0, 0}, {720, 400}, {900, 600}},  // held at the window's minimum
  };
  for (const Case& c : cases) {
    UiSettings ui;
    ui.main_x = c.x;
    ui.main_y = c.y;
    ui.main_w = c.w;
    ui.main_h = c.h;
    ui.main_on_top = false;
    // Keeps the loop to one window: in this mode no mini window is created, so the cases don't
    // influence each other through it.
    ui.window_mode = "main";
    configure(ui);
    auto main = win("main");
    EXPECT_EQ(main.position.x, c.pos.x) << c.x;
    EXPECT_EQ(main.position.y, c.pos.y) << c.y;
    ASSERT_TRUE(main.size_request);
    EXPECT_EQ(main.size_request->width, c.request.width);
    EXPECT_EQ(main.size_request->height, c.request.height);
    EXPECT_EQ(main.size.width, c.actual.width);
    EXPECT_EQ(main.size.height, c.actual.height);
    EXPECT_FALSE(main.always_on_top);
  }
}

TEST_F(Windows, WindowModeAtStart) {
  UiSettings ui;
  ui.window_mode = "mini";
  ui.mini_x = 10;
  ui.mini_y = 20;
  ui.mini_w = 300;
  ui.mini_h = 90;
  ui.mini_on_top = false;
  configure(ui);
  EXPECT_FALSE(win("main").visible);
  EXPECT_THAT(err, HasSubstr("[main] hidden (window_mode=mini)\n"));
  auto mini = win("mini");
  EXPECT_TRUE(mini.visible);
  EXPECT_FALSE(mini.always_on_top);
  EXPECT_EQ(mini.position.x, 10);
  EXPECT_EQ(mini.position.y, 20);
  EXPECT_EQ(mini.size.width, 300);
  EXPECT_EQ(mini.size.height, 90);
  EXPECT_THAT(err, HasSubstr("[mini] Mini window created at (10,20) size (300,90) on_top=false\n"));
}

// The mini window is created on demand, so code that runs after a start in main mode can't count
// on it being there.
TEST_F(Windows, MainModeAtStartCreatesNoMiniUntilAModeAsksForIt) {
  UiSettings ui;
  ui.window_mode = "main";
  configure(ui);
  EXPECT_FALSE(shell.has_window("mini"));
  ASSERT_TRUE(call("set_window_mode", {{"mode", "both"}}).ok);
  EXPECT_TRUE(win("main").visible);
  EXPECT_TRUE(win("mini").visible);
}

TEST_F(Windows, MiniPlacementFallsBackWhenMainCannotBeMeasured) {
  // Without the outer size the corner of the main window is unknown, and the mini window gets the
  // fixed place (100,200).
  shell.set_failure("outer_size", "no frame yet");
  configure(UiSettings{});
  EXPECT_EQ(win("mini").position.x, 100);
  EXPECT_EQ(win("mini").position.y, 200);

  // Without a main window the start-up configuration skips it and still creates the mini window.
  VirtualWebShell bare;
  // The second way to the same fallback: there is no main window to measure at all.
  st.shell = &bare;
  configure(UiSettings{});
  EXPECT_FALSE(bare.has_window("main"));
  ASSERT_TRUE(bare.window("mini"));
  EXPECT_EQ(bare.window("mini")->position.x, 100);
  EXPECT_EQ(bare.window("mini")->position.y, 200);
}

TEST_F(Windows, MiniCreationFailureIsLoggedAndStartupContinues) {
  // Set after the fixture has created the main window, so only the mini window is affected.
  shell.set_failure("create_window", "no display");
  configure(UiSettings{});
  EXPECT_FALSE(shell.has_window("mini"));
  EXPECT_THAT(err, HasSubstr("[mini] Window creation failed: no display\n"));
  EXPECT_TRUE(win("main").visible);
}

TEST_F(Windows, MiniModeWithoutAMiniWindowStillShowsTheMainOne) {
  shell.set_failure("create_window", "no display");
  UiSettings ui;
  ui.window_mode = "mini";
  configure(ui);
  EXPECT_FALSE(shell.has_window("mini"));
  // Hiding the main window depends on the mini one being there. Following the mode alone would
  // leave the user with no window at all.
  EXPECT_TRUE(win("main").visible);
  EXPECT_THAT(err, HasSubstr("[main] shown: no mini window to take its place\n"));
}

TEST_F(Windows, ExistingMiniIsNotRecreated) {
  (void)shell.create_window(mini_window_spec(UiSettings{}, {5, 6}));
  configure(UiSettings{});
  // The position given at creation stays, and no "[mini]" line is logged: an existing window is
  // neither moved nor made anew.
  EXPECT_EQ(win("mini").position.x, 5);
  EXPECT_THAT(err, Not(HasSubstr("[mini]")));
}

TEST_F(Windows, FailingOperationsAtStartAreIgnored) {
  for (const char* op : {"set_always_on_top", "set_size", "set_position", "show", "focus"}) {
    shell.set_failure(op, "refused");
  }
  configure(UiSettings{});
  EXPECT_TRUE(shell.has_window("mini"));
}

TEST_F(Windows, SetWindowModeShowsAndHides) {
  configure(UiSettings{});
  struct Case {
    const char* mode;
    bool main, mini;
  };
  // Names are matched exactly, and whatever is not "mini" or "main" counts as "both"; that
  // includes "MINI".
  for (const Case& c : {Case{"mini", false, true}, Case{"main", true, false}, Case{"both", true, true},
                        Case{"anything", true, true}, Case{"MINI", true, true}}) {
    auto r = call("set_window_mode", {{"mode", c.mode}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(win("main").visible, c.main) << c.mode;
    EXPECT_EQ(win("mini").visible, c.mini) << c.mode;
    // The mode that is kept follows from the windows on screen, not from the text sent, so
    // "anything" is stored as "both" in memory and in the file.
    const std::string kept = c.main && c.mini ? "both" : c.main ? "main" : "mini";
    EXPECT_EQ(st.ui_settings->read()->window_mode, kept) << c.mode;
    EXPECT_EQ(file().window_mode, kept) << c.mode;
  }
}

// The mini window's pop-out shows the main window in "mini" mode: the mode it
// shows is kept, so neither the next settings save nor the next start hides it.
TEST_F(Windows, PopOutKeepsTheMainWindowThroughASaveAndARestart) {
  UiSettings ui;
  ui.window_mode = "mini";
  *st.ui_settings->write() = ui;
  // Memory, file and windows must agree before the test starts, and configure() sets up only the
  // windows.
  write_ui_settings(dir.str(), ui);
  configure(ui);
  ASSERT_FALSE(win("main").visible);

  ASSERT_TRUE(call("set_window_mode", {{"mode", "both"}}).ok);
  ASSERT_TRUE(call("show_main_window").ok);
  EXPECT_TRUE(win("main").visible);
  EXPECT_EQ(st.ui_settings->read()->window_mode, "both");
  EXPECT_EQ(file().window_mode, "both");
  const auto events = shell.events();
  ASSERT_FALSE(events.empty());
  // The settings event is the last one recorded, although show_main_window ran after the mode
  // change.
  EXPECT_EQ(events.back().first, "settings-changed");
  EXPECT_EQ(events.back().second["window_mode"], "both") << "the Settings page learns the mode it will save next";

  // Unchanged: no second write, no second event.
  ASSERT_TRUE(call("set_window_mode", {{"mode", "both"}}).ok);
  EXPECT_EQ(shell.events().size(), events.size());

  // A fresh shell with the settings read back from disk plays the next start. Had the file kept
  // "mini", the main window would be hidden here.
  VirtualWebShell next;
  (void)next.create_window(main_window_spec());
  configure_main_window(next, read_ui_settings(dir.str()));
  EXPECT_TRUE(next.window("main")->visible);
}

TEST_F(Windows, SetWindowModeMiniWithoutAMiniWindowMakesOneOrKeepsTheMainWindow) {
  UiSettings ui;
  ui.window_mode = "main";
  configure(ui);
  ASSERT_TRUE(call("set_window_mode", {{"mode", "mini"}}).ok);
  EXPECT_FALSE(win("main").visible);
  EXPECT_TRUE(win("mini").visible);

  VirtualWebShell lone;
  (void)lone.create_window(main_window_spec());
  // Only creation fails in this shell; its main window is already open. "mini" therefore can't be
  // carried out, and the mode written down is "both", which replaces the "mini" kept by the call
  // before.
  lone.set_failure("create_window", "no display");
  st.shell = &lone;
  ASSERT_TRUE(call("set_window_mode", {{"mode", "mini"}}).ok);
  EXPECT_TRUE(lone.window("main")->visible) << "no window would be left on screen";
  EXPECT_EQ(file().window_mode, "both");
}

// The cases build on each other: the flags are the state after all calls so far, starting with
// both windows on top. After main is switched off, "side" switches the mini window off too, and
// the last two calls bring each back.
TEST_F(Windows, SetAlwaysOnTopChangesWindowAndFile) {
  configure(UiSettings{});
  struct Case {
    const char* window;
    bool on_top;
    bool main_flag, mini_flag;
  };
  // Any name other than "main" means the mini window.
  for (const Case& c : {Case{"main", false, false, true}, Case{"side", false, false, false},
                        Case{"mini", true, false, true}, Case{"main", true, true, true}}) {
    auto r = call("set_always_on_top", {{"window", c.window}, {"onTop", c.on_top}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(win("main").always_on_top, c.main_flag) << c.window;
    EXPECT_EQ(win("mini").always_on_top, c.mini_flag) << c.window;
    EXPECT_EQ(st.ui_settings->read()->main_on_top, c.main_flag);
    EXPECT_EQ(st.ui_settings->read()->mini_on_top, c.mini_flag);
    EXPECT_EQ(file().main_on_top, c.main_flag);
    EXPECT_EQ(file().mini_on_top, c.mini_flag);
  }
}

TEST_F(Windows, SetAlwaysOnTopKeepsTheSavedGeometry) {
  configure(UiSettings{});
  (void)shell.set_position("main", {321, 222});
  (void)shell.set_position("mini", {5, 6});
  ASSERT_TRUE(call("save_window_state").ok);
  // save_window_state has put the geometry in the file but not in memory. Writing the memory copy
  // out whole would put main_x back from 321 to 100, so this command may change only its own
  // setting in the file.
  ASSERT_TRUE(call("set_always_on_top", {{"window", "main"}, {"onTop", false}}).ok);
  auto s = file();
  EXPECT_FALSE(s.main_on_top);
  EXPECT_EQ(s.main_x, 321) << "a later write of the settings must not undo the saved geometry";
  EXPECT_EQ(s.main_y, 222);
  EXPECT_EQ(s.mini_x, 5);
  EXPECT_EQ(st.ui_settings->read()->main_x, 100) << "memory keeps its own values";
}

TEST_F(Windows, SetAlwaysOnTopWithoutTheWindowStillSavesTheSetting) {
  // configure() is not called, so there is no mini window either. The setting has to reach the
  // file all the same, to hold at the next start.
  shell.set_failure("set_always_on_top", "refused");
  auto r = call("set_always_on_top", {{"window", "mini"}, {"onTop", false}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(file().mini_on_top);
}

TEST_F(Windows, MinimizeMinimisesWhateverTheTraySwitchSays) {
  configure(UiSettings{});
  // Changed in memory first and in the file further down, so that neither source of the switch can
  // turn minimising into hiding.
  st.ui_settings->write()->minimize_to_tray = true;  // memory only: ignored
  ASSERT_TRUE(call("minimize_main_window").ok);
  EXPECT_TRUE(win("main").minimized);
  EXPECT_TRUE(win("main").visible);

  // Showing also restores a minimised window, which the second half relies on for its starting
  // state.
  ASSERT_TRUE(call("show_main_window").ok);
  EXPECT_FALSE(win("main").minimized);

  // There is no tray icon to bring a hidden window back from: it minimises all the same.
  UiSettings tray;
  tray.minimize_to_tray = true;
  write_ui_settings(dir.str(), tray);
  ASSERT_TRUE(call("show_main_window").ok);
  ASSERT_TRUE(call("minimize_main_window").ok);
  EXPECT_TRUE(win("main").visible);
  EXPECT_TRUE(win("main").minimized);
}

TEST_F(Windows, ShowMainWindowShowsAndFocuses) {
  UiSettings ui;
  ui.window_mode = "mini";
  configure(ui);
  ASSERT_TRUE(call("show_main_window").ok);
  EXPECT_TRUE(win("main").visible);
  EXPECT_TRUE(win("main").focused);
}

TEST_F(Windows, SaveWindowStateWritesGeometryAndKeepsTheRest) {
  configure(UiSettings{});
  // The file is made to differ from memory, so the checks show which of the two the command starts
  // from: hotkey 42 and mini width 333 survive only if the file is read, changed and written back.
  UiSettings on_disk;
  on_disk.hotkey_start_stop = 42;
  on_disk.mini_w = 333;
  write_ui_settings(dir.str(), on_disk);
  (void)shell.set_position("main", {210, 320});
  (void)shell.set_size("main", {1000, 700});
  (void)shell.set_position("mini", {-5, 7});
  (void)shell.set_size("mini", {240, 500});

  auto r = call("save_window_state");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  auto s = file();
  EXPECT_EQ(s.main_x, 210);
  EXPECT_EQ(s.main_y, 320);
  EXPECT_EQ(s.main_w, 1000u);
  EXPECT_EQ(s.main_h, 700u);
  EXPECT_EQ(s.mini_x, -5);
  EXPECT_EQ(s.mini_y, 7);
  // The window itself is 240 x 500 by now. The width 333 and the height 160, also in the log line
  // below, are the values from the file.
  EXPECT_EQ(s.mini_w, 333u) << "the mini size is not saved";
  EXPECT_EQ(s.hotkey_start_stop, 42u);
  EXPECT_EQ(err, "[window] saved state: main=(210,320,1000,700) mini=(-5,7,333,160)\n");
  EXPECT_EQ(st.ui_settings->read()->main_x, 100) << "memory is not changed";
}

// A minimised window does not have its normal geometry, so saving it would overwrite good values.
// The values on disk differ from the windows' own, so any field that is written by mistake shows
// up.
TEST_F(Windows, SaveWindowStateSkipsMinimisedOrUnreadableWindows) {
  configure(UiSettings{});
  UiSettings on_disk;
  on_disk.main_x = 11;
  on_disk.main_y = 12;
  on_disk.main_w = 1300;
  on_disk.main_h = 713;
  on_disk.mini_x = 14;
  on_disk.mini_y = 15;
  write_ui_settings(dir.str(), on_disk);
  (void)shell.minimize("main");
  (void)shell.minimize("mini");
  ASSERT_TRUE(call("save_window_state").ok);
  // Comparing the serialized text covers every setting in the file at once, not just the geometry.
  EXPECT_EQ(serialize_ui_settings(file()), serialize_ui_settings(on_disk));

  // A failed query leaves just that pair of fields alone.
  (void)shell.show("main");
  shell.set_failure("outer_position", "gone");
  ASSERT_TRUE(call("save_window_state").ok);
  auto s = file();
  // The position keeps its old 11 while the size goes from 1300 x 713 to the window's 1100 x 685:
  // the two queries are handled independently.
  EXPECT_EQ(s.main_x, 11);
  EXPECT_EQ(s.main_w, 1100u);
  EXPECT_EQ(s.main_h, 685u);

  // Unknown minimised state counts as "cannot tell": nothing is read.
  shell.set_failure("outer_position", std::nullopt);
  shell.set_failure("is_minimized", "gone");
  (void)shell.set_position("main", {1, 2});
  ASSERT_TRUE(call("save_window_state").ok);
  // Still 11 and not 1: if the state can't be told, the window is treated like a minimised one.
  EXPECT_EQ(file().main_x, 11);
}

TEST_F(Windows, CloseMainWindowSavesClosesAndExitsZero) {
  configure(UiSettings{});
  (void)shell.set_position("main", {222, 333});
  std::optional<int> status;
  std::vector<std::string> open_at_exit;
  // Looks at the windows from inside the exit call, the only moment that shows whether both were
  // closed before the exit and not after it.
  shell.set_exit_handler([&](int s) {
    status = s;
    for (const char* l : {"main", "mini"}) {
      if (shell.has_window(l)) open_at_exit.push_back(l);
    }
  });
  auto r = call("close_main_window");
  EXPECT_TRUE(r.ok);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(open_at_exit.empty());
  // The geometry has to be saved before the close, since a closed window can't be asked for its
  // position.
  EXPECT_EQ(file().main_x, 222);
  EXPECT_THAT(err, HasSubstr("[window] saved state: main=(222,"));
}

TEST_F(Windows, ResizeMiniWindow) {
  UiSettings ui;
  ui.mini_w = 400;
  configure(ui);
  auto r = call("resize_mini_window", {{"height", 300}});
  ASSERT_TRUE(r.ok) << r.error;
  // The command carries only a height; the width is always set to 240, so a saved width of 400 is
  // lost at the first resize.
  EXPECT_EQ(win("mini").size.width, 240) << "fixed width even when mini_w is larger";
  EXPECT_EQ(win("mini").size.height, 300);
  EXPECT_EQ(err, "[resize_mini] height=300\n");

  shell.set_failure("set_size", "size refused");
  r = call("resize_mini_window", {{"height", 100}});
  EXPECT_FALSE(r.ok);
  // Here the refusal is passed on to the page, unlike in the commands that ignore failures.
  EXPECT_EQ(r.error, "size refused");

  (void)shell.close("mini");
  r = call("resize_mini_window", {{"height", 100}});
  // A missing mini window is no error, only a second log line. The height is logged first, before
  // the window is looked for.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(err, "[resize_mini] height=100\n[resize_mini] mini window not found\n");

  r = call("resize_mini_window", {{"height", -1}});
  // The mini window is closed at this point, which by itself would be a success, so this failure
  // comes from the argument check.
  EXPECT_FALSE(r.ok) << "not a non-negative integer";
}

// A drag without its window succeeds and does nothing, but a drag refused by the shell is passed
// on with its text. The page can tell the two apart only by the result.
TEST_F(Windows, StartMiniDrag) {
  auto r = call("start_mini_drag");
  EXPECT_TRUE(r.ok) << "no mini window: nothing to do";
  configure(UiSettings{});
  r = call("start_mini_drag");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(win("mini").dragging);
  shell.set_failure("start_drag", "no pointer");
  r = call("start_mini_drag");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no pointer");
}

// The shell injects failures by operation, not by window, so "start_drag" stands for both drags.
// The flags on the two windows show that the command reaches the right one.
TEST_F(Windows, StartMainDragMovesTheMainWindowOnly) {
  configure(UiSettings{});
  auto r = call("start_main_drag");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(win("main").dragging);
  EXPECT_FALSE(win("mini").dragging);
  shell.set_failure("start_drag", "no pointer");
  r = call("start_main_drag");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no pointer");
  (void)shell.close("main");
  r = call("start_main_drag");
  EXPECT_TRUE(r.ok) << "no main window: nothing to do";
}

// These commands are meant to do what they can: a refused operation is not reported, and every one
// answers with success and null. The close command matters most, because the program has to end
// even when its windows refuse to close.
TEST_F(Windows, WindowCommandsIgnoreOperationFailures) {
  configure(UiSettings{});
  for (const char* op : {"show", "hide", "minimize", "focus", "close", "set_always_on_top"}) {
    shell.set_failure(op, "refused");
  }
  std::optional<int> status;
  shell.set_exit_handler([&](int s) { status = s; });
  for (const auto& [name, args] : std::vector<std::pair<const char*, Json>>{
           {"set_window_mode", {{"mode", "mini"}}},
           {"set_always_on_top", {{"window", "main"}, {"onTop", false}}},
           {"minimize_main_window", Json::object()},
           {"show_main_window", Json::object()},
           {"save_window_state", Json::object()},
           {"close_main_window", Json::object()}}) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    EXPECT_TRUE(r.value.is_null()) << name;
  }
  // If the exit handler had not run, `status` would be empty, and an empty optional does not
  // compare equal to 0.
  EXPECT_EQ(status, 0);
}

// The label is beta unless the file names exactly "canary" or "debug": "stable" and the
// capitalised "Canary" both give beta. The case without a file must come first, because each later
// case leaves its file in the folder for the next.
TEST_F(Windows, SidebarVersionLabelFollowsTheChannel) {
  struct Case {
    const char* channel_file;  // nullptr: no file
    const char* label;
  };
  const Case cases[] = {{nullptr, "beta-v2.6"},
                        {R"({"channel":"stable"})", "beta-v2.6"},
                        {R"({"channel":"canary"})", "canary-v2.6"},
                        {R"({"channel":"debug"})", "debug-v2.6"},
                        {R"({"channel":"Canary"})", "beta-v2.6"}};
  for (const Case& c : cases) {
    if (c.channel_file) dir.write("channel_mode.json", c.channel_file);
    ::testing::internal::CaptureStderr();
    set_sidebar_version(shell, dir.str());
    err = ::testing::internal::GetCapturedStderr();
    // The window keeps all scripts it was given, one more with each case, so only the last one
    // belongs to this case.
    auto scripts = win("main").scripts;
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back(),
              std::string("document.getElementById('sidebar-version').textContent = '") + c.label + "';");
    EXPECT_EQ(err, std::string("[setup] eval OK: ") + c.label + "\n");
  }
}

TEST_F(Windows, SidebarVersionReportsMissingWindowAndRefusal) {
  shell.set_failure("eval", "page gone");
  ::testing::internal::CaptureStderr();
  set_sidebar_version(shell, dir.str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[setup] eval FAILED: page gone\n");

  (void)shell.close("main");
  ::testing::internal::CaptureStderr();
  // The eval failure is still set, yet the message names the missing window and not "page gone".
  set_sidebar_version(shell, dir.str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[setup] eval: window 'main' not found\n");
}

// Notes each call before it answers, so refused attempts are counted too.
struct RecordingIcons : WindowIcons {
  bool result = true;
  std::vector<std::pair<std::string, std::string>> calls;
  Result<void> set_small_icon_from_file(const std::string& label, const std::string& path) override {
    calls.emplace_back(label, path);
    if (!result) return make_error(ErrorKind::NotFound, "no such file: " + path);
    return {};
  }
};

TEST_F(Windows, DelayedIconLoadsFromTheResourceFolder) {
  RecordingIcons icons;
  ::testing::internal::CaptureStderr();
  set_delayed_icon(shell, &icons, "/res");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[icon] Delayed icon set OK\n");
  ASSERT_EQ(icons.calls.size(), 1u);
  EXPECT_EQ(icons.calls[0].first, "main");
  EXPECT_EQ(icons.calls[0].second, "/res/icons/32x32.png");

  // A missing file, no resource folder or no main window change nothing and say nothing.
  icons.result = false;
  ::testing::internal::CaptureStderr();
  set_delayed_icon(shell, &icons, "/res");
  // Neither this call nor the two after it reach the icons: there is no folder, then no icon
  // object, then no main window.
  set_delayed_icon(shell, &icons, "");
  set_delayed_icon(shell, nullptr, "/res");
  (void)shell.close("main");
  set_delayed_icon(shell, &icons, "/res");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // One successful load and one for the missing file.
  EXPECT_EQ(icons.calls.size(), 2u);
}

// Both delays are zero, so the test doesn't wait. configure() is not called, which means that the
// single script and the single icon call can come only from the two threads.
TEST_F(Windows, WindowThreadsRunOnceAfterTheirDelays) {
  RecordingIcons icons;
  st.resource_dir = "/res";
  dir.write("channel_mode.json", R"({"channel":"debug"})");
  ::testing::internal::CaptureStderr();
  auto threads = launch_window_threads(st, &icons, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  // The threads write to stderr and use `st` and `icons`, so they must have ended before the
  // capture is read and before those objects go out of scope.
  for (auto& t : threads) t.join();
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(win("main").scripts.size(), 1u);
  EXPECT_THAT(err, HasSubstr("[setup] eval OK: debug-v2.6\n"));
  EXPECT_EQ(icons.calls.size(), 1u);
}

// Runs the real configure_windows inside run_startup. The settings come from a file under the
// APPDATA folder of the fake environment, so the hidden main window and the mini window at x 7
// show that the file was found, read and handed on.
TEST(WindowsStartup, StartupSeamsConfigureTheWindows) {
  quillon::testing::TempDir appdata;
  FakeEnvironment env;
  env.vars["APPDATA"] = appdata.str();
  VirtualWebShell shell;
  (void)shell.create_window(main_window_spec());
  appdata.write("quillon/ui_settings.json", R"({"window_mode":"mini","mini_x":7,"mini_y":8})");
  bool threads_started = false;
  StartupSeams seams;
  seams.configure_windows = configure_windows;
  // Only notes that it was called; starting the real threads would add their output and timing to
  // the test.
  seams.start_window_threads = [&](AppState&) { threads_started = true; };
  ::testing::internal::CaptureStderr();
  auto st = run_startup(shell, env, seams);
  std::string err = ::testing::internal::GetCapturedStderr();
  close_debug_log();
  EXPECT_TRUE(threads_started);
  EXPECT_FALSE(shell.window("main")->visible);
  ASSERT_TRUE(shell.window("mini"));
  EXPECT_EQ(shell.window("mini")->position.x, 7);
  EXPECT_THAT(err, HasSubstr("[main] hidden (window_mode=mini)\n"));
}

}  // namespace
}  // namespace quillon
