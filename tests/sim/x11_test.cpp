// The real game-sim under a private Xvfb, looked at and typed into the way
// Quillon will: by window title, XGetImage and XTest.
// gtest goes first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "sim_support.h"
#include "state/calibration.h"
#include "support/eventually.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using quillon::testing::eventually;
using quillon::Json;

// One game-sim process; stopped with SIGTERM when the test ends.
class SimProcess {
 public:
  // The parent returns right after the fork, before the program has done anything, so a caller has
  // to wait for a window, a log line or the exit. If fork fails, pid_ is -1 and the destructor
  // sends no signal.
  SimProcess(const std::vector<std::string>& args, const std::string& stderr_path) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // When the file cannot be opened the child simply keeps the standard error it inherited.
      if (fd >= 0) dup2(fd, 2);
      // Standard output is thrown away; the tests look at the log file and at standard error.
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 1);
      std::vector<char*> argv;
      std::string bin = GAME_SIM_BIN;
      argv.push_back(bin.data());
      // execv wants writable char pointers, so the arguments are copied and argv points into the
      // copies. The copy is complete before the first pointer is taken, and it lives until the
      // call.
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      // Reached only when execv failed. _exit skips the exit handlers and buffered output that the
      // child inherited from the test program; 127 is what shells report for a command they cannot
      // find.
      _exit(127);
    }
  }
  ~SimProcess() {
    // A child that was already reaped must not be signalled, as its pid may belong to another
    // process by then.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      wait_exit(5000ms);
    }
  }
  pid_t pid() const { return pid_; }
  // Exit status, or nothing when it did not exit in time.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!exited_) {
      int status = 0;
      // WNOHANG makes this return 0 while the child is running. The deadline is looked at
      // afterwards, so even a limit of zero polls once.
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        // Death by a signal is folded in as 128 plus its number, as shells do: a child killed by
        // SIGTERM (15) gives 143, which cannot be mistaken for a normal exit with 0.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    // After the exit has been seen, later calls skip the loop and return the stored code, so the
    // child is waited for successfully just once.
    return code_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

// Gives an empty string when the property is absent, has another type or belongs to a window that
// has vanished, so callers can compare the result without checking first.
std::string text_property(Display* dpy, Window w, Atom prop, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length is counted in units of 32 bits, so 256 reads at most 1024 bytes and longer text
  // would be cut off.
  if (XGetWindowProperty(dpy, w, prop, 0, 256, False, type, &actual, &format, &n, &after, &data) == Success && data) {
    if (actual == type && format == 8) out.assign(reinterpret_cast<char*>(data), n);
    // Freed outside the inner test, because Xlib can hand back a buffer even when the type or
    // format does not match.
    XFree(data);
  }
  return out;
}

// Top-level windows whose title is exactly "Fellowship".
std::vector<Window> game_windows(Display* dpy) {
  Window root_ret = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  // The query lists only direct children of the root. A window manager that puts windows inside
  // frames of its own would hide the game from this search.
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) return out;
  Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  for (unsigned i = 0; i < n; ++i) {
    // One of the two titles is enough to be found here; that both are set is checked separately by
    // the first test.
    if (text_property(dpy, children[i], net_name, utf8) == "Fellowship" ||
        text_property(dpy, children[i], XA_WM_NAME, XA_STRING) == "Fellowship") {
      out.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return out;
}

// Owns one snapshot of a window's contents. XGetImage gives null on an X error, for instance when
// the window is gone or the area reaches outside it, so ok() has to be asked before pixels().
class Image {
 public:
  Image(Display* dpy, Window w, int width, int height)
      : img_(XGetImage(dpy, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap)) {
  }
  ~Image() {
    if (img_) XDestroyImage(img_);
  }
  bool ok() const { return img_ != nullptr; }
  simtest::Pixels pixels() const {
    simtest::Pixels p;
    p.width = img_->width;
    p.height = img_->height;
    XImage* img = img_;
    // The lambda holds the raw XImage pointer and does not own it, so the Pixels must not be used
    // after this Image is destroyed.
    p.at = [img](int x, int y) {
      unsigned long v = XGetPixel(img, x, y);
      // Expects red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x336699 is read as 51,
      // 102, 153.
      return simtest::Rgb{static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff),
                          static_cast<int>(v & 0xff)};
    };
    return p;
  }

 private:
  XImage* img_;
};

