/*
 * Drives a GtkWebShell with live web pages on a private X server and checks its windows from
 * outside through a separate X11 probe. A global environment starts the server and GTK once; the
 * fixture then builds a shell, a dispatcher and temp directories for each test, and start() runs
 * the program's start-up and waits for the pages. From there a test acts through page scripts,
 * emitted events or direct shell calls and pumps the main loop until the effect shows. Pages and
 * windows make no progress while the test thread merely blocks, so waits go through pump_until.
 * The tests at the end need no application state: they give a bare shell raw bridge messages and
 * an unknown window label.
 */
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "common/dispatcher.h"
#include "common/embedded.h"
#include "common/log.h"
#include "gtk/x11_probe.h"
#include "net/loopback.h"
#include "page_driving.h"
#include "platform/fake/fake_platform.h"
#include "platform/gtk/gtk_shell.h"
#include "shell/shell_commands.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "state/app_state.h"
#include "state/ui_settings.h"
#include "support/temp_dir.h"
#include "support/failure_text.h"
#include "support/unknown_window.h"
#include "support/xvfb.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;
using quillon::testing::X11Probe;
using quillon::testing::XWindowFacts;

// One private X server for the test process; GTK opens it once.
class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("NO_AT_BRIDGE", "1", 1);
    // GDK reads this when it opens its display, so it must be set before gtk_shell_init; in a
    // Wayland session the windows could otherwise open where the X11 probe cannot see them.
    setenv("GDK_BACKEND", "x11", 1);
    xvfb_ = std::make_unique<quillon::testing::Xvfb>();
    // The server has to be up before GTK tries to open a display.
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
    ASSERT_TRUE(gtk_shell_init()) << "GTK cannot open " << xvfb_->display();
  }
  void TearDown() override { xvfb_.reset(); }

 private:
  std::unique_ptr<quillon::testing::Xvfb> xvfb_;
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. Googletest takes ownership of the environment and deletes it.
const auto* const x_environment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// Gives the icon's bytes as a string of its own, or an empty string when no such asset is
// embedded.
std::string embedded_icon() {
  auto png = find_embedded(ui_assets(), "icons/32x32.png");
  return png ? std::string(*png) : std::string();
}

// Each test gets a fresh shell, state and set of directories, but all share the one X server and
// GTK instance. SetUp prepares the shell without any window, so a test can still change handlers
// or write files before it calls start().
struct GtkApp : ::testing::Test {
  TempDir appdata, temp, resources;
  FakeEnvironment env;
  std::unique_ptr<GtkWebShell> shell;
  Dispatcher dispatcher;
  std::unique_ptr<AppState> state;
  std::vector<std::jthread> threads;
  // Filled by the exit handler from SetUp; it stays empty as long as nothing has asked the program
  // to end.
  std::optional<int> exit_status;
  // What run_startup wrote to stderr, kept so that tests can check its log lines afterwards.
  std::string startup_log;
  X11Probe x;

  void SetUp() override {
    ASSERT_TRUE(x.ok());
    env.vars["APPDATA"] = appdata.str();
    env.vars["TEMP"] = temp.str();
    resources.write("game-data/heroes/.keep", "");
    resources.write("icons/32x32.png", embedded_icon());
    shell = std::make_unique<GtkWebShell>(GtkWebShell::Options{temp.str(), resources.str()});
    register_all_commands(dispatcher);
    // The state is still null here. The handler looks it up at each call, so commands can be
    // served only once start() has assigned it.
    shell->set_command_handler([this](const std::string& command, const Json& args, Reply reply) {
      dispatcher.invoke_async(command, args, *state, std::move(reply));
    });
    // With a handler installed, an exit request is only recorded and the test keeps control of the
    // main loop.
    shell->set_exit_handler([this](int status) { exit_status = status; });
  }
  // The order matters. Window threads call the shell, and such calls are carried out on the main
  // loop, so the loop is pumped before the joins. The threads hold a raw pointer to the shell, so
  // they end before it is reset; the shell goes before the state its command handler uses, which
  // is destroyed with the fixture. The log closes last, since the earlier steps may still write to
  // it.
  void TearDown() override {
    pump_until([&] { return false; }, 200);  // let short-lived window threads finish their calls
    for (auto& t : threads) t.join();
    shell.reset();
    close_debug_log();
  }

