// Reaction latency of the whole road: the stand-in brings slot 0 off cooldown
// (t0, its "slot ... ready" line) and Quillon's key reaches it (t1, the next
// "key" line for "1"). Prints p50, p95 and max of t1 - t0 over the cycles, and
// quillon-headless's CPU time per minute while the screen stays still.
//   bench_reaction_latency [cycles, default 60]
#include <sys/times.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "e2e/harness.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using namespace e2e;

struct Run {
  quillon::testing::TempDir dir;
  std::unique_ptr<Child> sim, quillon;
  Bridge bridge;

  // Starts the stand-in (`redraw` on: frames keep coming) and Quillon with the
  // benchmark's calibration and rules, key pressing on or off.
  bool start(bool redraw, bool input, int duration_ms) {
    const std::string sim_dir = GAME_SIM_DIR;
    std::vector<std::string> args{GAME_SIM_BIN, "--scenario", sim_dir + "/scenarios/bench_latency.json", "--log",
                                  dir.file("sim.log"), "--duration-ms", std::to_string(duration_ms)};
    if (redraw) {
      args.push_back("--redraw-ms");
      args.push_back("16");
    }
    sim = std::make_unique<Child>(args, dir.file("sim.stderr"));
    if (!wait_for_game(dir.file("sim.log"))) return false;
    dir.write("appdata/quillon/calibration.json", read_file(sim_dir + "/calibration.json"));
    // Pause and hide keys off: nothing typed here should trigger them.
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
};

// User plus system CPU time of a process, in seconds.
double cpu_seconds(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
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

std::int64_t percentile(std::vector<std::int64_t> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 60;
  quillon::testing::Xvfb xvfb;
  if (!xvfb.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }

  // Static screen: no redraws and no presses, so nothing changes on screen.
  double cpu_per_minute = 0;
  {
    Run run;
    if (!run.start(false, false, 60000)) {
      std::fprintf(stderr, "static run did not start\n");
      return 1;
    }
    std::this_thread::sleep_for(3s);  // past start-up
    const double c0 = cpu_seconds(run.quillon->pid());
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(15s);
    const double c1 = cpu_seconds(run.quillon->pid());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    cpu_per_minute = (c1 - c0) * 60.0 / wall;
  }

  Run run;
  if (!run.start(true, true, 600000)) {
    std::fprintf(stderr, "latency run did not start\n");
    return 1;
  }
  std::vector<std::int64_t> lat;
  std::size_t read_lines = 0;
  std::int64_t t0 = -1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5 * cycles + 30);
  while (static_cast<int>(lat.size()) < cycles && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(200ms);
    std::istringstream in(read_file(run.dir.file("sim.log")));
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n) {
      if (n < read_lines) continue;
      read_lines = n + 1;
      auto j = json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;
      const std::string ev = j.value("event", "");
      if (ev == "slot" && j.value("slot", -1) == 0 && j.value("state", "") == "ready") {
        t0 = j["t_ms"];
      } else if (ev == "key" && j.value("key", "") == "1" && t0 >= 0) {
        lat.push_back(static_cast<std::int64_t>(j["t_ms"]) - t0);
        t0 = -1;
      }
    }
  }
  if (lat.empty()) {
    std::fprintf(stderr, "no key reached the game\n");
    return 1;
  }
  std::printf("reaction latency over %zu cycles: p50 %lld ms, p95 %lld ms, max %lld ms (targets: p50 <= 120, p95 <= 200)\n",
              lat.size(), static_cast<long long>(percentile(lat, 0.5)), static_cast<long long>(percentile(lat, 0.95)),
              static_cast<long long>(*std::max_element(lat.begin(), lat.end())));
  std::printf("quillon-headless CPU on a static screen: %.2f s per minute\n", cpu_per_minute);
  return 0;
}
