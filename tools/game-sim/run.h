#pragma once
// One run of the stand-in, the same on every platform: the command line, the
// game with its frame and log, and the step each window loop calls between
// its waits. Only the window and the wait belong to a platform.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "game.h"
#include "layout.h"
#include "log_file.h"
#include "options.h"
#include "render.h"
#include "scenario.h"

namespace gamesim {

// What a run needs of the window that shows its frame.
class FrameWindow {
 public:
  virtual ~FrameWindow() = default;
  virtual bool is_open() const = 0;
  virtual void open() = 0;
  virtual void close() = 0;
  // Sends one area of the frame.
  virtual void put(Rect r) = 0;
  // The whole frame: in one copy, as a game presents, or in pieces.
  virtual void present(bool whole) = 0;
};

struct Setup {
  Options opt;
  Scenario scenario;
  std::unique_ptr<LogFile> log;
};

// Reads the command line, the scenario and opens the log. Returns the status
// to exit with when the program ends here (help, a bad option or file).
std::optional<int> read_setup(int argc, char** argv, Setup& setup);

class Run {
 public:
  explicit Run(Setup& setup);

  Frame& frame() { return frame_; }

  // Draws the first frame and shows the window.
  void start(std::int64_t now, FrameWindow& window);
  void key(const std::string& text, std::int64_t now);
  // Brings the game and the window up to `now`; false once the run's time is up.
  bool step(std::int64_t now, FrameWindow& window);
  // When `step` next has work, or kNever.
  std::int64_t next_wake() const;
  void stop(std::int64_t now, const std::string& reason);

 private:
  Options opt_;
  Frame frame_;
  Game game_;
  std::int64_t end_ = kNever;
  // Like a game presenting frames: the whole picture again on a fixed beat,
  // for capture code that needs a stream of frames rather than changes.
  std::int64_t next_redraw_ = kNever;
};

}  // namespace gamesim