  // Brings the program up as far as most tests need: settings on disk, main window, start-up,
  // loaded pages, then the window threads. The mini window is waited for only if start-up made
  // one.
  void start(const std::string& ui_settings_json = "") {
    // Written before run_startup so that start-up finds it. An empty string leaves no settings
    // file at all, while "{}" gives a file with no values in it.
    if (!ui_settings_json.empty()) appdata.write("quillon/ui_settings.json", ui_settings_json);
    ASSERT_TRUE(shell->create_window(main_window_spec()).ok());
    StartupSeams seams;
    seams.configure_windows = configure_windows;
    ::testing::internal::CaptureStderr();
    state = run_startup(*shell, env, seams);
    startup_log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(wait_for_page("main"));
    if (shell->has_window("mini")) {
      ASSERT_TRUE(wait_for_page("mini"));
      // The mini page's first poll follows its start-up, which sizes the window to its rows.
      ASSERT_TRUE(pump_until([&] { return js("mini", "document.getElementById('hp-value').textContent") != R"("100%")"; }));
    }
    // The window threads, with short delays, once the pages are there (the real ones wait seconds).
    threads = launch_window_threads(*state, shell.get(), {std::chrono::milliseconds(50), std::chrono::milliseconds(50)});
  }

  // Runs the GTK main loop until the condition holds or the time is up, and tells which. A
  // condition that is always false turns it into a plain wait during which pages and windows keep
  // working.
  bool pump_until(const std::function<bool()>& done, int timeout_ms = 30000) {
    return pump_main_loop_until(done, timeout_ms);
  }

  // The result comes back as JSON text, so a page string keeps its quotes: pending is compared as
  // "pending" with the quotes included. Scripts run only for their effect end in 0 to give a
  // simple value back.
  std::string js(const std::string& label, const std::string& script) { return page_js(*shell, label, script); }

  bool wait_for_page(const std::string& label) {
    return pump_until([&] {
      return js(label, "document.readyState === 'complete' && typeof invoke === 'function' && "
                       "typeof listen === 'function'") == "true";
    });
  }

  // Calls invoke() inside a page and waits for the promise: {"ok": value} or {"err": text}.
  std::string page_invoke(const std::string& label, const std::string& command, const std::string& args_json = "{}") {
    // A promise cannot be read directly, so its outcome is parked in window.__r and polled.
    // Clearing the slot first keeps an earlier outcome from being taken for this one; a page has
    // one slot, so calls must not overlap. The arguments are pasted in as JavaScript source, which
    // is why {height: 300} works without quoted keys.
    js(label, "window.__r = undefined; invoke('" + command + "', " + args_json +
                  ").then(v => { window.__r = {ok: v}; }, e => { window.__r = {err: e}; }); 0");
    std::string out;
    pump_until([&] {
      out = js(label, "window.__r === undefined ? 'pending' : window.__r");
      return out != "\"pending\"";
    });
    // After a timeout this is still the quoted word pending, which then shows up in the failed
    // comparison.
    return out;
  }

  // A window that the X server cannot report on gives default facts instead of a failure.
  XWindowFacts facts(const std::string& label) {
    g_usleep(1000);
    auto f = x.read(shell->x11_window_id(label));
    return f.value_or(XWindowFacts{});
  }
  // The id is 0 as long as the window has no X window. Waiting for false therefore needs a window
  // that exists and is hidden; one that was never realised does not satisfy it.
  bool wait_viewable(const std::string& label, bool viewable) {
    return pump_until([&] { return shell->x11_window_id(label) != 0 && facts(label).viewable == viewable; });
  }
};

