// What playing costs the machine: CPU of quillon-headless, of the stand-in and
// of the X server while the stand-in presents 60 frames a second and the
// rotation runs with 8 tracked buffs, for a 1920 x 1080 and a 2560 x 1440 game
// window, each on its own private Xvfb; then the 1920 x 1080 window once more
// with each frame sent to the window in pieces rather than presented in one
// copy; then quillon-headless on a still screen. The X server's share caused by capture is its CPU with Quillon
// running less its CPU with the stand-in alone. Prints figures, asserts nothing.
//   bench_capture_cpu [seconds per window size, default 20]
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "e2e/harness.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using namespace e2e;

// User plus system CPU time from a /proc stat file, in seconds.
double stat_cpu_seconds(const std::string& path) {
  std::string stat = read_file(path);
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_seconds(pid_t pid) { return stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat"); }

// CPU seconds of each of a process's threads, summed by thread name (the
// workers name themselves; the unnamed ones share the program's name).
std::map<std::string, double> thread_cpu_seconds(pid_t pid) {
  std::map<std::string, double> out;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(task.c_str());
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string name = read_file(task + "/" + e->d_name + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    out[name] += stat_cpu_seconds(task + "/" + e->d_name + "/stat");
  }
  closedir(dir);
  return out;
}

// "name 1.23 %, ..." for the threads' use between two thread_cpu_seconds, largest first.
std::string thread_shares(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                          double wall) {
  std::vector<std::pair<double, std::string>> shares;
  for (const auto& [name, cpu] : after) {
    auto b = before.find(name);
    shares.emplace_back((cpu - (b != before.end() ? b->second : 0.0)) * 100.0 / wall, name);
  }
  std::sort(shares.rbegin(), shares.rend());
  std::string out;
  char buf[96];
  for (const auto& [pct, name] : shares) {
    std::snprintf(buf, sizeof buf, "%s%s %.2f %%", out.empty() ? "" : ", ", name.c_str(), pct);
    out += buf;
  }
  return out;
}

// Peak resident memory of a process, in MiB.
double peak_rss_mib(pid_t pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// Per cent of one core each process used over `seconds` of wall time; the
// first process's threads' shares go to `threads`.
std::vector<double> cpu_percent(const std::vector<pid_t>& pids, double seconds, std::string& threads) {
  std::vector<double> before;
  for (pid_t p : pids) before.push_back(cpu_seconds(p));
  const auto threads_before = thread_cpu_seconds(pids[0]);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<double> out;
  for (std::size_t i = 0; i < pids.size(); ++i) out.push_back((cpu_seconds(pids[i]) - before[i]) * 100.0 / wall);
  threads = thread_shares(threads_before, thread_cpu_seconds(pids[0]), wall);
  return out;
}

// A 24 x 24 picture in the 24-bit bitmap layout the icon loader reads.
std::string icon_bitmap(int seed) {
  const int w = 24, h = 24, row = w * 3;
  std::string out = "BM";
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put32(54 + row * h);
  put32(0);
  put32(54);
  put32(40);
  put32(w);
  put32(h);
  out += std::string("\x01\x00\x18\x00", 4);
  out.append(24, '\0');
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed) * 7919u;
  for (int i = 0; i < row * h; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(static_cast<char>(x & 0xFF));
  }
  return out;
}

struct Run {
  quillon::testing::TempDir dir;
  std::unique_ptr<Child> sim, quillon;
  Bridge bridge;

  bool start_sim(int width, int height, bool redraw, const char* present = "whole") {
    const std::string sim_dir = GAME_SIM_DIR;
    std::vector<std::string> args{GAME_SIM_BIN,  "--scenario", sim_dir + "/scenarios/bench_latency.json",
                                  "--log",       dir.file("sim.log"), "--duration-ms", "600000",
                                  "--width",     std::to_string(width), "--height", std::to_string(height)};
    if (redraw) {
      args.push_back("--redraw-ms");
      args.push_back("16");
      args.push_back("--present");
      args.push_back(present);
    }
    sim = std::make_unique<Child>(args, dir.file("sim.stderr"));
    return wait_for_game(dir.file("sim.log"));
  }

  // Quillon with the stand-in's calibration, 8 tracked buffs with icons on
  // disk, the benchmark's rules, key pressing on or off.
  bool start_quillon(bool input) {
    const std::string sim_dir = GAME_SIM_DIR;
    json cal = json::parse(read_file(sim_dir + "/calibration.json"));
    cal["buff_tracked"] = json::array();
    for (int i = 1; i <= 8; ++i) {
      const std::string id = std::to_string(9000 + i);
      cal["buff_tracked"].push_back(id);
      dir.write("appdata/quillon/game-data/heroes/tariq/" + id + "_buff.bmp", icon_bitmap(i));
    }
    dir.write("appdata/quillon/calibration.json", cal.dump(2));
    dir.write("appdata/quillon/ui_settings.json",
              R"({"hotkey_hide_menu":0,"pause_key_1":0,"pause_key_2":0,"pause_key_3":0,"pause_key_4":0})");
    quillon = std::make_unique<Child>(std::vector<std::string>{QUILLON_HEADLESS_BIN}, dir.file("quillon.stderr"),
                                      std::vector<std::pair<std::string, std::string>>{{"APPDATA", dir.file("appdata")}});
    auto found = wait_for_bridge(dir.file("quillon.stderr"));
    if (!found) return false;
    bridge = *found;
    json rules = json::parse(read_file(sim_dir + "/rules/bench_latency.json"));
    if (!load_rules(bridge, rules, rules["mode"]).empty()) return false;
    return status_ok(bridge.invoke("set_input_enabled", {{"enabled", input}}));
  }

  int keys_used() const {
    std::istringstream in(read_file(dir.file("sim.log")));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find("\"result\":\"used\"") != std::string::npos;
    return n;
  }
};

bool measure_playing(int width, int height, double seconds, const char* present = "whole") {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  quillon::testing::Xvfb xvfb(screen);
  if (!xvfb.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return false;
  }
  Run run;
  if (!run.start_sim(width, height, true, present)) {
    std::fprintf(stderr, "the stand-in did not start\n");
    return false;
  }
  std::this_thread::sleep_for(1s);
  std::string threads;
  const double x_alone = cpu_percent({xvfb.pid()}, 3.0, threads)[0];
  if (!run.start_quillon(true)) {
    std::fprintf(stderr, "quillon-headless did not start\n");
    return false;
  }
  std::this_thread::sleep_for(2s);  // past start-up and the first template loads
  const int keys_before = run.keys_used();
  const auto cpu = cpu_percent({run.quillon->pid(), run.sim->pid(), xvfb.pid()}, seconds, threads);
  const int keys = run.keys_used() - keys_before;
  std::printf(
      "%dx%d at 60 fps (frames presented %s), rotation on, 8 buffs, %.0f s: quillon-headless %.2f %% of a core, stand-in %.2f %%, "
      "X server %.2f %% (%.2f %% with the stand-in alone, so %.2f %% caused by capture); peak RSS of "
      "quillon-headless %.1f MiB; %d keys used\n  its threads: %s\n",
      width, height, std::string(present) == "whole" ? "whole" : "in pieces", seconds, cpu[0], cpu[1], cpu[2], x_alone, std::max(0.0, cpu[2] - x_alone),
      peak_rss_mib(run.quillon->pid()), keys, threads.c_str());
  std::fflush(stdout);
  return keys > 0;
}

bool measure_still(double seconds) {
  quillon::testing::Xvfb xvfb("1920x1080x24");
  if (!xvfb.ok()) return false;
  Run run;
  if (!run.start_sim(1920, 1080, false) || !run.start_quillon(false)) {
    std::fprintf(stderr, "still run did not start\n");
    return false;
  }
  std::this_thread::sleep_for(2s);
  std::string threads;
  const auto cpu = cpu_percent({run.quillon->pid(), xvfb.pid()}, seconds, threads);
  std::printf("1920x1080 still screen, %.0f s: quillon-headless %.2f %% of a core, X server %.2f %%\n  its threads: %s\n",
              seconds, cpu[0], cpu[1], threads.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  bool ok = measure_playing(1920, 1080, seconds);
  ok = measure_playing(2560, 1440, seconds) && ok;
  ok = measure_playing(1920, 1080, seconds, "pieces") && ok;
  // As long as the playing runs: a still process uses a few clock ticks, and a short run rounds them coarsely.
  ok = measure_still(seconds) && ok;
  return ok ? 0 : 1;
}