// Reads the log from the start on every call, while the game may still be writing it. A line that
// does not parse, such as one only half written, is dropped and turns up in a later call. A file
// that does not exist yet gives an empty list.
std::vector<Json> log_lines(const std::string& path) {
  std::vector<Json> out;
  std::istringstream in(simtest::read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    auto j = quillon::parse_json(line);
    if (j) out.push_back(*j);
  }
  return out;
}

// Returns a copy of the earliest match, so the result stays valid after the list is gone; callers
// pass the temporary that log() returns.
std::optional<Json> find_line(const std::vector<Json>& lines, const std::function<bool(const Json&)>& match) {
  for (const auto& j : lines) {
    if (match(j)) return j;
  }
  return std::nullopt;
}

// Windows come and go under the test's feet; a query on a vanished one is not a failure.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Gives each test its own display server, folder and X connection. A test calls start, then
// wait_window, and after that looks at the picture through slot or at the log through wait_line.
class X11Sim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    // The handler Xlib installs by default ends the whole program on the first error, and polling
    // a window that is just closing does cause errors. The setting holds for the whole process.
    XSetErrorHandler(ignore_x_errors);
    dpy_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(dpy_, nullptr);
    auto c = quillon::parse_calibration(simtest::read_file(simtest::sim_dir() + "/calibration.json"));
    ASSERT_TRUE(c);
    cal_ = *c;
  }
  void TearDown() override {
    // The game is stopped while its display server is still running. dpy_ is null when SetUp gave
    // up before opening it, as gtest calls TearDown even then.
    sim_.reset();
    if (dpy_) XCloseDisplay(dpy_);
  }

  // The extra options come after the fixed ones. On a second call the new process is started
  // before the assignment destroys the old one, so a test that runs several games ends the earlier
  // one first.
  void start(const std::string& scenario_json, std::vector<std::string> extra = {}) {
    dir_.write("scenario.json", scenario_json);
    std::vector<std::string> args = {"--scenario", dir_.file("scenario.json"), "--log", dir_.file("log.jsonl")};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<SimProcess>(args, dir_.file("stderr.txt"));
  }

  // The game window once it is mapped and holds the keyboard focus.
  Window wait_window() {
    // Stays 0, which is not a valid window id, when the time runs out.
    Window found = 0;
    eventually([&] {
      auto ws = game_windows(dpy_);
      // With two windows it is unclear which one will stay, so the poll goes on until there is
      // exactly one.
      if (ws.size() != 1) return false;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy_, ws[0], &a) || a.map_state != IsViewable) return false;
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(dpy_, &focus, &revert);
      // Keys sent through XTest go to the window that has the focus, so a tap sent before this
      // point could be lost.
      if (focus != ws[0]) return false;
      found = ws[0];
      return true;
    });
    return found;
  }

  simtest::SlotProbe slot(Window w, int i) {
    // The size is fixed at the default of 1600 by 900; on a smaller window the snapshot fails and
    // the caller gets an empty SlotProbe.
    Image img(dpy_, w, 1600, 900);
    if (!img.ok()) return {};
    return simtest::probe_slot(img.pixels(), static_cast<int>(cal_.slot_centers[i].x),
                               static_cast<int>(cal_.slot_centers[i].y));
  }

  void tap(KeySym key, bool shift = false) {
    // The letters q and Q share one key code, so the case is decided by holding Shift around the
    // key: s-Q is sent as Shift down, q down, q up, Shift up.
    KeyCode shift_code = XKeysymToKeycode(dpy_, XK_Shift_L);
    KeyCode code = XKeysymToKeycode(dpy_, key);
    if (shift) XTestFakeKeyEvent(dpy_, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    // Sends the press now. Without the flush the press could wait in the client's buffer and leave
    // together with the release, and the key would not be held for 30 ms.
    XFlush(dpy_);
    std::this_thread::sleep_for(30ms);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy_, shift_code, False, CurrentTime);
    XFlush(dpy_);
  }

  std::vector<Json> log() { return log_lines(dir_.file("log.jsonl")); }

  // Searches from the top of the log each time, so a line written before the call counts as well.
  // To find a later event the match has to name something the earlier lines do not have, such as
  // another result.
  std::optional<Json> wait_line(const std::function<bool(const Json&)>& match,
                                std::chrono::milliseconds limit = 8000ms) {
    std::optional<Json> hit;
    eventually([&] { return (hit = find_line(log(), match)).has_value(); }, limit);
    return hit;
  }

  // Members are destroyed in reverse order: the game goes first, then the folder with its log, and
  // the display server last.
  quillon::testing::Xvfb xvfb_;
  quillon::testing::TempDir dir_;
  Display* dpy_ = nullptr;
  quillon::PixelConfig cal_;
  std::unique_ptr<SimProcess> sim_;
};

