// The real pages in the desktop shell's WebKitGTK windows: the main page and
// the mini page load from the program's own scheme, talk to the back end and
// redraw from it. Runs on the private X server that this test program's
// global environment (in gtk_shell_test.cpp) starts for all its tests.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/log.h"
#include "gtk/x11_probe.h"
#include "platform/fake/fake_platform.h"
#include "platform/gtk/gtk_shell.h"
#include "page_driving.h"
#include "state/app_state.h"
#include "common/dispatcher.h"
#include "shell/shell_commands.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;

struct DesktopPages : ::testing::Test {
  TempDir appdata, temp;
  FakeEnvironment env;
  std::unique_ptr<GtkWebShell> shell;
  Dispatcher dispatcher;
  std::unique_ptr<AppState> state;
  quillon::testing::X11Probe x;

  void SetUp() override {
    ASSERT_TRUE(x.ok());
    env.vars["APPDATA"] = appdata.str();
    env.vars["TEMP"] = temp.str();
    // Nothing listens there: configuration loads fall back to the shipped rules at once.
    env.vars["QUILLON_SERVICE_URL"] = "http://127.0.0.1:9";
    shell = std::make_unique<GtkWebShell>(GtkWebShell::Options{temp.str(), std::nullopt});
    register_all_commands(dispatcher);
    shell->set_command_handler([this](const std::string& command, const Json& args, Reply reply) {
      dispatcher.invoke_async(command, args, *state, std::move(reply));
    });
    shell->set_exit_handler([](int) {});
    ASSERT_TRUE(shell->create_window(main_window_spec()).ok());
    StartupSeams seams;
    seams.configure_windows = configure_windows;
    ::testing::internal::CaptureStderr();
    state = run_startup(*shell, env, seams);
    ::testing::internal::GetCapturedStderr();
  }
  void TearDown() override {
    pump_until([] { return false; }, 200);
    shell.reset();
    close_debug_log();
  }

  bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    return pump_main_loop_until(done, timeout_ms);
  }

  std::string js(const std::string& label, const std::string& script) { return page_js(*shell, label, script); }
  bool wait_js(const std::string& label, const std::string& condition, int timeout_ms = 20000) {
    return pump_until([&] { return js(label, "!!(" + condition + ")") == "true"; }, timeout_ms);
  }

  // Runs a promise-valued expression in the page: {"ok": value} or {"err": text}.
  std::string await_js(const std::string& label, const std::string& promise) {
    js(label, "window.__r = undefined; Promise.resolve().then(() => " + promise +
                  ").then(v => { window.__r = {ok: v}; }, e => { window.__r = {err: String(e)}; }); 0");
    std::string out;
    pump_until([&] {
      out = js(label, "window.__r === undefined ? 'pending' : window.__r");
      return out != "\"pending\"";
    });
    return out;
  }

  // A picture of one window as the X server shows it.
  void snapshot(const std::string& label, const std::string& name) {
    std::filesystem::create_directories(QUILLON_ARTIFACT_DIR);
    pump_until([] { return false; }, 1500);
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", shell->x11_window_id(label));
    const std::string file = std::string(QUILLON_ARTIFACT_DIR) + "/" + name + ".png";
    const std::string command = "import -window " + std::string(id) + " '" + file + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST_F(DesktopPages, MainPageLoadsItsModulesAndDrawsTheRules) {
  ASSERT_TRUE(wait_js("main", "document.readyState === 'complete' && typeof invoke === 'function'"));
  EXPECT_EQ(js("main", "location.href"), R"("quillon://app/index.html")");

  // Module scripts and their imports load from the app scheme.
  EXPECT_EQ(await_js("main", "import('./js/state.js').then(m => m.HEROES.length)"), R"({"ok":12})");
  EXPECT_TRUE(wait_js("main", "document.getElementById('page-0').classList.contains('active')"));

  // A command round trip from the page.
  std::string settings = await_js("main", "invoke('get_settings').then(s => [s.hero, s.rules_spend.length > 0])");
  EXPECT_EQ(settings, R"({"ok":["Tariq",true]})");

  // The Rotation page lists the hero's rules.
  js("main", "document.querySelector('.nav-btn[data-page=\"1\"]').click(); 0");
  EXPECT_TRUE(wait_js("main", "document.querySelectorAll('#rule-list .rule-row').length > 0"))
      << js("main", "String(document.getElementById('rule-list') && document.getElementById('rule-list').outerHTML)");
  EXPECT_EQ(js("main", "/undefined|\\[object /.test(document.body.innerText)"), "false");
  snapshot("main", "desktop-main");
}

// The set-up pages are built by their modules at start-up; each draws its
// blocks in the desktop app's web view as it does in a browser.
TEST_F(DesktopPages, SetUpPagesDrawTheirBlocks) {
  ASSERT_TRUE(wait_js("main", "document.readyState === 'complete' && typeof invoke === 'function'"));
  struct Page {
    int index;
    const char* name;
  };
  for (const Page& p : {Page{2, "cooldowns"}, Page{3, "burst"}, Page{4, "detection"}, Page{5, "calibration"},
                        Page{6, "settings"}}) {
    SCOPED_TRACE(p.name);
    const std::string id = "page-" + std::to_string(p.index);
    js("main", "document.querySelector('.nav-btn[data-page=\"" + std::to_string(p.index) + "\"]').click(); 0");
    EXPECT_TRUE(wait_js("main", "document.getElementById('" + id + "').classList.contains('active') && "
                                "document.querySelectorAll('#" + id + " [data-search-id]').length > 0 && "
                                "document.getElementById('" + id + "').innerText.trim().length > 40"))
        << js("main", "document.getElementById('" + id + "').innerText");
    EXPECT_EQ(js("main", "/undefined|\\[object |NaN/.test(document.getElementById('" + id + "').innerText)"), "false")
        << js("main", "document.getElementById('" + id + "').innerText");
    snapshot("main", std::string("desktop-") + p.name);
  }
}

// A translucent page leaves traces of earlier pages in the transparent web
// view, so the desktop app dims the whole window instead; the page itself
// stays opaque.
TEST_F(DesktopPages, TransparencyDimsTheWindowNotThePage) {
  ASSERT_TRUE(wait_js("main", "document.readyState === 'complete' && typeof invoke === 'function'"));
  // The stored 75 % has reached the slider once the settings have loaded.
  ASSERT_TRUE(wait_js("main", "document.getElementById('theme-opacity-value').textContent === '75%'"));
  const unsigned long id = shell->x11_window_id("main");
  // A point of the sidebar.
  auto alpha = [&] { return x.alpha_at(id, 120, 500).value_or(-1); };
  EXPECT_TRUE(pump_until([&] { return std::abs(alpha() - 191) <= 2; }, 5000)) << alpha();

  // Moving the Transparency slider applies at once; the page itself stays opaque.
  for (const auto& [percent, expected] : {std::pair{40, 102}, std::pair{100, 255}}) {
    js("main", "(() => { const s = document.getElementById('theme-opacity'); s.value = '" + std::to_string(percent) +
                   "'; s.dispatchEvent(new Event('input')); return 0; })()");
    EXPECT_TRUE(pump_until([&, expected = expected] { return std::abs(alpha() - expected) <= 2; }, 5000))
        << percent << "%: " << alpha();
    EXPECT_EQ(js("main", "getComputedStyle(document.body).opacity"), R"("1")");
  }
}

TEST_F(DesktopPages, MiniPagePollsAndRedraws) {
  ASSERT_TRUE(wait_js("mini", "document.readyState === 'complete' && typeof invoke === 'function'"));
  // A game in front whose picture stays current for the whole test.
  state->game_window->lock()->presence = GameWindowView::Presence::Focused;
  state->picture_clock->seen(SteadyClock::now() + std::chrono::hours(1));
  // The module has run once its first poll has drawn the back end's reading.
  state->game_state->write()->player_health_pct = 73;
  EXPECT_TRUE(wait_js("mini", "document.getElementById('hp-value').textContent === '73%'"))
      << js("mini", "document.getElementById('hp-value').textContent");
  state->game_state->write()->player_health_pct = 41;
  state->game_state->write()->focus = 58;
  EXPECT_TRUE(wait_js("mini", "document.getElementById('hp-value').textContent === '41%' && "
                              "document.getElementById('resource-value').textContent === '58%'"));

  // Key pressing switched on from the main window: the mini button follows.
  EXPECT_EQ(await_js("main", "invoke('set_input_enabled', {enabled: true})"), R"({"ok":null})");
  EXPECT_TRUE(wait_js("mini", "document.querySelector('#btn-start-stop img').getAttribute('src') === 'icons/pause.svg'",
                      5000));
  snapshot("mini", "desktop-mini");

  // And its own click reaches the back end.
  js("mini", "document.getElementById('btn-start-stop').click(); 0");
  EXPECT_TRUE(pump_until([&] { return !state->input_enabled->load(); }, 5000));
  ASSERT_EQ(state->hero_settings->read()->mode, "Chill");
  js("mini", "document.getElementById('btn-aoe').click(); 0");
  EXPECT_TRUE(pump_until([&] { return state->hero_settings->read()->mode == "Spend"; }, 5000));
}

}  // namespace
}  // namespace quillon
