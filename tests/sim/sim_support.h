#pragma once
// Shared by the stand-in's tests: its folder, a game driven by hand with its
// log kept in memory, and a frame read through the probes.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game.h"
#include "probes.h"
#include "render.h"
#include "scenario.h"
#include "support/temp_dir.h"

namespace simtest {

inline std::string sim_dir() { return GAME_SIM_DIR; }

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Driven {
  std::vector<quillon::OrderedJson> log;
  gamesim::Game game;
  explicit Driven(const std::string& scenario_json, std::int64_t start = 1000)
      : game(gamesim::parse_scenario(scenario_json), [this](const quillon::OrderedJson& j) { log.push_back(j); }) {
    game.start(start, gamesim::kDefaultWidth, gamesim::kDefaultHeight);
  }
  // Lines of one event kind, in order.
  std::vector<quillon::OrderedJson> of(const std::string& event) const {
    std::vector<quillon::OrderedJson> out;
    for (const auto& j : log) {
      if (j["event"] == event) out.push_back(j);
    }
    return out;
  }
};

inline Pixels pixels_of(const gamesim::Frame& f) {
  Pixels p;
  p.width = f.width;
  p.height = f.height;
  p.at = [&f](int x, int y) {
    std::uint32_t c = f.at(x, y);
    return Rgb{static_cast<int>((c >> 16) & 0xff), static_cast<int>((c >> 8) & 0xff), static_cast<int>(c & 0xff)};
  };
  return p;
}

inline gamesim::Frame render(const gamesim::Game& g) {
  gamesim::Frame f(gamesim::kDefaultWidth, gamesim::kDefaultHeight);
  gamesim::draw_all(f, g);
  return f;
}

}  // namespace simtest
