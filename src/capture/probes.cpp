/*
 * Turns a captured frame of 4-byte pixels, stored blue, green, red, into GameState readings for
 * slots, bars, party and buffs. analyse_frame() takes the game state's write lock and hands over
 * to analyse_frame_locked(), which copies the calibrated positions and runs the probes one after
 * another. Rectangles are cut to the frame before pixels are read, and pixel sums and colour
 * counts have AVX2, SSE2 and plain versions that agree on the result. CaptureState holds the
 * debounce counters, gold holds and last health between calls, so frames have to arrive in order.
 */
#include "capture/probes.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLON_PROBES_AVX2 1
#endif

#include "common/log.h"

namespace quillon {
namespace {

// A rectangle cut to the frame; empty when nothing of it is in the frame.
struct Span {
  // Columns c0 to c1 and rows r0 to r1, with the end values excluded.
  std::uint32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  bool empty() const { return c0 >= c1 || r0 >= r1; }
  std::uint64_t area() const { return empty() ? 0 : std::uint64_t{c1 - c0} * (r1 - r0); }
};

// Works in signed 64 bits, so a rectangle may start left of or above the frame. On a frame 100
// wide, x = -5 with w = 30 gives columns 0 to 25.
Span clip(const CapturedFrame& f, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  auto lim = [](std::int64_t v, std::uint32_t hi) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, hi));
  };
  return Span{lim(x, f.width), lim(x + w, f.width), lim(y, f.height), lim(y + h, f.height)};
}

const std::uint8_t* px(const CapturedFrame& f, std::uint32_t c, std::uint32_t r) {
  // Rows are stride bytes apart, which may be more than width * 4. Widening before multiplying
  // avoids 32-bit overflow.
  return f.pixels.data() + std::size_t{r} * f.stride + std::size_t{c} * 4;
}

int chroma(const std::uint8_t* p) {
  const int b = p[0], g = p[1], r = p[2];
  // Grey pixels give 0 whatever their brightness; (200, 150, 120) gives 80.
  return std::max({r, g, b}) - std::min({r, g, b});
}

// The per-pixel kernels run over rows of 4-byte pixels. With SSE2 (every
// x86-64) four pixels go through at once, lanes being whole pixels.
#if defined(__SSE2__)
// Lanes kept when the last, overlapping load of a row re-reads pixels already
// counted: for a row tail of t pixels (1..3) only the top t lanes count.
inline __m128i tail_mask(std::uint32_t t) {
  static const std::int32_t masks[4][4] = {{0, 0, 0, 0}, {0, 0, 0, -1}, {0, 0, -1, -1}, {0, -1, -1, -1}};
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[t]));
}

inline std::uint32_t horizontal_sum(__m128i v) {
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

inline __m128i chroma4(__m128i x) {
  // The shifts bring green and red down to the lowest byte of each lane, beside blue. Only that
  // byte holds a meaningful maximum and minimum. It cannot borrow in the subtraction, and the mask
  // drops the other three.
  const __m128i g = _mm_srli_epi32(x, 8), r = _mm_srli_epi32(x, 16);
  const __m128i hi = _mm_max_epu8(_mm_max_epu8(x, g), r);
  const __m128i lo = _mm_min_epu8(_mm_min_epu8(x, g), r);
  return _mm_and_si128(_mm_sub_epi32(hi, lo), _mm_set1_epi32(0xFF));
}
#endif

#if defined(QUILLON_PROBES_AVX2)
// Where the CPU has AVX2, rows of eight or more pixels go through eight at a time.
const bool kAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Lanes kept by the overlapping last load of a row whose tail is t pixels (1..7).
__attribute__((target("avx2"))) inline __m256i tail_mask8(std::uint32_t t) {
  // Starting t entries in puts t set lanes at the top: for t = 3 the load covers entries 3 to 10,
  // of which the last three are -1.
  static const std::int32_t masks[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + t));
}

__attribute__((target("avx2"))) inline __m128i fold(__m256i v) {
  // Adds the upper four lanes to the lower four, so the result fits the four-lane Tally.
  return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) inline __m256i chroma8(__m256i x) {
  const __m256i g = _mm256_srli_epi32(x, 8), r = _mm256_srli_epi32(x, 16);
  const __m256i hi = _mm256_max_epu8(_mm256_max_epu8(x, g), r);
  const __m256i lo = _mm256_min_epu8(_mm256_min_epu8(x, g), r);
  return _mm256_and_si256(_mm256_sub_epi32(hi, lo), _mm256_set1_epi32(0xFF));
}