TEST_F(GtkApp, BothWindowsMapWithTitlesSizesAndHints) {
  start();
  ASSERT_TRUE(wait_viewable("main", true));
  ASSERT_TRUE(wait_viewable("mini", true));
  // Exactly one match for "Quillon" while "Quillon Mini" is also open shows that the probe
  // compares whole titles.
  ASSERT_TRUE(pump_until([&] { return x.find("Quillon").size() == 1 && x.find("Quillon Mini").size() == 1; }));

  XWindowFacts main = x.find("Quillon")[0];
  EXPECT_EQ(main.width, 1100);
  EXPECT_EQ(main.height, 685);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_TRUE(main.above);
  EXPECT_TRUE(main.decorated);
  EXPECT_TRUE(main.viewable);
  EXPECT_EQ(main.x, 100);
  EXPECT_EQ(main.y, 100);

  XWindowFacts mini = x.find("Quillon Mini")[0];
  EXPECT_EQ(mini.width, 240);
  EXPECT_EQ(mini.height, 160);
  EXPECT_TRUE(mini.above);
  EXPECT_FALSE(mini.decorated);
  // Without a window manager the outer rectangle is the window itself.
  EXPECT_EQ(mini.x, 100 + 1100 - 260);
  // The position is derived from main's rectangle: x is 100 + 1100 - 260 = 940 and y is 100 + 685
  // - 200 = 585. At 240 by 160 the mini window then ends 20 pixels short of main's right edge and
  // 40 short of its bottom edge.
  EXPECT_EQ(mini.y, 100 + 685 - 200);
}

TEST_F(GtkApp, OnTopHintsFollowTheSettings) {
  // The two sizes checked below belong to different moments: the log line records the stored 300
  // by 120 at creation, and the probe reads the window after start() has waited for the page to
  // resize it.
  start(R"({"main_on_top": false, "mini_on_top": false, "mini_x": 30, "mini_y": 40, "mini_w": 300, "mini_h": 120})");
  ASSERT_TRUE(wait_viewable("mini", true));
  ASSERT_TRUE(wait_viewable("main", true));
  EXPECT_FALSE(facts("main").above);
  XWindowFacts mini = facts("mini");
  EXPECT_FALSE(mini.above);
  EXPECT_THAT(startup_log, ::testing::HasSubstr("[mini] Mini window created at (30,40) size (300,120) on_top=false"));
  // Then its page sizes it to its rows: 240 wide, as high as the content and 12 more.
  EXPECT_EQ(mini.width, 240);
  // That is 148 pixels of content plus the 12.
  EXPECT_EQ(mini.height, 160);
  EXPECT_EQ(mini.x, 30);
  EXPECT_EQ(mini.y, 40);
}

TEST_F(GtkApp, MiniModeAtStartKeepsMainHiddenAndPlacesMiniByIt) {
  start(R"({"window_mode": "mini"})");
  ASSERT_TRUE(wait_viewable("mini", true));
  // Gives a main window that is wrongly shown a little late the time to appear before the checks.
  pump_until([&] { return false; }, 300);
  // Both forms of hidden count: no X window made yet, or one that exists but is not mapped.
  EXPECT_TRUE(shell->x11_window_id("main") == 0 || !facts("main").viewable);
  EXPECT_EQ(shell->is_visible("main"), false);
  // The never-shown main window still has its rectangle to place the mini window by.
  XWindowFacts mini = facts("mini");
  EXPECT_EQ(mini.x, 100 + 1100 - 260);
  EXPECT_EQ(mini.y, 100 + 685 - 200);
}

TEST_F(GtkApp, PagesInvokeCommandsAndSeeTheirErrors) {
  start();
  // The command returns the new value. The second call comes from the other page and turns the
  // same flag off again, so both pages act on one state.
  EXPECT_EQ(page_invoke("main", "toggle_bot"), R"({"ok":true})");
  EXPECT_TRUE(state->input_enabled->load());
  EXPECT_EQ(page_invoke("mini", "toggle_bot"), R"({"ok":false})");
  EXPECT_FALSE(state->input_enabled->load());

  std::string game = page_invoke("mini", "get_game_state");
  EXPECT_THAT(game, ::testing::HasSubstr(R"("hero":"Tariq")"));

  // The expected text comes from the helpers that hold the shared wording, and dump_json applies
  // the same escaping as the page's answer.
  EXPECT_EQ(page_invoke("main", "no_such_command"), dump_json(Json{{"err", unknown_command_text("no_such_command")}}));
  EXPECT_EQ(page_invoke("main", "set_window_mode", "{}"),
            dump_json(Json{{"err", missing_arg_text("set_window_mode", "mode")}}));
  EXPECT_TRUE(facts("main").viewable) << "a rejected call changes nothing";
}

