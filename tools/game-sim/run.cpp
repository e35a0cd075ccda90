/*
 * Turns a command line into a Setup, then drives one game and its window through time the caller
 * passes in. The Setup must outlive the Run, which moves the scenario out of it and logs through a
 * plain pointer to its LogFile. After start, each step advances the game, opens or closes the
 * window to match, sends the changed areas and, when a beat is due, presents the whole frame.
 */
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace gamesim {

std::optional<int> read_setup(int argc, char** argv, Setup& setup) {
  std::string error;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options& opt = setup.opt;
  if (!parse_args(argc, argv, opt, error)) {
    std::fprintf(stderr, "game-sim: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  try {
    setup.scenario = load_scenario(opt.scenario);
  } catch (const ScenarioError& e) {
    std::fprintf(stderr, "game-sim: bad scenario %s: %s\n", opt.scenario.c_str(), e.what());
    return 2;
  }
  // A negative duration falls back to the scenario's; 0 stays and makes start set no end.
  if (opt.duration_ms < 0) opt.duration_ms = setup.scenario.duration_ms;
  setup.log = std::make_unique<LogFile>(opt.log);
  if (!setup.log->ok()) {
    std::fprintf(stderr, "game-sim: cannot write the log %s: %s\n", opt.log.c_str(), std::strerror(errno));
    return 2;
  }
  return std::nullopt;
}

Run::Run(Setup& setup)
    : opt_(setup.opt),
      frame_(setup.opt.width, setup.opt.height),
      game_(std::move(setup.scenario), [log = setup.log.get()](const quillon::OrderedJson& j) { log->write(j); }) {}

void Run::start(std::int64_t now, FrameWindow& window) {
  end_ = opt_.duration_ms > 0 ? now + opt_.duration_ms : kNever;
  next_redraw_ = opt_.redraw_ms > 0 ? now + opt_.redraw_ms : kNever;
  game_.start(now, opt_.width, opt_.height);
  draw_all(frame_, game_);
  // draw_all has just drawn everything, so pending changes are dropped rather than drawn again by
  // the first step.
  game_.take_dirty();
  window.open();
}

void Run::key(const std::string& text, std::int64_t now) {
  // Catches the game up first, so the key meets its state at `now`, not at the last step.
  game_.advance(now);
  game_.key(text, now);
}

bool Run::step(std::int64_t now, FrameWindow& window) {
  if (now >= end_) return false;
  game_.advance(now);
  if (game_.window_open() && !window.is_open()) {
    window.open();  // shown whole from the frame
  } else if (!game_.window_open() && window.is_open()) {
    window.close();
  }
  const Dirty dirty = game_.take_dirty();
  if (dirty.any()) {
    for (const auto& r : draw_dirty(frame_, game_, dirty)) window.put(r);
  }
  if (now >= next_redraw_) {
    window.present(opt_.present_whole);
    // With a 16 ms beat due at 100, a step at 105 sets 116, but one at 300 sets 301: missed beats
    // are not replayed.
    next_redraw_ = std::max(next_redraw_ + opt_.redraw_ms, now + 1);
  }
  return true;
}

std::int64_t Run::next_wake() const { return std::min({game_.next_deadline(), end_, next_redraw_}); }

void Run::stop(std::int64_t now, const std::string& reason) { game_.stop(now, reason); }

}  // namespace gamesim
