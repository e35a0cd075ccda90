// quillon-demo: Quillon playing the game stand-in, told as it happens.
//
//   quillon-demo [--seconds N] [--keep-rules DATA_DIR]
//   quillon-demo --game-window-open
//
// Without a display it starts a private Xvfb. It plays only its own stand-in:
// game-sim with the demo scenario. quillon-headless then gets the stand-in's calibration
// and the demo rules in a throw-away data folder, key pressing goes on, and
// for N seconds (20) every key the game receives is printed with the rule
// that chose it. Halfway through the rules switch from Chill to Spend.
// --keep-rules stores the configuration that drove it in DATA_DIR's rule
// store, as "demo", the hero's latest, so the desktop app opens on it.
//
// --game-window-open exits 0 when a game window is open, 1 when none is,
// 2 without a display.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "capture/screenshot.h"
#include "common/files.h"
#include "store/rule_store.h"
#include "e2e/harness.h"
#include "platform/x11/x11_screen.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using namespace e2e;

constexpr int kUsage = 2;
constexpr const char* kKeptConfigName = "demo";

// Ctrl-C ends the demo early but still through its clean-up: the children
// are stopped and the throw-away folder goes.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int) { g_stop = 1; }

bool game_window_open() {
  quillon::X11ScreenAccess access;
  auto connected = access.connect();
  if (!connected) return false;
  for (const char* title : quillon::kGameWindowTitles) {
    if ((*connected)->find_window(title)) return true;
  }
  return false;
}

// Reads the lines appended to a file since the last call.
class Follower {
 public:
  explicit Follower(std::string path) : path_(std::move(path)) {}
  std::vector<std::string> next() {
    std::vector<std::string> out;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0, nl;
    while ((nl = chunk.find('\n', start)) != std::string::npos) {
      out.push_back(chunk.substr(start, nl - start));
      start = nl + 1;
    }
    offset_ += start;  // a half-written last line waits for the next call
    return out;
  }

 private:
  std::string path_;
  std::size_t offset_ = 0;
};

std::string describe_rule(const json& rule) {
  std::string s = rule.value("ability_id", "?");
  std::vector<std::string> checks{"ready"};
  // The old single resource check counts only when the rule has no check list.
  if (rule.value("active_conditions", json::array()).empty() && rule.value("condition", "Ignore") != "Ignore") {
    checks.push_back("resource " + rule.value("condition", "") + " " + std::to_string(rule.value("fury_threshold", 0)));
  }
  for (const auto& c : rule.value("active_conditions", json::array())) {
    const std::string ct = c.value("ct", "");
    checks.push_back(ct + " " + c.value("op", "") + " " +
                     (ct == "Buff" ? "#" + std::to_string(c.value("extra_id", 0)) : std::to_string(c.value("val", 0))));
  }
  s += " (" + checks[0];
  for (std::size_t i = 1; i < checks.size(); ++i) s += ", " + checks[i];
  return s + ")";
}

// "rule 3 of Chill, leap_smash (ready)" for the first rule of `mode` bound to `key`.
std::string why(const json& rules, const std::string& mode, const std::string& key) {
  const std::string set = mode == "Spend" ? "rules_spend" : "rules_chill";
  int i = 0;
  for (const auto& rule : rules[set]) {
    ++i;
    if (rule.value("hotkey", "") == key) return "rule " + std::to_string(i) + " of " + mode + ", " + describe_rule(rule);
  }
  return "not in the " + mode + " rules";
}