// n >= 8.
__attribute__((target("avx2"))) __m128i chroma_row8(const std::uint8_t* p, std::uint32_t n) {
  __m256i acc = _mm256_setzero_si256();
  std::uint32_t c = 0;
  for (; c + 8 <= n; c += 8) {
    acc = _mm256_add_epi32(acc, chroma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + c * 4))));
  }
  if (c < n) {
    // Loading from n - 8 keeps the read inside the row. For n = 13 the loop takes pixels 0 to 7,
    // this load takes 5 to 12, and the mask keeps 8 to 12.
    const __m256i last = chroma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + (n - 8) * 4)));
    acc = _mm256_add_epi32(acc, _mm256_and_si256(last, tail_mask8(n - c)));
  }
  return fold(acc);
}
#endif

// Running count of a kernel over many rows; the vector lanes are added up once at the end.
struct Tally {
#if defined(__SSE2__)
  // Vector rows add to the lanes and short rows to `scalar`, so a tally may mix both and total()
  // joins them.
  __m128i lanes = _mm_setzero_si128();
#endif
  std::uint64_t scalar = 0;
  std::uint64_t total() const {
#if defined(__SSE2__)
    return scalar + horizontal_sum(lanes);
#else
    return scalar;
#endif
  }
};

void chroma_row(const std::uint8_t* p, std::uint32_t n, Tally& t) {
#if defined(QUILLON_PROBES_AVX2)
  if (n >= 8 && kAvx2) {
    t.lanes = _mm_add_epi32(t.lanes, chroma_row8(p, n));
    return;
  }
#endif
#if defined(__SSE2__)
  if (n >= 4) {
    std::uint32_t c = 0;
    for (; c + 4 <= n; c += 4) {
      t.lanes = _mm_add_epi32(t.lanes, chroma4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c * 4))));
    }
    // For n = 6 the loop takes pixels 0 to 3, the last load takes 2 to 5, and the mask for a tail
    // of 2 keeps pixels 4 and 5.
    if (c < n) {
      const __m128i last = chroma4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (n - 4) * 4)));
      t.lanes = _mm_add_epi32(t.lanes, _mm_and_si128(last, tail_mask(n - c)));
    }
    return;
  }
#endif
  for (std::uint32_t c = 0; c < n; ++c) t.scalar += static_cast<std::uint32_t>(chroma(p + c * 4));
}

double mean_chroma(const CapturedFrame& f, const Span& s) {
  // An empty span has no area to divide by and counts as colourless.
  if (s.empty()) return 0.0;
  Tally t;
  for (std::uint32_t r = s.r0; r < s.r1; ++r) chroma_row(px(f, s.c0, r), s.c1 - s.c0, t);
  return static_cast<double>(t.total()) / static_cast<double>(s.area());
}

std::uint8_t percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0;
  // Rounds down, so 1 of 3 gives 33, and caps at 100.
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(part * 100 / whole, 100));
}

// A box of colours, bounds inclusive, per channel red, green, blue.
struct ColourBox {
  int lo[3], hi[3];
  bool holds(const std::uint8_t* p) const {
    // The comparisons are joined with & rather than &&, so all six are evaluated without
    // branching.
    return (p[2] >= lo[0]) & (p[2] <= hi[0]) & (p[1] >= lo[1]) & (p[1] <= hi[1]) & (p[0] >= lo[2]) & (p[0] <= hi[2]);
  }
};

// The limits are cut to 0..255 so that they fit a byte in SimdBox. (255, 244, 125) accepts red 225
// to 255, green 214 to 255 and blue 95 to 155.
constexpr ColourBox near_gold(int r, int g, int b) {
  return {{std::max(r - 30, 0), std::max(g - 30, 0), std::max(b - 30, 0)},
          {std::min(r + 30, 255), std::min(g + 30, 255), std::min(b + 30, 255)}};
}
// A ring pixel is gold when it lies within 30 of one of these on every channel.
constexpr ColourBox kGold[3] = {near_gold(255, 255, 139), near_gold(255, 244, 125), near_gold(250, 212, 106)};
// Corner marker colours: R > 200, 140 < G < 220, B < 60; and R > 170, G < 50, B < 50.
constexpr ColourBox kYellow[1] = {{{201, 141, 0}, {255, 219, 59}}};
constexpr ColourBox kRed[1] = {{{171, 0, 0}, {255, 49, 49}}};