TEST_F(GtkApp, EventsFromAWorkerThreadReachEveryPage) {
  start();
  for (const char* label : {"main", "mini"}) {
    js(label, "window.__events = []; listen('input-toggled', e => window.__events.push(e)); 0");
  }
  // The join comes before any pumping, so emit() must return without waiting for the main loop;
  // otherwise both threads would wait for each other here.
  std::thread worker([&] { shell->emit("input-toggled", true); });
  worker.join();
  for (const char* label : {"main", "mini"}) {
    std::string seen;
    EXPECT_TRUE(pump_until([&] {
      seen = js(label, "JSON.stringify(window.__events)");
      return seen != R"("[]")";
    }));
    // The page returns a string that itself holds JSON, hence the escaped quotes inside the outer
    // pair.
    EXPECT_EQ(seen, R"("[{\"event\":\"input-toggled\",\"payload\":true}]")") << label;
  }
  // An unlistened handler gets nothing more.
  js("main", "window.__n = 0; listen('mode-changed', () => window.__n++).then(off => { window.__off = off; }); 0");
  // listen() hands over its remover through a promise, so the remover exists only after the loop
  // has run for a while.
  pump_until([&] { return js("main", "typeof window.__off") == R"("function")"; });
  shell->emit("mode-changed", "Spend");
  // The first event has to be counted before the handler is removed, or the final 1 would prove
  // nothing.
  pump_until([&] { return js("main", "window.__n") == "1"; });
  js("main", "window.__off(); 0");
  shell->emit("mode-changed", "Chill");
  // Time for the second event to arrive if it were still delivered; the count must stay at 1.
  pump_until([&] { return false; }, 300);
  EXPECT_EQ(js("main", "window.__n"), "1");
}

// A configuration service that takes requests and answers none until released.
struct SilentService {
  quillon::testing::LoopbackServer server;
  // Raised on a server thread and read by the test thread, hence atomic.
  std::atomic<int> requests{0};
  SilentService() {
    server.server.Get("/v1/configs/mine", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the wait, so a test can tell that the request has arrived while its answer
      // is still held back.
      ++requests;
      server.hang();
      res.set_content(R"({"configs":[{"id":9,"name":"mine"}]})", "application/json");
    });
    server.start();
  }
};

TEST_F(GtkApp, BothPagesAnswerWhileANetworkCommandWaitsOnASilentService) {
  SilentService service;
  start();
  // The state exists only after start(), so start-up itself has not used this service.
  state->service.base_url = service.server.url();
  *state->session_ticket.lock() = "ticket";
  js("main", "window.__slow = 'pending'; invoke('list_my_configs', {hero: 'Tariq'})"
             ".then(v => { window.__slow = v; }, e => { window.__slow = 'error: ' + e; }); 0");
  // Without this wait the timings below could be taken before the slow command was really in
  // progress.
  ASSERT_TRUE(pump_until([&] { return service.requests > 0; })) << "the request reached the service";

  // Each page times its own calls, as its 100 ms polling would make them.
  for (const char* label : {"main", "mini"}) {
    // The seven calls run one after another, each awaited before the next starts, so every entry
    // is the full round trip of a single call.
    js(label, "window.__times = undefined; (async () => { const t = []; for (let i = 0; i < 7; ++i) {"
              " const s = performance.now(); await invoke('get_game_state'); t.push(performance.now() - s); }"
              " window.__times = t; })(); 0");
    std::string times;
    ASSERT_TRUE(pump_until([&] {
      times = js(label, "window.__times === undefined ? 'pending' : window.__times");
      return times != R"("pending")";
    }, 10000)) << label;
    auto parsed = parse_json(times);
    ASSERT_TRUE(parsed && parsed->is_array() && parsed->size() == 7) << times;
    std::vector<double> ms = parsed->get<std::vector<double>>();
    // With seven sorted values, index 3 is the median and back() the slowest. The median forgives
    // a single slow call, which only the wider limit has to cover.
    std::sort(ms.begin(), ms.end());
    // Bounds far above a normal answer, far below a page held until the service answers
    // (never, here, before the release below); a loaded test machine needs the room.
    EXPECT_LT(ms[3], 500.0) << label << " median of " << times;
    EXPECT_LT(ms.back(), 3000.0) << label << " slowest of " << times;
  }
  // Proves that the timed calls ran while the network command was still open.
  EXPECT_EQ(js("main", "window.__slow"), R"("pending")") << "the service has not answered yet";

  service.server.release();
  std::string slow;
  ASSERT_TRUE(pump_until([&] {
    slow = js("main", "window.__slow");
    return slow != R"("pending")";
  }));
  auto configs = parse_json(slow);
  ASSERT_TRUE(configs && configs->contains("configs")) << slow;
  // The service sends one configuration, yet the command gives two: it puts an entry of its own
  // first, so "mine" is at index 1.
  ASSERT_EQ((*configs)["configs"].size(), 2u) << slow;
  EXPECT_EQ((*configs)["configs"][1]["name"], "mine");
}

TEST_F(GtkApp, AReplyForAClosedWindowIsDroppedSafely) {
  SilentService service;
  start();
  state->service.base_url = service.server.url();
  *state->session_ticket.lock() = "ticket";
  js("mini", "invoke('list_my_configs', {hero: 'Tariq'}); 0");
  ASSERT_TRUE(pump_until([&] { return service.requests > 0; }));
  ASSERT_TRUE(shell->close("mini").ok());
  pump_until([&] { return false; }, 200);  // the window is destroyed from the main loop
  service.server.release();
  pump_until([&] { return false; }, 500);  // the late reply arrives for a page that is gone
  // The main page still getting its answer shows that the late reply did no harm to the shell or
  // the dispatcher.
  EXPECT_THAT(page_invoke("main", "get_game_state"), ::testing::HasSubstr(R"("hero":"Tariq")"));
  // Closing one of two windows must not end the program.
  EXPECT_FALSE(exit_status.has_value());
}

TEST_F(GtkApp, SidebarVersionThreadWritesTheLabel) {
  start();
  std::string label;
  EXPECT_TRUE(pump_until([&] {
    label = js("main", "document.getElementById('sidebar-version').textContent");
    // The page's own text until the thread replaces it.
    return label != R"("")" && label != R"("v2.6")";
  }));
  EXPECT_EQ(label, R"("beta-v2.6")");
}

TEST_F(GtkApp, WindowModeHidesAndShowsRealWindows) {
  start();
  ASSERT_TRUE(wait_viewable("main", true));
  ASSERT_TRUE(wait_viewable("mini", true));
  struct Case {
    const char* mode;
    bool main, mini;
  };
  // After the first case the main window is hidden, but its page keeps running, so the next mode
  // can still be requested from it.
  for (const Case& c : {Case{"mini", false, true}, Case{"main", true, false}, Case{"both", true, true}}) {
    EXPECT_EQ(page_invoke("main", "set_window_mode", std::string("{mode: '") + c.mode + "'}"), R"({"ok":null})");
    EXPECT_TRUE(wait_viewable("main", c.main)) << c.mode;
    EXPECT_TRUE(wait_viewable("mini", c.mini)) << c.mode;
  }
}

TEST_F(GtkApp, SaveWindowStateWritesTheRealGeometry) {
  start();
  ASSERT_TRUE(wait_viewable("main", true));
  (void)shell->set_position("main", {150, 120});
  (void)shell->set_size("main", {1000, 700});
  (void)shell->set_position("mini", {20, 30});
  // Moves and resizes reach the X server asynchronously, so saving too early could store the old
  // geometry.
  ASSERT_TRUE(pump_until([&] {
    auto m = facts("main");
    auto n = facts("mini");
    return m.x == 150 && m.y == 120 && m.width == 1000 && m.height == 700 && n.x == 20 && n.y == 30;
  }));
  // The probe has its own view of the server and may see the move before GTK has handled the
  // matching event, so the shell's own answer is waited for as well.
  ASSERT_TRUE(pump_until([&] { return shell->outer_position("main").value_or(Point{}).x == 150; }));
  EXPECT_EQ(page_invoke("mini", "save_window_state"), R"({"ok":null})");
  UiSettings saved = read_ui_settings(state->data_dir);
  EXPECT_EQ(saved.main_x, 150);
  EXPECT_EQ(saved.main_y, 120);
  EXPECT_EQ(saved.main_w, 1000u);
  EXPECT_EQ(saved.main_h, 700u);
  EXPECT_EQ(saved.mini_x, 20);
  EXPECT_EQ(saved.mini_y, 30);
}

TEST_F(GtkApp, WindowCallsFromAWorkerThreadRunOnTheMainLoop) {
  start();
  ASSERT_TRUE(wait_viewable("mini", true));
  std::optional<bool> visible;
  // Starts as a failure, so a hide() that never ran cannot pass for a success.
  Result<void> hidden = make_error("not run");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    visible = shell->is_visible("mini");
    hidden = shell->hide("mini");
    done = true;
  });
  // The worker's calls are carried out by this thread's main loop. Joining straight away would
  // leave each thread waiting for the other.
  pump_until([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(visible, true);
  EXPECT_TRUE(hidden.ok());
  EXPECT_TRUE(wait_viewable("mini", false));
}

TEST_F(GtkApp, CloseMainWindowSavesAndEndsTheMainLoopWithZero) {
  shell->set_exit_handler(nullptr);  // the real end: run() returns
  start();
  ASSERT_TRUE(wait_viewable("main", true));
  // Taken now because the label no longer leads to a window after the close.
  unsigned long main_id = shell->x11_window_id("main");
  // Sent without waiting for the promise: the page disappears with its window, and run() below
  // takes over the loop.
  js("main", "invoke('close_main_window'); 0");
  EXPECT_EQ(shell->run(), 0);
  EXPECT_FALSE(shell->has_window("main"));
  EXPECT_FALSE(shell->has_window("mini"));
  EXPECT_TRUE(appdata.exists("quillon/ui_settings.json"));
  EXPECT_EQ(read_ui_settings(state->data_dir).main_x, 100);
  pump_until([&] { return !x.read(main_id).has_value(); }, 3000);
  // Asks the server again, since the wait above gives up quietly after its three seconds.
  EXPECT_FALSE(x.read(main_id).has_value()) << "the X window is destroyed";
}

TEST_F(GtkApp, MiniPageResizesAndDragsItsWindow) {
  start(R"({"mini_w": 400})");
  ASSERT_TRUE(wait_viewable("mini", true));
  // The page gives only a height; the width is 240 whatever mini_w the settings held.
  EXPECT_EQ(page_invoke("mini", "resize_mini_window", "{height: 300}"), R"({"ok":null})");
  EXPECT_TRUE(pump_until([&] {
    auto f = facts("mini");
    return f.width == 240 && f.height == 300;
  }));
  // No window manager runs here, so this checks that the drag request is accepted, not that the
  // window moves.
  EXPECT_EQ(page_invoke("mini", "start_mini_drag"), R"({"ok":null})");
  EXPECT_EQ(page_invoke("mini", "resize_mini_window", "{height: 0}"), R"({"err":"invalid window size"})");
  (void)shell->hide("mini");
  // Sent from the main page: the command acts on the mini window whichever page calls it, and a
  // hidden window cannot be dragged.
  EXPECT_EQ(page_invoke("main", "start_mini_drag"), R"({"err":"the window is not visible"})");
}

TEST_F(GtkApp, MainPageHeaderDragsItsWindow) {
  start("{}");
  ASSERT_TRUE(wait_viewable("main", true));
  EXPECT_EQ(page_invoke("main", "start_main_drag"), R"({"ok":null})");
  (void)shell->hide("main");
  EXPECT_EQ(page_invoke("mini", "start_main_drag"), R"({"err":"the window is not visible"})");
}

TEST_F(GtkApp, LocalFileSchemeServesOnlyTempAndResources) {
  TempDir outside;
  const std::string png = embedded_icon();
  temp.write("shot.png", png);
  outside.write("other.png", png);
  start();

  // Loads the address as an image in the main page and returns the quoted outcome, loaded or
  // refused. dump_json turns the address into a properly quoted JavaScript string.
  auto load = [&](const std::string& url) {
    js("main", "window.__img = 'pending'; { const i = new Image(); i.onload = () => { window.__img = 'loaded'; };"
               " i.onerror = () => { window.__img = 'refused'; }; i.src = " + dump_json(Json(url)) + "; } 0");
    std::string out;
    pump_until([&] {
      out = js("main", "window.__img");
      return out != R"("pending")";
    });
    return out;
  };
  EXPECT_EQ(load("quillon-file://local" + temp.file("shot.png")), R"("loaded")");
  EXPECT_EQ(load("quillon-file://local" + resources.file("icons/32x32.png")), R"("loaded")");
  // The same valid picture as in the two allowed places, so only its location can be the reason
  // for the refusal.
  EXPECT_EQ(load("quillon-file://local" + outside.file("other.png")), R"("refused")");
  // Starts inside the allowed temp directory and climbs out to its neighbour, so comparing the
  // beginning of the raw path would not be enough to refuse it.
  EXPECT_EQ(load("quillon-file://local" + temp.str() + "/../" +
                 std::filesystem::path(outside.str()).filename().string() + "/other.png"),
            R"("refused")");
  EXPECT_EQ(load("quillon-file://local/etc/passwd"), R"("refused")");
  EXPECT_EQ(load("quillon://app/icons/32x32.png"), R"("loaded")");
  EXPECT_EQ(load("quillon://app/../../etc/passwd"), R"("refused")");
}

TEST_F(GtkApp, PagesCannotNavigateAwayFromTheApp) {
  start();
  // The marker lives on the page's window object, which a navigation would replace. Still reading
  // 7 afterwards shows that the page was never left or reloaded.
  js("main", "window.__marker = 7; window.location.href = 'file:///etc/passwd'; 0");
  pump_until([&] { return false; }, 500);
  EXPECT_EQ(js("main", "window.__marker"), "7");
  EXPECT_EQ(js("main", "window.location.href"), R"("quillon://app/index.html")");
}

TEST_F(GtkApp, SmallIconFromFile) {
  start();
  EXPECT_TRUE(shell->set_small_icon_from_file("main", resources.file("icons/32x32.png")).ok());
  auto missing = shell->set_small_icon_from_file("main", resources.file("icons/missing.png"));
  EXPECT_FALSE(missing.ok());
  // An error's kind and message are read only from a result that holds one, hence the guard after
  // the non-fatal check.
  if (!missing) {
    EXPECT_EQ(missing.kind(), ErrorKind::NotFound) << missing.message();
  }
  auto unknown = shell->set_small_icon_from_file("nope", resources.file("icons/32x32.png"));
  EXPECT_FALSE(unknown.ok());
  if (!unknown) {
    EXPECT_EQ(unknown.message(), "window not found: nope");
  }
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Hands raw messages to handle_call without any page or window. What must hold is that the command
// handler sees only well-formed calls and that each call gets a JSON answer.
TEST(GtkBridgeCalls, MalformedCallsAreRefusedBeforeTheDispatcher) {
  GtkWebShell shell(GtkWebShell::Options{"/tmp", std::nullopt});
  std::vector<std::pair<std::string, Json>> seen;
  shell.set_command_handler([&](const std::string& command, const Json& args, Reply reply) {
    seen.emplace_back(command, args);
    reply(CommandResult{true, Json("done"), ""});
  });
  // The text the page would get, when it is given before handle_call returns.
  auto call = [&](const std::string& message) {
    // Stays in place if no answer comes, so a silent call fails with a readable text.
    std::string answer = "<no answer>";
    shell.handle_call(message, [&](std::string text) { answer = std::move(text); });
    return answer;
  };
  struct Case {
    const char* message;
    const char* reply;
  };
  // The command must be a string and the arguments an object. Null arguments count as none and
  // reach the handler as an empty object, while an array is refused with its own message.
  const Case cases[] = {
      {"not json", R"({"error":"malformed call","ok":false})"},
      {R"({"args":{}})", R"({"error":"malformed call","ok":false})"},
      {R"({"command":7})", R"({"error":"malformed call","ok":false})"},
      {R"({"command":"x","args":[1]})", R"({"error":"arguments must be an object","ok":false})"},
      {R"({"command":"x","args":null})", R"({"ok":true,"value":"done"})"},
      {R"({"command":"y","args":{"a":1}})", R"({"ok":true,"value":"done"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.message), c.reply) << c.message;
  // Of the six messages only the last two got through; the four refused ones left no trace in the
  // handler.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "x");
  EXPECT_EQ(seen[0].second, Json::object());
  EXPECT_EQ(seen[1].second, (Json{{"a", 1}}));

  // An exception that leaves the handler becomes the error text of the answer instead of passing
  // out of handle_call.
  shell.set_command_handler([](const std::string&, const Json&, Reply) { throw std::runtime_error("boom"); });
  EXPECT_EQ(call(R"({"command":"x"})"), R"({"error":"boom","ok":false})");
  shell.set_command_handler(
      [](const std::string&, const Json&, Reply reply) { reply(CommandResult{false, Json(), "refused"}); });
  EXPECT_EQ(call(R"({"command":"x"})"), R"({"error":"refused","ok":false})");
}

TEST(GtkShellWindows, UnknownLabelFailsEveryCallWithTheSharedText) {
  GtkWebShell shell(GtkWebShell::Options{"/tmp", std::nullopt});
  // Only main is created, so "mini" is a valid label for which no window exists.
  ASSERT_TRUE(shell.create_window(main_window_spec()).ok());
  auto a = quillon::testing::ask_unknown_window(shell, "mini");
  for (const auto& [op, answer] : a.errors) {
    EXPECT_EQ(quillon::testing::failure_text(answer), "window not found: mini") << op;
    if (!answer) {
      EXPECT_EQ(answer.kind(), ErrorKind::NotFound) << op;
    }
  }
  EXPECT_FALSE(a.has_window);
  EXPECT_FALSE(a.any_query_answered);
  EXPECT_TRUE(shell.has_window("main"));
}

TEST(GtkBridgeCalls, ALaterReplyAnswersOnceFromItsOwnThread) {
  GtkWebShell shell(GtkWebShell::Options{"/tmp", std::nullopt});
  Reply kept;
  shell.set_command_handler([&](const std::string&, const Json&, Reply reply) {
    // The handler keeps a copy of the reply and then fails, so two answers compete: the one made
    // from the exception and the kept one used later.
    kept = reply;
    throw std::runtime_error("failed after handing the reply on");
  });
  std::vector<std::pair<std::string, std::thread::id>> answers;
  std::mutex m;
  shell.handle_call(R"({"command":"x"})", [&](std::string text) {
    // The callback runs on whichever thread gives the reply, so the list is guarded.
    std::lock_guard<std::mutex> l(m);
    answers.emplace_back(std::move(text), std::this_thread::get_id());
  });
  ASSERT_EQ(answers.size(), 1u) << "the failure answers at once";
  std::thread([&] { kept(CommandResult{true, Json(1), ""}); }).join();
  EXPECT_EQ(answers.size(), 1u) << "a page call is answered only once";

  shell.set_command_handler([&](const std::string&, const Json&, Reply reply) { kept = reply; });
  answers.clear();
  shell.handle_call(R"({"command":"x"})", [&](std::string text) {
    std::lock_guard<std::mutex> l(m);
    answers.emplace_back(std::move(text), std::this_thread::get_id());
  });
  EXPECT_TRUE(answers.empty());
  std::thread later([&] { kept(CommandResult{true, Json(2), ""}); });
  // Read before the join, because a joined thread object no longer reports its id.
  const std::thread::id later_id = later.get_id();
  later.join();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, R"({"ok":true,"value":2})");
  EXPECT_EQ(answers[0].second, later_id) << "the shell moves it to the main loop itself";
}

}  // namespace
}  // namespace quillon