// The expected readings come from these numbers: 146 of 200 is 73 percent enemy health, and the
// timed damage of 25 takes the player from 37 to 12.
const char* kTwoSlots = R"({
  "player": {"hp": 37, "resource": 64},
  "enemy": {"max_hp": 200, "hp": 146},
  "party": [100, 0, 58],
  "slots": [
    {"slot": 0, "ability": "strike", "key": "4", "cooldown_ms": 1500, "gain": 10, "damage": 20},
    {"slot": 9, "ability": "bash", "key": "s-Q", "cooldown_ms": 60000}
  ],
  "events": [{"at_ms": 1500, "type": "damage", "amount": 25}]
})";

// The same screen with nothing timed: what a slow start-up sees first is what stays.
const char* kTwoSlotsStill = R"({
  "player": {"hp": 37, "resource": 64},
  "enemy": {"max_hp": 200, "hp": 146},
  "party": [100, 0, 58],
  "slots": [
    {"slot": 0, "ability": "strike", "key": "4", "cooldown_ms": 1500, "gain": 10, "damage": 20},
    {"slot": 9, "ability": "bash", "key": "s-Q", "cooldown_ms": 60000}
  ]
})";

TEST_F(X11Sim, WindowIsTitledFellowshipWithTheDefaultSize) {
  start(kTwoSlots);
  Window w = wait_window();
  ASSERT_NE(w, 0u) << simtest::read_file(dir_.file("stderr.txt"));
  EXPECT_EQ(text_property(dpy_, w, XA_WM_NAME, XA_STRING), "Fellowship");
  EXPECT_EQ(text_property(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), XInternAtom(dpy_, "UTF8_STRING", False)),
            "Fellowship");
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(dpy_, w, &a));
  EXPECT_EQ(a.width, 1600);
  EXPECT_EQ(a.height, 900);
}

TEST_F(X11Sim, OtherWindowSizeFromTheCommandLine) {
  start(kTwoSlots, {"--width", "1280", "--height", "720"});
  Window w = wait_window();
  ASSERT_NE(w, 0u);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(dpy_, w, &a));
  EXPECT_EQ(a.width, 1280);
  EXPECT_EQ(a.height, 720);
}

TEST_F(X11Sim, SlotsAndBarsReadAsCalibrated) {
  start(kTwoSlotsStill);
  Window w = wait_window();
  ASSERT_NE(w, 0u);
  // The first picture may still be on its way; slot 9 is in the lowest row drawn.
  ASSERT_TRUE(eventually([&] { return slot(w, 0).ready() && slot(w, 9).ready(); }));
  Image img(dpy_, w, 1600, 900);
  ASSERT_TRUE(img.ok());
  auto px = img.pixels();
  for (int i = 0; i < 16; ++i) {
    auto p = simtest::probe_slot(px, static_cast<int>(cal_.slot_centers[i].x), static_cast<int>(cal_.slot_centers[i].y));
    // The fourteen slots that the scenario does not define have to read as not ready under the
    // calibrated thresholds.
    EXPECT_EQ(p.ready(cal_.sat_threshold, cal_.center_ratio), i == 0 || i == 9) << i;
  }
  auto r = cal_.hp_bar;
  EXPECT_EQ(simtest::bar_fill_percent(px, int(r.x), int(r.y), int(r.w), int(r.h)), 37);
  r = cal_.enemy_hp_bar;
  EXPECT_EQ(simtest::enemy_percent(px, int(r.x), int(r.y), int(r.w), int(r.h)), 73);
  r = cal_.resource_bar;
  EXPECT_EQ(simtest::resource_percent(px, int(r.x), int(r.y), int(r.w), int(r.h)), 64);
  r = cal_.party_frames;
  // Full health is expected to read as 99 through the party probe, while 0 and 58 come back
  // unchanged, so the comparison is with the reading and not with the scenario's value.
  EXPECT_EQ(simtest::party_percents(px, int(r.x), int(r.y), int(r.w), int(r.h)), (std::array<int, 3>{99, 0, 58}));
}