#if defined(__SSE2__)
// Per byte, v - lo wraps below the box, so "inside" is one saturating
// subtraction of the box width coming out zero. Alpha always passes.
struct SimdBox {
  // For green 141 to 219, low is 141 and width is 78. A green of 140 wraps to 255 and leaves 177,
  // so it is outside; 219 leaves 78 - 78 = 0, inside; 220 leaves 1, outside.
  __m128i low, width;
  explicit SimdBox(const ColourBox& b) {
    std::uint32_t l = 0, w = 255u << 24;
    for (int ch = 0; ch < 3; ++ch) {
      const int shift = 8 * (2 - ch);  // bytes are blue, green, red
      l |= static_cast<std::uint32_t>(b.lo[ch]) << shift;
      w |= static_cast<std::uint32_t>(b.hi[ch] - b.lo[ch]) << shift;
    }
    low = _mm_set1_epi32(static_cast<int>(l));
    width = _mm_set1_epi32(static_cast<int>(w));
  }
};
#endif

template <std::size_t K>
struct BoxSet {
  ColourBox boxes[K];
#if defined(__SSE2__)
  SimdBox simd[K];
#endif
};

// The index pack builds each SimdBox in place from its colour box, since SimdBox has no default
// constructor.
template <std::size_t K, std::size_t... I>
BoxSet<K> box_set(const ColourBox (&b)[K], std::index_sequence<I...>) {
#if defined(__SSE2__)
  return BoxSet<K>{{b[I]...}, {SimdBox(b[I])...}};
#else
  return BoxSet<K>{{b[I]...}};
#endif
}
template <std::size_t K>
BoxSet<K> box_set(const ColourBox (&b)[K]) {
  return box_set(b, std::make_index_sequence<K>());
}

const BoxSet<3> kGoldSet = box_set(kGold);
const BoxSet<1> kYellowSet = box_set(kYellow);
const BoxSet<1> kRedSet = box_set(kRed);

#if defined(__SSE2__)
// -1 in each lane whose pixel lies in any of the boxes.
template <std::size_t K>
inline __m128i in_boxes4(__m128i x, const BoxSet<K>& set) {
  const __m128i zero = _mm_setzero_si128();
  __m128i any = zero;
  for (const SimdBox& b : set.simd) {
    // A pixel is inside when all four of its bytes come out zero.
    const __m128i outside = _mm_subs_epu8(_mm_sub_epi8(x, b.low), b.width);
    // Matches are joined with OR, so a pixel in two overlapping boxes still counts once.
    any = _mm_or_si128(any, _mm_cmpeq_epi32(outside, zero));
  }
  return any;
}
#endif

#if defined(QUILLON_PROBES_AVX2)
template <std::size_t K>
__attribute__((target("avx2"))) inline __m256i in_boxes8(__m256i x, const __m256i (&low)[K], const __m256i (&width)[K]) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i any = zero;
  for (std::size_t k = 0; k < K; ++k) {
    const __m256i outside = _mm256_subs_epu8(_mm256_sub_epi8(x, low[k]), width[k]);
    any = _mm256_or_si256(any, _mm256_cmpeq_epi32(outside, zero));
  }
  return any;
}

// Minus the number of the n (>= 8) pixels that lie in any of the boxes, per lane.
template <std::size_t K>
__attribute__((target("avx2"))) __m128i count_in_boxes8(const std::uint8_t* p, std::uint32_t n, const BoxSet<K>& set) {
  __m256i low[K], width[K];
  for (std::size_t k = 0; k < K; ++k) {
    // The box constants are widened to both halves once per row, outside the pixel loop.
    low[k] = _mm256_broadcastsi128_si256(set.simd[k].low);
    width[k] = _mm256_broadcastsi128_si256(set.simd[k].width);
  }
  __m256i acc = _mm256_setzero_si256();
  std::uint32_t c = 0;
  for (; c + 8 <= n; c += 8) {
    acc = _mm256_add_epi32(acc, in_boxes8<K>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + c * 4)), low, width));
  }
  if (c < n) {
    const __m256i last = in_boxes8<K>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + (n - 8) * 4)), low, width);
    acc = _mm256_add_epi32(acc, _mm256_and_si256(last, tail_mask8(n - c)));
  }
  return fold(acc);
}
#endif