std::string pad(std::string s, std::size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

// The mode named in a "[ROT] ... m=Spend -> 2" line.
std::string mode_of(const std::string& rot, const std::string& fallback) {
  const auto at = rot.find(" m=");
  if (at == std::string::npos) return fallback;
  const auto end = rot.find(' ', at + 3);
  return rot.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

std::string game_event(const json& j) {
  const std::string ev = j.value("event", "");
  if (ev == "player_hp") return "player health " + std::to_string(j.value("value", 0)) + "%";
  if (ev == "party_hp") {
    return "party member " + std::to_string(j.value("member", 0) + 1) + " health " + std::to_string(j.value("value", 0)) +
           "%";
  }
  if (ev == "proc_on") return "proc " + j.value("proc", "") + " lit";
  if (ev == "enemy_died") return "enemy died";
  if (ev == "enemy_respawn") return "enemy respawned";
  return "";
}

// The configuration the demo's back end saved, into the rule store of
// `data_dir` under "demo", beside whatever else is saved there.
bool keep_rules(const std::string& demo_data_dir, const std::string& hero, const std::string& data_dir) {
  auto saved = quillon::latest_rule_config(demo_data_dir, hero);
  if (!saved) return false;
  saved->name = kKeptConfigName;
  saved->saved_at = quillon::utc_timestamp_now();
  return quillon::store_rule_config(data_dir, *saved);
}

int run_demo(int seconds, const std::string& keep_rules_dir) {
  const std::string self_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  const std::string sim_bin = self_dir + "/game-sim";
  const std::string headless_bin = self_dir + "/quillon-headless";
  const std::string sim_dir = GAME_SIM_DIR;

  std::unique_ptr<quillon::testing::Xvfb> xvfb;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    xvfb = std::make_unique<quillon::testing::Xvfb>("1600x900x24");
    if (!xvfb->ok()) {
      std::fprintf(stderr, "demo: no display, and Xvfb could not be started\n");
      return 1;
    }
    std::printf("demo: no display; started a private X server (Xvfb) on %s\n", xvfb->display().c_str());
  }

  quillon::testing::TempDir dir;
  if (game_window_open()) {
    std::fprintf(stderr, "demo: a game window is already open; the demo plays only its own stand-in\n");
    return 1;
  }
  const std::string log_path = dir.file("sim.log");
  Child sim({sim_bin, "--scenario", sim_dir + "/scenarios/demo.json", "--log", log_path, "--redraw-ms", "16"},
            dir.file("sim.stderr"));
  if (!wait_for_game(log_path)) {
    std::fprintf(stderr, "demo: game-sim did not start: %s\n", read_file(dir.file("sim.stderr")).c_str());
    return 1;
  }
  std::printf("demo: no game window titled \"Fellowship\"; started game-sim with %s as the game\n",
              (sim_dir + "/scenarios/demo.json").c_str());

  // A throw-away data folder: the user's own settings stay untouched.
  dir.write("appdata/quillon/calibration.json", read_file(sim_dir + "/calibration.json"));
  dir.write("appdata/quillon/ui_settings.json",
            R"({"hotkey_hide_menu":0,"pause_key_1":0,"pause_key_2":0,"pause_key_3":0,"pause_key_4":0})");
  const std::string quillon_log = dir.file("quillon.stderr");
  Child quillon({headless_bin}, quillon_log, {{"APPDATA", dir.file("appdata")}});
  auto bridge = wait_for_bridge(quillon_log);
  if (!bridge) {
    std::fprintf(stderr, "demo: quillon-headless did not start:\n%s\n", read_file(quillon_log).c_str());
    return 1;
  }
  const json rules = json::parse(read_file(sim_dir + "/rules/demo.json"));
  std::string mode = "Chill";
  if (std::string failure = load_rules(*bridge, rules, mode); !failure.empty()) {
    std::fprintf(stderr, "demo: the rules were refused: %s\n", failure.c_str());
    return 1;
  }
  if (!status_ok(bridge->invoke("set_input_enabled", {{"enabled", true}}))) {
    std::fprintf(stderr, "demo: could not switch key pressing on\n");
    return 1;
  }
  std::printf("demo: quillon-headless plays it for %d s with the rules of %s\n", seconds,
              (sim_dir + "/rules/demo.json").c_str());
  std::printf("demo: each line is a key the game received, and the rule Quillon chose it by "
              "(the first of the mode's rules whose checks pass)\n");
  std::fflush(stdout);

  Follower game(log_path), program(quillon_log);
  // The latest pass that chose each key, to show with the key.
  std::map<std::string, std::string> chose;
  std::map<std::string, std::int64_t> last_tap;
  int used = 0, wasted = 0, repeats = 0;
  const std::int64_t origin = now_ms();
  bool switched = false;
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  while (now_ms() - origin < seconds * 1000LL && g_stop == 0) {
    if (!switched && now_ms() - origin >= seconds * 500LL) {
      switched = true;
      mode = "Spend";
      if (load_rules(*bridge, rules, mode).empty()) std::printf("%6.2f s  -- rules switched to Spend --\n",
                                                                static_cast<double>(now_ms() - origin) / 1000.0);
    }
    for (const auto& line : program.next()) {
      const auto arrow = line.find(" \xE2\x86\x92 ");
      if (line.rfind("[ROT]", 0) == 0 && arrow != std::string::npos) chose[line.substr(arrow + 5)] = line;
    }
    for (const auto& line : game.next()) {
      json j = json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;
      const double t = static_cast<double>(j.value("t_ms", std::int64_t{0}) - origin) / 1000.0;
      if (t < 0) continue;
      if (j.value("event", "") != "key") {
        if (std::string e = game_event(j); !e.empty()) std::printf("%6.2f s  game: %s\n", t, e.c_str());
        continue;
      }
      const std::string key = j.value("key", "");
      const std::string result = j.value("result", "");
      const std::int64_t at = j.value("t_ms", std::int64_t{0});
      // Quillon sometimes taps a key twice to make sure it lands; the game
      // ignores the second tap.
      if (auto prev = last_tap.find(key); prev != last_tap.end() && at - prev->second <= kDoubleTapWindowMs && result != "used") {
        ++repeats;
        continue;
      }
      last_tap[key] = at;
      ++(result == "used" ? used : wasted);
      const std::string& rot = chose[key];
      std::printf("%6.2f s  key %-4s %s %s  <- %s\n", t, key.c_str(), pad(j.value("ability", "?"), 16).c_str(),
                  pad(result, 11).c_str(), why(rules, mode_of(rot, mode), key).c_str());
      if (!rot.empty()) std::printf("          %s\n", rot.c_str());
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(50ms);
  }

  if (!keep_rules_dir.empty()) {
    if (!keep_rules(dir.file("appdata/quillon"), rules.value("hero", ""), keep_rules_dir)) {
      std::fprintf(stderr, "demo: could not keep the rules in %s\n", keep_rules_dir.c_str());
      return 1;
    }
    std::printf("demo: these rules are kept as \"%s\" in %s\n", kKeptConfigName,
                quillon::rule_store_path(keep_rules_dir, rules.value("hero", "")).c_str());
  }
  if (g_stop != 0) {
    std::printf("demo: stopped\n");
    return 130;
  }
  std::printf("demo: in %d s the game received %d presses: %d took effect, %d found the game busy or the ability "
              "not ready (and %d repeated taps)\n",
              seconds, used + wasted, used, wasted, repeats);
  if (used == 0) {
    std::fprintf(stderr, "demo: no key took effect; quillon-headless said:\n%s\n", read_file(quillon_log).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  std::string keep_rules_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--game-window-open" && argc == 2) {
      const char* display = std::getenv("DISPLAY");
      if (display == nullptr || *display == '\0') return 2;
      return game_window_open() ? 0 : 1;
    }
    if (a == "--seconds" && i + 1 < argc) {
      const std::string v = argv[++i];
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || n < 1 || n > 3600) {
        std::fprintf(stderr, "demo: --seconds wants a whole number from 1 to 3600\n");
        return kUsage;
      }
      seconds = static_cast<int>(n);
      continue;
    }
    if (a == "--keep-rules" && i + 1 < argc && argv[i + 1][0] != '\0') {
      keep_rules_dir = argv[++i];
      continue;
    }
    std::fprintf(stderr,
                 "usage: quillon-demo [--seconds N] [--keep-rules DATA_DIR]\n       quillon-demo --game-window-open\n");
    return kUsage;
  }
  return run_demo(seconds, keep_rules_dir);
}
