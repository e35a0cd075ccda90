/*
 * Slides the template over every position inside the bar and returns the best zero-mean normalised
 * correlation over three colour channels. The template's mean and norm are computed once; each
 * position then takes two passes, one for the patch mean and one for the correlation. The result
 * starts at 0, so negative correlations never show.
 */
#pragma once
// The buff score computed straight from its definition: the oracle for the
// fast matcher, and its baseline in the benchmark.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "capture/buff_match.h"

namespace quillon::testing {

inline double naive_buff_score(const CapturedFrame& f, const Region& bar, const BuffTemplate& t) {
  // This also keeps the unsigned subtractions in the loop bounds below from wrapping.
  if (t.width > bar.w || t.height > bar.h) return 0.0;
  const double n = static_cast<double>(t.width) * t.height * 3;
  double mt = 0;
  for (double s : t.samples) mt += s;
  mt /= n;
  double nt = 0;
  for (double s : t.samples) nt += (s - mt) * (s - mt);
  nt = std::max(std::sqrt(nt), 0.000001);

  // Null outside the frame: such pixels add nothing to either pass, yet n still counts them in the
  // mean.
  auto pixel = [&](std::uint32_t dx, std::uint32_t dy, std::uint32_t c, std::uint32_t r) -> const std::uint8_t* {
    const std::uint64_t col = std::uint64_t{bar.x} + dx + c, row = std::uint64_t{bar.y} + dy + r;
    if (col >= f.width || row >= f.height) return nullptr;
    return f.pixels.data() + (row * f.width + col) * 4;
  };
  double best = 0;
  for (std::uint32_t dy = 0; dy <= bar.h - t.height; ++dy) {
    for (std::uint32_t dx = 0; dx <= bar.w - t.width; ++dx) {
      double sum = 0;
      for (std::uint32_t r = 0; r < t.height; ++r)
        for (std::uint32_t c = 0; c < t.width; ++c)
          if (const std::uint8_t* p = pixel(dx, dy, c, r)) sum += p[2] / 255.0 + p[1] / 255.0 + p[0] / 255.0;
      const double mp = sum / n;
      double cross = 0, dev = 0;
      for (std::uint32_t r = 0; r < t.height; ++r)
        for (std::uint32_t c = 0; c < t.width; ++c) {
          const std::uint8_t* p = pixel(dx, dy, c, r);
          if (p == nullptr) continue;
          const double* s = &t.samples[(r * t.width + c) * 3];
          // Byte 2 of the pixel pairs with sample 0, the reverse of the frame's byte order.
          const double v[3] = {p[2] / 255.0 - mp, p[1] / 255.0 - mp, p[0] / 255.0 - mp};
          for (int k = 0; k < 3; ++k) {
            cross += (s[k] - mt) * v[k];
            dev += v[k] * v[k];
          }
        }
      best = std::max(best, cross / (std::max(std::sqrt(dev), 0.000001) * nt));
    }
  }
  return best;
}

}  // namespace quillon::testing