// Counts the pixels of a row of n that lie in any of the boxes.
template <std::size_t K>
inline void count_in_boxes(const std::uint8_t* p, std::uint32_t n, const BoxSet<K>& set, Tally& t) {
#if defined(QUILLON_PROBES_AVX2)
  if (n >= 8 && kAvx2) {
    // A matching lane holds -1, so subtracting adds one per match.
    t.lanes = _mm_sub_epi32(t.lanes, count_in_boxes8(p, n, set));
    return;
  }
#endif
#if defined(__SSE2__)
  if (n >= 4) {
    std::uint32_t c = 0;
    for (; c + 4 <= n; c += 4) {
      t.lanes = _mm_sub_epi32(t.lanes, in_boxes4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c * 4)), set));
    }
    if (c < n) {
      const __m128i last = in_boxes4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (n - 4) * 4)), set);
      t.lanes = _mm_sub_epi32(t.lanes, _mm_and_si128(last, tail_mask(n - c)));
    }
    return;
  }
#endif
  for (std::uint32_t c = 0; c < n; ++c) {
    bool in = false;
    for (const ColourBox& b : set.boxes) in |= b.holds(p + c * 4);
    t.scalar += in;
  }
}

template <std::size_t K>
void count_in_boxes(const CapturedFrame& f, const Span& s, const BoxSet<K>& boxes, Tally& t) {
  if (s.empty()) return;
  for (std::uint32_t r = s.r0; r < s.r1; ++r) count_in_boxes(px(f, s.c0, r), s.c1 - s.c0, boxes, t);
}

double gold_ratio(const CapturedFrame& f, std::int64_t x, std::int64_t y) {
  // The ring: top and bottom bands of 5 whole rows of 61, between them two 5-pixel pieces a row.
  if (x >= 30 && y >= 30 && x + 30 < f.width && y + 30 < f.height) {
    Tally hits;
    const auto cx = static_cast<std::uint32_t>(x), cy = static_cast<std::uint32_t>(y);
    for (std::uint32_t r = cy - 30; r <= cy + 30; ++r) {
      const std::uint8_t* row = px(f, cx - 30, r);
      // Rows cy - 30 to cy - 26 and cy + 26 to cy + 30 form the bands. The 51 rows between them
      // contribute only their outer five columns on each side, the right piece starting 56 pixels
      // into the row.
      if (r < cy - 25 || r > cy + 25) {
        count_in_boxes(row, 61, kGoldSet, hits);
      } else {
        count_in_boxes(row, 5, kGoldSet, hits);
        count_in_boxes(row + 56 * 4, 5, kGoldSet, hits);
      }
    }
    // The whole ring is in the frame here, so its size is fixed: 2 * 5 * 61 + 2 * 5 * 51 = 1120
    // pixels.
    return static_cast<double>(hits.total()) / 1120.0;
  }
  // The same ring as four separate rectangles, each cut to the frame. The ratio is then taken over
  // the visible pixels only, and is 0 when none are visible.
  const Span parts[4] = {clip(f, x - 30, y - 30, 61, 5), clip(f, x - 30, y + 26, 61, 5),
                         clip(f, x - 30, y - 25, 5, 51), clip(f, x + 26, y - 25, 5, 51)};
  Tally hits;
  std::uint64_t total = 0;
  for (const Span& s : parts) {
    count_in_boxes(f, s, kGoldSet, hits);
    total += s.area();
  }
  return total == 0 ? 0.0 : static_cast<double>(hits.total()) / static_cast<double>(total);
}