TEST_F(X11Sim, TimedDamageShowsOnTheHealthBar) {
  start(kTwoSlots);
  Window w = wait_window();
  ASSERT_NE(w, 0u);
  // The log line proves that the event fired. The picture may follow a little later, so the bar is
  // then polled with a new snapshot each time.
  ASSERT_TRUE(wait_line([](const Json& j) { return j["event"] == "player_hp"; }));
  EXPECT_TRUE(eventually([&] {
    Image again(dpy_, w, 1600, 900);
    auto hp = cal_.hp_bar;
    return again.ok() && simtest::bar_fill_percent(again.pixels(), int(hp.x), int(hp.y), int(hp.w), int(hp.h)) == 12;
  }));
}

TEST_F(X11Sim, KeyPutsItsSlotOnCooldownUntilItComesBack) {
  start(kTwoSlots);
  Window w = wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(eventually([&] { return slot(w, 0).ready(); }));

  tap(XK_4);
  auto used = wait_line([](const Json& j) { return j["event"] == "key" && j["key"] == "4"; });
  ASSERT_TRUE(used);
  EXPECT_EQ((*used)["result"], "used");
  EXPECT_EQ((*used)["slot"], 0);
  // The slot is dark only while its 1500 ms cooldown runs, so a longer limit would not help to
  // catch it.
  EXPECT_TRUE(eventually([&] { return !slot(w, 0).ready(); }, 1000ms)) << "slot 0 still colourful";
  // Using slot 0 must leave slot 9 alone; a cooldown shared between slots would show up here.
  EXPECT_TRUE(slot(w, 9).ready());

  // A second press during the cooldown is logged and does nothing.
  tap(XK_4);
  auto again = wait_line([](const Json& j) { return j["event"] == "key" && j["result"] == "on_cooldown"; });
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["slot"], 0);

  auto back = wait_line([](const Json& j) { return j["event"] == "slot" && j["state"] == "ready"; });
  ASSERT_TRUE(back);
  auto went = find_line(log(), [](const Json& j) { return j["event"] == "slot" && j["state"] == "cooldown"; });
  ASSERT_TRUE(went);
  EXPECT_EQ((*back)["slot"], 0);
  // Measured between two stamps from the log, so the test's own polling delay does not enter.
  // There is no upper bound, because a slow machine may bring the slot back late but never early.
  EXPECT_GE((*back)["t_ms"].get<std::int64_t>() - (*went)["t_ms"].get<std::int64_t>(), 1500);
  // Both lines can carry the same millisecond, so equality is allowed.
  EXPECT_GE((*went)["t_ms"].get<std::int64_t>(), (*used)["t_ms"].get<std::int64_t>());
  EXPECT_TRUE(eventually([&] { return slot(w, 0).ready(); }, 2000ms));

  // The time stamps are CLOCK_MONOTONIC milliseconds.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::int64_t now = static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  // The two bounds together catch a wrong clock or unit: wall-clock milliseconds would lie far
  // above now, and plain seconds far below the lower bound.
  EXPECT_LE((*back)["t_ms"].get<std::int64_t>(), now);
  EXPECT_GT((*back)["t_ms"].get<std::int64_t>(), now - 20000);
}

TEST_F(X11Sim, ShiftedAndUnboundKeys) {
  start(kTwoSlots);
  Window w = wait_window();
  ASSERT_NE(w, 0u);
  tap(XK_q, true);
  auto shifted = wait_line([](const Json& j) { return j["event"] == "key" && j["key"] == "s-Q"; });
  ASSERT_TRUE(shifted);
  EXPECT_EQ((*shifted)["result"], "used");
  EXPECT_EQ((*shifted)["slot"], 9);
  EXPECT_TRUE(eventually([&] { return !slot(w, 9).ready(); }, 1000ms));

  // The same key without Shift is a different binding. No slot has it, and the press must still be
  // logged, as Q with the result unbound.
  tap(XK_q);
  auto plain = wait_line([](const Json& j) { return j["event"] == "key" && j["key"] == "Q"; });
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["result"], "unbound");
  // Shift alone is no key of its own.
  EXPECT_FALSE(find_line(log(), [](const Json& j) { return j["event"] == "key" && j["key"] == "Shift_L"; }));
}

