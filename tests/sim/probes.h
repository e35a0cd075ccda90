/*
 * Reads slot states, bar percentages and the cast bar back from raw pixels, using colour rules
 * alone and nothing from the drawing code. Slot probes take a centre point, bar probes a
 * rectangle. Pixels outside the frame are skipped and not counted, so a region across the edge is
 * judged by its visible part.
 */
#pragma once
// The detection's pixel rules, written out independently here so the tests
// judge the stand-in's picture the way the capture side will read it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>

namespace simtest {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Pixels {
  int width = 0, height = 0;
  std::function<Rgb(int, int)> at;
  bool in(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// Zero for any grey, however bright; (200, 50, 60) gives 150.
inline int chroma(Rgb p) { return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}); }

inline double mean_chroma(const Pixels& f, int x0, int y0, int w, int h) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      if (!f.in(x, y)) continue;
      sum += chroma(f.at(x, y));
      ++n;
    }
  }
  return n ? sum / n : 0.0;
}

struct SlotProbe {
  double outer = 0, centre = 0;
  // Both limits are strict. With an outer chroma of 40 the centre must exceed 14, so a slot with
  // colour only around its edge is not ready.
  bool ready(double sat_threshold = 25.0, double center_ratio = 0.35) const {
    return center_ratio * outer < centre && sat_threshold < outer;
  }
};

inline SlotProbe probe_slot(const Pixels& f, int x, int y) {
  SlotProbe p;
  // Near the left or top edge the 30-pixel window is shifted, not cut: at x = 10 it covers 0 to 29
  // instead of -5 to 24. The centre window is not shifted.
  p.outer = mean_chroma(f, x - std::min(x, 15), y - std::min(y, 15), 30, 30);
  p.centre = mean_chroma(f, x - 6, y - 6, 12, 12);
  return p;
}

// Yellow corner marker: reads ready on its own.
inline bool probe_marker(const Pixels& f, int x, int y) {
  int yellow = 0, red = 0;
  for (int yy = y - 22; yy <= y - 10; ++yy) {
    for (int xx = x + 10; xx <= x + 21; ++xx) {
      if (!f.in(xx, yy)) continue;
      Rgb p = f.at(xx, yy);
      if (p.r > 200 && p.g > 140 && p.g < 220 && p.b < 60) ++yellow;
      if (p.r > 170 && p.g < 50 && p.b < 50) ++red;
    }
  }
  // A few stray yellow pixels are not enough, and red must not match or outnumber them.
  return yellow >= 3 && yellow > red;
}

inline double gold_ratio(const Pixels& f, int x, int y) {
  static const std::array<Rgb, 3> refs{{{255, 255, 139}, {255, 244, 125}, {250, 212, 106}}};
  int gold = 0, n = 0;
  for (int dy = -30; dy <= 30; ++dy) {
    for (int dx = -30; dx <= 30; ++dx) {
      int m = std::max(std::abs(dx), std::abs(dy));
      // m is the distance along the longer axis, so this keeps a square band five pixels wide, 61
      // * 61 - 51 * 51 = 1120 pixels when fully in the frame.
      if (m < 26 || !f.in(x + dx, y + dy)) continue;
      ++n;
      Rgb p = f.at(x + dx, y + dy);
      for (const auto& r : refs) {
        if (std::abs(p.r - r.r) <= 30 && std::abs(p.g - r.g) <= 30 && std::abs(p.b - r.b) <= 30) {
          ++gold;
          // The reference colours' ranges overlap, so stopping at the first match keeps a pixel
          // from counting twice.
          break;
        }
      }
    }
  }
  return n ? static_cast<double>(gold) / n : 0.0;
}

// Drops the fraction: 99.5 becomes 99.
inline int percent(double v) { return static_cast<int>(std::clamp(v, 0.0, 100.0)); }

// Blue fill: player health and party frames.
inline int bar_fill_percent(const Pixels& f, int x, int y, int w, int h) {
  int last = 0;
  for (int c = 0; c < w; ++c) {
    for (int r = y; r < y + h; ++r) {
      if (!f.in(x + c, r)) continue;
      Rgb p = f.at(x + c, r);
      if (p.b >= 51 && p.r + 30 < p.b) {
        // The rightmost lit column wins even after a gap. A bar 200 wide and full ends at column
        // 199, so it reads 99.
        last = c;
        break;
      }
    }
  }
  return percent(static_cast<double>(last) / w * 100.0);
}

inline int enemy_percent(const Pixels& f, int x, int y, int w, int h) {
  int last = 0;
  for (int c = 0; c < w; ++c) {
    int red = 0, n = 0;
    for (int r = y; r < y + h; ++r) {
      if (!f.in(x + c, r)) continue;
      ++n;
      Rgb p = f.at(x + c, r);
      if (p.r >= 101 && p.g + 30 < p.r) ++red;
    }
    // With 10 rows, a column needs 4 red pixels; a thin red line does not count.
    if (n > 0 && red > 0.3 * n) last = c;
  }
  return percent(static_cast<double>(last) / w * 100.0);
}

inline int resource_percent(const Pixels& f, int x, int y, int w, int h) {
  int mr = 0, mg = 0, mb = 0;
  for (int c = 0; c < std::min(w, 30); ++c) {
    for (int r = y; r < y + h; ++r) {
      if (!f.in(x + c, r)) continue;
      Rgb p = f.at(x + c, r);
      mr = std::max(mr, p.r);
      mg = std::max(mg, p.g);
      mb = std::max(mb, p.b);
    }
  }
  // The strongest channel in the first 30 columns sets the bar's colour. Blue wins ties, then
  // green over red.
  int which = (mb >= mg && mb >= mr) ? 2 : (mg < mr ? 0 : 1);
  int top = which == 2 ? mb : which == 0 ? mr : mg;
  // A peak of 200 gives 110, so the limit follows the bar's own brightness.
  int threshold = std::clamp(static_cast<int>(top * 0.55), 0, 255);
  int count = 0;
  for (int c = 0; c < w; ++c) {
    for (int r = y; r < y + h; ++r) {
      if (!f.in(x + c, r)) continue;
      Rgb p = f.at(x + c, r);
      int v = which == 2 ? p.b : which == 0 ? p.r : p.g;
      if (v > threshold) {
        ++count;
        break;
      }
    }
  }
  return percent(static_cast<double>(count) / w * 100.0);
}

inline bool cast_lit(const Pixels& f, int x, int y, int w, int h) {
  long sum = 0, n = 0;
  for (int r = y; r < y + h; ++r) {
    for (int c = x; c < x + w; ++c) {
      if (!f.in(c, r)) continue;
      Rgb p = f.at(c, r);
      sum += (p.r + p.g + p.b) / 3;
      ++n;
    }
  }
  return n > 0 && sum / n >= 81;
}

inline std::array<int, 3> party_percents(const Pixels& f, int x, int y, int w, int h) {
  std::array<int, 3> out{};
  // Reads the middle of the first three of four equal rows. With h = 160 the strips start at 15,
  // 55 and 95 and are 10 high.
  for (int i = 0; i < 3; ++i) out[i] = bar_fill_percent(f, x, y + h / 8 - 5 + i * (h / 4), w, std::min(h / 4, 10));
  return out;
}

}  // namespace simtest