bool marker_shows(const CapturedFrame& f, std::int64_t x, std::int64_t y) {
  // Covers columns x + 10 to x + 21 and rows y - 22 to y - 10, above and to the right of the
  // slot's centre.
  const Span s = clip(f, x + 10, y - 22, 12, 13);
  Tally yellow, red;
  count_in_boxes(f, s, kYellowSet, yellow);
  count_in_boxes(f, s, kRedSet, red);
  // Yellow has to outnumber red, so 3 yellow against 3 red does not count.
  return yellow.total() >= 3 && yellow.total() > red.total();
}

std::uint8_t bar_fill(const CapturedFrame& f, std::int64_t x, std::int64_t y, std::uint32_t w, std::uint32_t h) {
  if (w == 0) return 0;
  const Span s = clip(f, x, y, w, h);
  if (s.empty()) return 0;
  // Scanning from the right, the first column with health in it is the last one.
  for (std::uint32_t c = s.c1; c-- > s.c0;) {
    bool found = false;
    for (std::uint32_t r = s.r0; r < s.r1; ++r) {
      const std::uint8_t* p = px(f, c, r);
      // A health pixel has blue of at least 51 and more than 30 above red. One such pixel is
      // enough for its column.
      found |= (p[0] >= 51) & (p[2] + 30 < p[0]);
    }
    // Measured against the calibrated width, not the part in the frame: with x = 10 and w = 100, a
    // last match in column 60 gives 50.
    if (found) return percent(static_cast<std::uint64_t>(c - x), w);
  }
  return 0;
}

void resource_bar(const CapturedFrame& f, const Region& reg, GameState& gs) {
  const std::int64_t x = reg.x, y = reg.y;
  int max[3] = {0, 0, 0};  // blue, green, red
  // Only the first 30 columns at most decide which colour channel the bar is measured in.
  const Span head = clip(f, x, y, std::min<std::uint32_t>(reg.w, 30), reg.h);
  if (!head.empty()) {
    for (std::uint32_t r = head.r0; r < head.r1; ++r) {
      const std::uint8_t* p = px(f, head.c0, r);
      for (std::uint32_t c = 0; c < head.c1 - head.c0; ++c) {
        for (int k = 0; k < 3; ++k) max[k] = std::max<int>(max[k], p[c * 4 + k]);
      }
    }
  }
  int channel = 1;
  // On a tie blue wins over both others, and green wins over red.
  if (max[0] >= max[1] && max[0] >= max[2]) {
    channel = 0;
  } else if (max[1] < max[2]) {
    channel = 2;
  }
  // A brightest value of 200 gives a threshold of 110, which a pixel must exceed. On an all-black
  // bar the threshold is 0 and nothing exceeds it, so the reading is 0.
  const int threshold = std::clamp(static_cast<int>(max[channel] * 0.55), 0, 255);

  const Span s = clip(f, x, y, reg.w, reg.h);
  std::uint64_t lit = 0;
  if (!s.empty()) {
    for (std::uint32_t c = s.c0; c < s.c1; ++c) {
      bool any = false;
      for (std::uint32_t r = s.r0; r < s.r1; ++r) any |= px(f, c, r)[channel] > threshold;
      lit += any;
    }
  }
  // Lit columns are counted wherever they are, so a dark gap lowers the value by its own width and
  // does not cut off what follows.
  gs.focus = percent(lit, reg.w);
  gs.focus_max = 100;
}

bool cast_bar_lit(const CapturedFrame& f, const Region& reg) {
  const Span s = clip(f, reg.x, reg.y, reg.w, reg.h);
  if (s.empty()) return false;
  std::uint64_t sum = 0;
  for (std::uint32_t r = s.r0; r < s.r1; ++r) {
    const std::uint8_t* p = px(f, s.c0, r);
    for (std::uint32_t c = 0; c < s.c1 - s.c0; ++c) sum += (p[c * 4] + p[c * 4 + 1] + p[c * 4 + 2]) / 3;
  }
  // Integer division rounds the mean brightness down: a sum of 815 over 10 pixels gives 81 and
  // counts as lit, 809 gives 80 and does not.
  return sum / s.area() >= 81;
}