TEST_F(X11Sim, WindowClosesAndOpensAgain) {
  start(R"({"slots": [{"slot": 0, "ability": "a", "key": "1"}],
            "events": [{"at_ms": 500, "type": "window_close", "reopen_after_ms": 1000}]})");
  ASSERT_NE(wait_window(), 0u);
  ASSERT_TRUE(wait_line([](const Json& j) { return j["event"] == "window_closed"; }));
  // The window is away for 1000 ms, and the poll has to look during that gap to see an empty list.
  EXPECT_TRUE(eventually([&] { return game_windows(dpy_).empty(); }, 2000ms));
  ASSERT_TRUE(wait_line([](const Json& j) { return j["event"] == "window_opened"; }));
  // Asks for the window again instead of keeping the first id, since the one that opens now may
  // have another.
  Window w = wait_window();
  // What follows the assertion is evaluated only when it fails, so these extra queries do not run
  // in a passing test.
  ASSERT_NE(w, 0u) << game_windows(dpy_).size() << " windows\n" << [&] {
    auto ws = game_windows(dpy_);
    XWindowAttributes a{};
    if (!ws.empty()) XGetWindowAttributes(dpy_, ws[0], &a);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    return "map " + std::to_string(a.map_state) + " focus " + std::to_string(focus) + " win " +
           std::to_string(ws.empty() ? 0 : ws[0]) + "\n";
  }()
                   << simtest::read_file(dir_.file("log.jsonl")) << simtest::read_file(dir_.file("stderr.txt"));
  EXPECT_TRUE(eventually([&] { return slot(w, 0).ready(); }));
  tap(XK_1);
  EXPECT_TRUE(wait_line([](const Json& j) { return j["event"] == "key" && j["result"] == "used"; }));
}

TEST_F(X11Sim, StopsOnSigtermAndAtTheEndOfItsDuration) {
  start(kTwoSlots);
  ASSERT_NE(wait_window(), 0u);
  kill(sim_->pid(), SIGTERM);
  // wait_exit returns an optional, so running out of time fails this comparison just as a wrong
  // status does.
  EXPECT_EQ(sim_->wait_exit(5000ms), 0);
  auto lines = log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["event"], "exit");
  EXPECT_EQ(lines.back()["reason"], "signal");

  // With 700 ms to live the game may be gone before a poll could find its window, so this run is
  // judged by its exit status and log alone.
  start(kTwoSlots, {"--duration-ms", "700"});
  EXPECT_EQ(sim_->wait_exit(8000ms), 0);
  lines = log();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front()["event"], "start");
  EXPECT_EQ(lines.back()["reason"], "duration");
  EXPECT_GE(lines.back()["t_ms"].get<std::int64_t>() - lines.front()["t_ms"].get<std::int64_t>(), 700);
}

// The capture side wakes on screen damage: nothing may be redrawn while
// nothing changes, and a change must show up as damage.
TEST_F(X11Sim, StaticScreenIsNotRedrawn) {
  // The server assigns the extension's event numbers at run time; damage_event receives the first
  // of them, and a notification is that number plus XDamageNotify.
  int damage_event = 0, damage_error = 0;
  ASSERT_TRUE(XDamageQueryExtension(dpy_, &damage_event, &damage_error));
  start(R"({"slots": [{"slot": 0, "ability": "a", "key": "1", "cooldown_ms": 300}]})");
  Window w = wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(eventually([&] { return slot(w, 0).ready(); }));
  // At the raw level each drawing operation is reported by itself, and the reports keep coming
  // without the damage having to be cleared.
  Damage damage = XDamageCreate(dpy_, w, XDamageReportRawRectangles);
  // Always runs for the full period, because a count of zero means something only after the whole
  // wait. XSync makes sure that events the server has already sent are in the queue before it is
  // emptied.
  auto count_damage = [&](std::chrono::milliseconds over) {
    int n = 0;
    auto until = std::chrono::steady_clock::now() + over;
    while (std::chrono::steady_clock::now() < until) {
      XSync(dpy_, False);
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == damage_event + XDamageNotify) ++n;
      }
      std::this_thread::sleep_for(20ms);
    }
    return n;
  };
  count_damage(300ms);  // whatever was still on its way from the first frame
  EXPECT_EQ(count_damage(1500ms), 0);
  tap(XK_1);
  EXPECT_GT(count_damage(1000ms), 0);  // on cooldown and back: two redraws of slot 0
  // The 300 ms cooldown ended during the count before, so the screen has to be still again.
  EXPECT_EQ(count_damage(1000ms), 0);
  XDamageDestroy(dpy_, damage);
}

