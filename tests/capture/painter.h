#pragma once
// Builds synthetic frames: flat backgrounds with slots, bars and rings painted in.
#include <cstdint>

#include "capture/frame.h"

namespace quillon::testing {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

inline CapturedFrame blank_frame(std::uint32_t w, std::uint32_t h, Rgb fill = {20, 20, 20}) {
  CapturedFrame f;
  f.resize(w, h);
  for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
    f.pixels[i] = fill.b;
    f.pixels[i + 1] = fill.g;
    f.pixels[i + 2] = fill.r;
    f.pixels[i + 3] = 255;
  }
  return f;
}

inline void put(CapturedFrame& f, std::int64_t x, std::int64_t y, Rgb c) {
  if (x < 0 || y < 0 || x >= f.width || y >= f.height) return;
  std::uint8_t* p = f.pixels.data() + static_cast<std::size_t>(y) * f.stride + static_cast<std::size_t>(x) * 4;
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
  p[3] = 255;
}

inline void fill_rect(CapturedFrame& f, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Rgb c) {
  for (std::int64_t r = y; r < y + h; ++r)
    for (std::int64_t col = x; col < x + w; ++col) put(f, col, r, c);
}

// A slot whose 30x30 surroundings and 12x12 centre have the given chroma
// (grey base 100 plus chroma on red).
inline void paint_slot(CapturedFrame& f, std::int64_t x, std::int64_t y, int outer_chroma, int centre_chroma) {
  fill_rect(f, x - 15, y - 15, 30, 30, Rgb{static_cast<std::uint8_t>(100 + outer_chroma), 100, 100});
  fill_rect(f, x - 6, y - 6, 12, 12, Rgb{static_cast<std::uint8_t>(100 + centre_chroma), 100, 100});
}

// Paints `count` pixels of the square band 26..30 around (x, y) gold.
inline void paint_gold(CapturedFrame& f, std::int64_t x, std::int64_t y, int count) {
  for (int dy = -30; dy <= 30 && count > 0; ++dy)
    for (int dx = -30; dx <= 30 && count > 0; ++dx) {
      int m = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
      if (m >= 26 && m <= 30) {
        put(f, x + dx, y + dy, Rgb{255, 240, 130});
        --count;
      }
    }
}

}  // namespace quillon::testing