std::uint8_t enemy_health(const CapturedFrame& f, const Region& reg) {
  const Span s = clip(f, reg.x, reg.y, reg.w, reg.h);
  if (s.empty()) return 0;
  const std::uint32_t rows = s.r1 - s.r0;
  for (std::uint32_t c = s.c1; c-- > s.c0;) {
    // Counts pixels whose red is at least 101 and more than 30 above green. In a column of 10
    // rows, 3 such pixels are not enough (30 > 30 fails) and 4 are.
    std::uint32_t red = 0;
    for (std::uint32_t r = s.r0; r < s.r1; ++r) {
      const std::uint8_t* p = px(f, c, r);
      red += (p[2] >= 101) & (p[1] + 30 < p[2]);
    }
    // More than 30 % of the column, in exact integers.
    if (std::uint64_t{red} * 10 > std::uint64_t{rows} * 3) return percent(c - reg.x, reg.w);
  }
  return 0;
}

void party_frames(const CapturedFrame& f, const Region& reg, GameState& gs) {
  static const char* const kKeys[3] = {"party_0", "party_1", "party_2"};
  const std::uint32_t quarter = reg.h / 4;
  std::uint8_t values[3];
  for (int i = 0; i < 3; ++i) {
    // Centres a strip of up to 10 rows in each of the first three quarters of the region. With y =
    // 100 and h = 80 the strips start at rows 105, 125 and 145.
    const std::int64_t row = std::int64_t{reg.y} + reg.h / 8 - 5 + std::int64_t{i} * quarter;
    values[i] = bar_fill(f, reg.x, row, reg.w, std::min<std::uint32_t>(quarter, 10));
  }
  // The map normally holds exactly these keys; updating in place spares the
  // allocations of clearing and refilling it every frame.
  bool exact = gs.party.size() == 3;
  for (int i = 0; exact && i < 3; ++i) exact = gs.party.count(kKeys[i]) == 1;
  if (!exact) {
    gs.party.clear();
    for (int i = 0; i < 3; ++i) gs.party.emplace(kKeys[i], 0);
  }
  for (int i = 0; i < 3; ++i) gs.party.find(kKeys[i])->second = values[i];
}

}  // namespace

ProbeConfig probe_config(const PixelConfig& c) {
  // Filled by position, so this order has to follow the member order of ProbeConfig.
  return ProbeConfig{c.slot_centers, c.sat_threshold, c.center_ratio, c.resource_bar, c.hp_bar,
                     c.cast_bar,     c.party_frames,  c.enemy_hp_bar, c.buff_bar};
}

std::uint8_t bar_fill_percent(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                              std::uint32_t h) {
  return bar_fill(frame, x, y, w, h);
}