TEST_F(X11Sim, RedrawOptionKeepsFramesComing) {
  int damage_event = 0, damage_error = 0;
  ASSERT_TRUE(XDamageQueryExtension(dpy_, &damage_event, &damage_error));
  start(R"({"slots": [{"slot": 0, "ability": "a", "key": "1"}]})", {"--redraw-ms", "50"});
  Window w = wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(eventually([&] { return slot(w, 0).ready(); }));
  // One large picture reaches the server in several strips, so count the
  // polls that saw any damage rather than the damage events themselves.
  Damage damage = XDamageCreate(dpy_, w, XDamageReportNonEmpty);
  int beats = 0;
  auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    XSync(dpy_, False);
    bool seen = false;
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      seen = seen || ev.type == damage_event + XDamageNotify;
    }
    if (seen) {
      ++beats;
      // At the NonEmpty level the server reports only the step from no damage to some damage.
      // Unless the damage is cleared here, no second notification would come.
      XDamageSubtract(dpy_, damage, None, None);
    }
    std::this_thread::sleep_for(100ms);
  }
  XDamageDestroy(dpy_, damage);
  // Polling about every 100 ms for 1500 ms gives some 15 chances, and a redraw every 50 ms could
  // fill each of them; three leaves room for a slow machine.
  EXPECT_GE(beats, 3);
  EXPECT_TRUE(slot(w, 0).ready());
}

// A redrawn frame reaches the window in one copy, as a game presents it, or
// (asked for) straight in strips: what capture sees per frame differs a lot.
TEST_F(X11Sim, PresentedFramesArriveWholeOrInPieces) {
  int damage_event = 0, damage_error = 0;
  ASSERT_TRUE(XDamageQueryExtension(dpy_, &damage_event, &damage_error));
  for (const char* present : {"whole", "pieces"}) {
    SCOPED_TRACE(present);
    start(R"({"slots": [{"slot": 0, "ability": "a", "key": "1"}]})", {"--redraw-ms", "100", "--present", present});
    Window w = wait_window();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(eventually([&] { return slot(w, 0).ready(); }));
    // The number of rectangles is what differs here, so they are counted raw and not merged into
    // one report.
    Damage damage = XDamageCreate(dpy_, w, XDamageReportRawRectangles);
    int rects = 0;
    const auto until = std::chrono::steady_clock::now() + 1000ms;
    while (std::chrono::steady_clock::now() < until) {
      XSync(dpy_, False);
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        rects += ev.type == damage_event + XDamageNotify ? 1 : 0;
      }
      std::this_thread::sleep_for(20ms);
    }
    XDamageDestroy(dpy_, damage);
    // Ends this round's game before the next is started, so the two do not share the screen.
    sim_.reset();
    // About ten frames in the second.
    if (std::string(present) == "whole") {
      // With one rectangle for each frame, ten frames stay below 14, while two for each would
      // already give 20.
      EXPECT_GE(rects, 3);
      EXPECT_LE(rects, 14);
    } else {
      // Spread over ten frames, 40 rectangles mean at least four strips for each.
      EXPECT_GE(rects, 40);
    }
  }
}

TEST_F(X11Sim, BadInputGivesAClearErrorAndNonZeroExit) {
  struct Case {
    std::string scenario;  // empty: no scenario file at all
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"slots": [{"slot": 0, "ability": "a", "key": "q"}]})", {}, "bad scenario"},
      {R"({"slots": [)", {}, "not valid JSON"},
      {"", {}, "cannot read the file"},
      {kTwoSlots, {"--width", "wide"}, "--width needs a number"},
      {kTwoSlots, {"--speed", "2"}, "unknown option --speed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    quillon::testing::TempDir dir;
    if (!c.scenario.empty()) dir.write("s.json", c.scenario);
    std::vector<std::string> args = {"--scenario", dir.file("s.json"), "--log", dir.file("log.jsonl")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SimProcess p(args, dir.file("err.txt"));
    // Status 2 stands for bad input, from the scenario or from the command line; the run without a
    // display further down has to give 1.
    EXPECT_EQ(p.wait_exit(5000ms), 2);
    std::string err = dir.read("err.txt");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(game_windows(dpy_).empty());
  }
  // Without a display: a different status, so scripts can tell the two apart.
  std::string display = std::getenv("DISPLAY");
  // The child takes over the environment at the fork, so DISPLAY is changed only around the
  // constructor and can be put back at once without reaching the process already started.
  setenv("DISPLAY", ":999999", 1);
  quillon::testing::TempDir dir;
  dir.write("s.json", kTwoSlots);
  SimProcess p({"--scenario", dir.file("s.json"), "--log", dir.file("log.jsonl")}, dir.file("err.txt"));
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(p.wait_exit(5000ms), 1);
  EXPECT_NE(dir.read("err.txt").find("cannot open display"), std::string::npos);
}

}  // namespace
