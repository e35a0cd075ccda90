/*
 * Turns the command line into an Options value. parse_args walks argv in name and value pairs,
 * sends numbers through parse_number with a range for each option, and leaves the default in place
 * for whatever is not given. On failure it returns false with a message in error, and o may
 * already hold the options read before the bad one.
 */
#pragma once
// The stand-in's command line, the same on every platform.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "layout.h"

namespace gamesim {

inline constexpr const char* kUsage =
    "usage: game-sim --scenario FILE --log FILE [--width W] [--height H] [--duration-ms N] [--redraw-ms N]\n"
    "                [--present whole|pieces]\n";

struct Options {
  std::string scenario;
  std::string log;
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  std::int64_t duration_ms = -1;  // -1: as the scenario says
  std::int64_t redraw_ms = 0;     // 0: draw only what changed
  // How a redrawn frame reaches the window: in one copy from a back buffer,
  // as a game presents, or sent straight to the window in pieces.
  bool present_whole = true;
};

// The whole text must be one decimal number: "12x" stops strtoll at the x and is refused, as is an
// empty string. Both limits are inclusive, and out is written only on success.
inline bool parse_number(const char* text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

inline bool parse_args(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Each option takes a value, so this check comes before the name is looked at; an unknown name
    // in last place is therefore reported as missing its value.
    if (i + 1 >= argc) {
      error = "missing value after " + a;
      return false;
    }
    const char* v = argv[++i];
    std::int64_t n = 0;
    if (a == "--scenario") {
      o.scenario = v;
    } else if (a == "--log") {
      o.log = v;
    } else if (a == "--width" || a == "--height") {
      if (!parse_number(v, 200, 8192, n)) {
        error = a + " needs a number from 200 to 8192";
        return false;
      }
      (a == "--width" ? o.width : o.height) = static_cast<int>(n);
    } else if (a == "--duration-ms") {
      if (!parse_number(v, 1, 24LL * 3600 * 1000, n)) {
        error = "--duration-ms needs a positive number of milliseconds";
        return false;
      }
      o.duration_ms = n;
    } else if (a == "--redraw-ms") {
      if (!parse_number(v, 1, 60000, n)) {
        error = "--redraw-ms needs a number of milliseconds from 1 to 60000";
        return false;
      }
      o.redraw_ms = n;
    } else if (a == "--present") {
      const std::string how = v;
      if (how != "whole" && how != "pieces") {
        error = "--present needs whole or pieces";
        return false;
      }
      o.present_whole = how == "whole";
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  // An empty value counts as not given.
  if (o.scenario.empty() || o.log.empty()) {
    error = "--scenario and --log are required";
    return false;
  }
  return true;
}

}  // namespace gamesim