// The caller must already hold write access to `gs`. The calibration lock is taken inside, after
// the game state, and released again before pixels are read.
FrameOutcome analyse_frame_locked(CaptureState& state, const CapturedFrame& f, GameState& gs,
                                  Locked<PixelConfig>& pixel_config, TimePoint now) {
  ProbeConfig cfg;
  {
    auto c = pixel_config.lock_ignoring_poison();
    cfg = probe_config(*c);
  }
  FrameOutcome out;

  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::int64_t x = cfg.slot_centers[i].x, y = cfg.slot_centers[i].y;
    // A zero coordinate marks a slot without a position; its earlier reading stays as it was.
    if (x == 0 || y == 0) continue;
    SlotReading& slot = gs.slots[i];
    // Near the left or top edge the square is moved rather than cut: x = 10 starts it at 0 and it
    // stays 30 wide.
    const double outer = mean_chroma(f, clip(f, x - std::min<std::int64_t>(x, 15), y - std::min<std::int64_t>(y, 15), 30, 30));
    const double centre = mean_chroma(f, clip(f, x - 6, y - 6, 12, 12));
    slot.outer_saturation = outer;
    slot.center_saturation = centre;
    // The slot must be colourful overall, and its centre colourful enough in relation. With a
    // ratio of 0.5 and a threshold of 25, outer 60 and centre 40 pass, since 30 < 40 and 25 < 60.
    const bool ready_now = (cfg.center_ratio * outer < centre) && (cfg.sat_threshold < outer);

    bool value = state.committed_ready[i];
    // One frame that agrees with the committed value restarts the count, so a change needs three
    // differing frames in a row. Until then the old value is published.
    if (ready_now == state.committed_ready[i]) {
      state.change_count[i] = 0;
    } else if (++state.change_count[i] >= 3) {
      state.committed_ready[i] = ready_now;
      state.change_count[i] = 0;
      value = ready_now;
      const std::uint16_t bit = static_cast<std::uint16_t>(1u << i);
      if (ready_now) {
        out.became_ready |= bit;
        log_line("[PXL] slot=" + std::to_string(i) + " ready (CD\u2192ready)");
      } else {
        // Stamped only when a committed ready slot turns not ready, so flicker shorter than three
        // frames does not restart a cooldown.
        gs.cooldown_started[i] = now;
        out.became_not_ready |= bit;
        log_line("[PXL] slot=" + std::to_string(i) + " CD start (ready\u2192!ready)");
      }
    }
    slot.ready = value;
    slot.on_cooldown = !value;
  }

  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::int64_t x = cfg.slot_centers[i].x, y = cfg.slot_centers[i].y;
    if (x == 0 || y == 0) continue;
    // Runs after the debounce and overrides just the published reading. committed_ready and the
    // outcome bits are untouched, so the debounced value returns once the marker is gone.
    if (marker_shows(f, x, y)) {
      gs.slots[i].ready = true;
      gs.slots[i].on_cooldown = false;
    }
  }

  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::int64_t x = cfg.slot_centers[i].x, y = cfg.slot_centers[i].y;
    if (x == 0 || y == 0) continue;
    double ratio = gold_ratio(f, x, y);
    if (ratio >= 0.08) {
      // Keeps a glow alive through short gaps: after a reading of 0.2, the next weak frames
      // publish 0.08 three times and then 0. Published values are thus either 0 or at least 0.08.
      state.gold_hold[i] = 3;
    } else if (state.gold_hold[i] > 0) {
      --state.gold_hold[i];
      ratio = 0.08;
    } else {
      ratio = 0.0;
    }
    gs.slots[i].gold_ratio = ratio;
  }

  // The caller advances frame_count; this code only reads it. The full calibration is copied, so
  // its lock is not held during buff matching.
  if (state.frame_count % 30 == 0) {
    PixelConfig full;
    {
      auto c = pixel_config.lock_ignoring_poison();
      full = *c;
    }
    buff_step(state, f, gs, full);
  }

  // A region of zero width is skipped here and below, which leaves the previous reading in place.
  if (cfg.resource_bar.w != 0) resource_bar(f, cfg.resource_bar, gs);

  if (cfg.hp_bar.w != 0) {
    const std::uint8_t reading = bar_fill(f, cfg.hp_bar.x, cfg.hp_bar.y, cfg.hp_bar.w, cfg.hp_bar.h);
    const std::uint8_t p = state.last_player_hp;
    // A sudden large rise may be a misread (a heal overlay, a flash), so its
    // first frame is held back; a second frame still showing it is a real heal
    // and is taken, or health would stay stuck low after every big heal.
    const bool large_rise = reading > p && reading - p >= 31 && p >= 11;
    // From 40, readings of 90 and 90 publish 40 and then 90. From 5 a rise to 90 is taken at once,
    // because the last value is below 11, and drops are not held back at all.
    const bool hold = large_rise && !state.hp_rise_pending;
    // Any frame that is not held clears the flag, so a later large rise is held back again for one
    // frame.
    state.hp_rise_pending = hold;
    const std::uint8_t hp = hold ? p : reading;
    state.last_player_hp = hp;
    gs.player_health_pct = hp;
  }

  if (cfg.cast_bar.w != 0) gs.casting = cast_bar_lit(f, cfg.cast_bar);

  if (cfg.party_frames.w != 0 && cfg.party_frames.h != 0) party_frames(f, cfg.party_frames, gs);

  if (cfg.enemy_hp_bar.w != 0) gs.target_health_pct = enemy_health(f, cfg.enemy_hp_bar);

  return out;
}

FrameOutcome analyse_frame(CaptureState& state, const CapturedFrame& frame, RwLocked<GameState>& game_state,
                           Locked<PixelConfig>& pixel_config, TimePoint now) {
  // The write lock spans the whole analysis, so readers see the readings of a complete frame and
  // not a mix of two.
  auto gs = game_state.write();
  return analyse_frame_locked(state, frame, *gs, pixel_config, now);
}

}  // namespace quillon
