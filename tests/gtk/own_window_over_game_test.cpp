// The real desktop app beside the game stand-in on a private X server: its
// mini window dragged over the action bar holds the running rotation, says why
// in the log and on the mini window, and the rotation goes on once it is moved away.
// gtest goes first: Xlib defines None and Bool as macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using quillon::testing::eventually;
using quillon::testing::TempDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& err,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

Window titled(Display* d, const std::string& title) {
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n) == 0) return 0;
  for (unsigned int i = 0; i < n && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

struct OwnWindowOverGame : ::testing::Test {
  testing::Xvfb xvfb{"1920x1080x24"};
  TempDir work;
  pid_t sim = -1, app = -1;
  Display* d = nullptr;

  void TearDown() override {
    end(app);
    end(sim);
    if (d != nullptr) XCloseDisplay(d);
  }
  std::string log() { return slurp(work.file("appdata/quillon/debug.log")); }
};

TEST_F(OwnWindowOverGame, TheMiniWindowOverTheActionBarHoldsTheRotationUntilMovedAway) {
  ASSERT_TRUE(xvfb.ok());
  d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const std::string sim_dir = GAME_SIM_DIR;
  sim = spawn({GAME_SIM_BIN, "--scenario", sim_dir + "/scenarios/e2e_priority.json", "--log", work.file("sim.log"),
               "--duration-ms", "120000"},
              work.file("sim.stderr"));
  ASSERT_TRUE(eventually([&] { return titled(d, "Fellowship") != 0; }, 15s)) << slurp(work.file("sim.stderr"));
  const Window game = titled(d, "Fellowship");

  // Mini window only, beside the game; F9 starts and stops the rotation.
  work.write("appdata/quillon/calibration.json", slurp(sim_dir + "/calibration.json"));
  work.write("appdata/quillon/ui_settings.json",
             R"({"hotkey_start_stop": 120, "window_mode": "mini", "mini_x": 1650, "mini_y": 100})");
  work.write("lsan.supp", "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n");
  app = spawn({QUILLON_APP_BINARY}, work.file("app.stderr"),
              {{"APPDATA", work.file("appdata")}, {"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"},
               {"LSAN_OPTIONS", "suppressions=" + work.file("lsan.supp")}});
  Window mini = 0;
  ASSERT_TRUE(eventually(
      [&] {
        mini = titled(d, "Quillon Mini");
        XWindowAttributes a{};
        return mini != 0 && XGetWindowAttributes(d, mini, &a) != 0 && a.map_state == IsViewable;
      },
      40s))
      << slurp(work.file("app.stderr"));

  // The game has the keyboard (given back each look: a window just shown may take it); F9 switches the rotation on.
  const auto focus_game = [&] {
    XSetInputFocus(d, game, RevertToParent, CurrentTime);
    XSync(d, False);
  };
  focus_game();
  const KeyCode f9 = XKeysymToKeycode(d, XK_F9);
  XTestFakeKeyEvent(d, f9, True, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(200ms);  // held long enough for the hotkey poll to see it
  XTestFakeKeyEvent(d, f9, False, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(eventually(
      [&] {
        focus_game();
        return log().find("[INPUT] sending:") != std::string::npos;
      },
      20s))
      << log();

  // Dragged over slot 0 (centre (562, 760) in the stand-in's window at the corner).
  XMoveWindow(d, mini, 500, 700);
  XRaiseWindow(d, mini);
  XSync(d, False);
  ASSERT_TRUE(eventually(
      [&] { return log().find("[ROT] held: Quillon's window covers the action bar") != std::string::npos; }, 10s))
      << log();
  std::this_thread::sleep_for(800ms);  // the mini page's next polls draw the hold line
  std::filesystem::create_directories(QUILLON_ARTIFACT_DIR);
  const std::string shot = std::string(QUILLON_ARTIFACT_DIR) + "/desktop-mini-over-action-bar.png";
  (void)std::system(("import -window root '" + shot + "' 2>/dev/null").c_str());

  const std::size_t sent_before = log().rfind("[INPUT] sending:");
  const std::size_t held_at = log().find("[ROT] held: Quillon's window covers the action bar");
  EXPECT_LT(sent_before, held_at) << "a key went out while the window covered the action bar\n" << log();

  XMoveWindow(d, mini, 1650, 100);
  XSync(d, False);
  EXPECT_TRUE(eventually(
      [&] {
        const std::string l = log();
        const std::size_t resumed = l.find("[ROT] resumed", held_at);
        return resumed != std::string::npos && l.find("[INPUT] sending:", resumed) != std::string::npos;
      },
      15s))
      << log();
}

}  // namespace
}  // namespace quillon
