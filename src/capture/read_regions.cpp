/*
 * Turns a probe configuration into the list of screen rectangles to fetch. read_areas lists the
 * rectangles in window pixels, drops empty ones and those lying within another, and read_regions
 * passes the rest to merge_regions with kRequestPixels as the slack. The offsets here must cover
 * what the probes read, so the two have to change together.
 */
#include "capture/read_regions.h"

#include <algorithm>

namespace quillon {
namespace {

std::int64_t area(const ScreenRect& r) { return std::int64_t{r.right - r.left} * (r.bottom - r.top); }

ScreenRect bounding(const ScreenRect& a, const ScreenRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

bool contains(const ScreenRect& outer, const ScreenRect& inner) {
  return outer.left <= inner.left && inner.right <= outer.right && outer.top <= inner.top && inner.bottom <= outer.bottom;
}

// One request for a picture costs about as much as this many more pixels in a larger one.
constexpr std::int64_t kRequestPixels = 4096;

}  // namespace

std::vector<ScreenRect> merge_regions(std::vector<ScreenRect> rects, std::int64_t slack) {
  // Each merge restarts the scan, because the grown rectangle may now pair with one already passed
  // over. It ends because every merge removes a rectangle.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < rects.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < rects.size() && !merged; ++j) {
        const ScreenRect u = bounding(rects[i], rects[j]);
        // Two 30x30 squares with a 40-pixel gap between them have a 100x30 box: 3000 <= 900 + 900
        // + 4096, so they merge.
        if (area(u) <= area(rects[i]) + area(rects[j]) + slack) {
          rects[i] = u;
          rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  return rects;
}

std::vector<ScreenRect> read_areas(const ProbeConfig& cfg, std::uint32_t w, std::uint32_t h) {
  std::vector<ScreenRect> out;
  // The probes' own arithmetic: 64-bit, then cut to the window.
  auto add = [&](std::int64_t x, std::int64_t y, std::int64_t rw, std::int64_t rh) {
    const auto cut = [](std::int64_t v, std::uint32_t hi) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, hi));
    };
    const ScreenRect r{cut(x, w), cut(y, h), cut(x + rw, w), cut(y + rh, h)};
    // An area wholly outside has both edges cut to the same value and is dropped here.
    if (r.left < r.right && r.top < r.bottom) out.push_back(r);
  };
  for (const SlotCenter& s : cfg.slot_centers) {
    if (s.x == 0 || s.y == 0) continue;
    const std::int64_t x = s.x, y = s.y;
    // Near the left or top edge the square is shifted, not shortened: x = 10 gives columns 0 to
    // 30, not 0 to 25.
    add(x - std::min<std::int64_t>(x, 15), y - std::min<std::int64_t>(y, 15), 30, 30);  // surroundings
    add(x - 6, y - 6, 12, 12);                                                           // centre
    add(x + 10, y - 22, 12, 13);                                                         // corner marker
    // The gold ring band.
    add(x - 30, y - 30, 61, 5);
    add(x - 30, y + 26, 61, 5);
    add(x - 30, y - 25, 5, 51);
    add(x + 26, y - 25, 5, 51);
  }
  for (const Region* r : {&cfg.resource_bar, &cfg.hp_bar, &cfg.cast_bar, &cfg.enemy_hp_bar}) {
    if (r->w != 0) add(r->x, r->y, r->w, r->h);
  }
  const Region& party = cfg.party_frames;
  if (party.w != 0 && party.h != 0) {
    const std::int64_t quarter = party.h / 4;
    for (std::int64_t i = 0; i < 3; ++i) {
      // With h = 200 the strips start 20, 70 and 120 rows down, 10 rows high each. Below h = 4 a
      // quarter is 0 and add drops them.
      add(party.x, std::int64_t{party.y} + party.h / 8 - 5 + i * quarter, party.w, std::min<std::int64_t>(quarter, 10));
    }
  }
  if (cfg.buff_bar.w != 0 && cfg.buff_bar.h != 0) add(cfg.buff_bar.x, cfg.buff_bar.y, cfg.buff_bar.w, cfg.buff_bar.h);
  // A slot's centre lies inside its surroundings; of two equal ones the first stays.
  std::vector<ScreenRect> kept;
  for (std::size_t i = 0; i < out.size(); ++i) {
    bool inside = false;
    for (std::size_t j = 0; j < out.size() && !inside; ++j) {
      // Equal rectangles contain each other, so without j < i both would go.
      inside = j != i && contains(out[j], out[i]) && (!(out[j] == out[i]) || j < i);
    }
    if (!inside) kept.push_back(out[i]);
  }
  return kept;
}

std::vector<ScreenRect> read_regions(const ProbeConfig& cfg, std::uint32_t w, std::uint32_t h) {
  return merge_regions(read_areas(cfg, w, h), kRequestPixels);
}

}  // namespace quillon
