/*
 * Scores how well each loaded buff icon matches the buff bar of a captured frame, as the best
 * normalised cross-correlation over all placements, and records in the game state which ones are
 * showing. A step loads icons still missing from disk, copies the in-frame part of the bar into a
 * scratch with integral images and channel spectra, then scores icon after icon against it.
 * Placements inside the frame are computed in integers, those reaching outside it in floating
 * point by the plain formula. The scratch must be prepared for the same frame and bar before
 * scoring, and keeps its transforms while the bar's size stays the same.
 */
#include "capture/buff_match.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "capture/probes.h"
#include "capture/real_fft.h"
#include "common/log.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

std::string three_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// The coordinates are 64-bit so that a bar placed near the 32-bit limit cannot wrap back into the
// frame: 4294967295 + 1 stays 4294967296 here instead of becoming 0.
bool in_frame(const CapturedFrame& f, std::uint64_t col, std::uint64_t row) { return col < f.width && row < f.height; }

// The formula as written, for placements that reach outside the frame (those
// pixels are skipped, the mean still divides by the full sample count).
double placement_ncc_direct(const CapturedFrame& frame, const Region& bar, const BuffTemplate& t, std::uint32_t dx,
                            std::uint32_t dy, double mt, double nt) {
  const double n = static_cast<double>(t.width) * t.height * 3;
  double sum = 0;
  for (std::uint32_t r = 0; r < t.height; ++r) {
    for (std::uint32_t c = 0; c < t.width; ++c) {
      const std::uint64_t col = std::uint64_t{bar.x} + dx + c, row = std::uint64_t{bar.y} + dy + r;
      if (!in_frame(frame, col, row)) continue;
      const std::uint8_t* p = frame.pixels.data() + row * frame.stride + col * 4;
      sum += p[2] / 255.0 + p[1] / 255.0 + p[0] / 255.0;
    }
  }
  const double mp = sum / n;
  double cross = 0, dev = 0;
  for (std::uint32_t r = 0; r < t.height; ++r) {
    for (std::uint32_t c = 0; c < t.width; ++c) {
      const std::uint64_t col = std::uint64_t{bar.x} + dx + c, row = std::uint64_t{bar.y} + dy + r;
      if (!in_frame(frame, col, row)) continue;
      const std::uint8_t* p = frame.pixels.data() + row * frame.stride + col * 4;
      const double* s = t.samples.data() + (static_cast<std::size_t>(r) * t.width + c) * 3;
      // Frame pixels hold blue first, so they are read backwards to line up with the red, green,
      // blue order of the icon's samples.
      const double v[3] = {p[2] / 255.0 - mp, p[1] / 255.0 - mp, p[0] / 255.0 - mp};
      for (int k = 0; k < 3; ++k) {
        cross += (s[k] - mt) * v[k];
        dev += v[k] * v[k];
      }
    }
  }
  // A flat patch, or one with no pixel in the frame, has no deviation; the floor avoids dividing
  // by zero and the score comes out as 0. The caller has already floored `nt` in the same way.
  return cross / (std::max(std::sqrt(dev), 0.000001) * nt);
}

// The 32-bit total has room for 33025 products of 255 * 255, which bounds the row length this can
// take.
[[gnu::always_inline]] inline std::int32_t dot_row(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t len) {
  std::int32_t acc = 0;
  for (std::uint32_t i = 0; i < len; ++i) acc += static_cast<std::int32_t>(a[i]) * static_cast<std::int32_t>(b[i]);
  return acc;
}

// Sum over the icon's rows of the byte-wise products with the bar at (x0, y0).
[[gnu::always_inline]] inline std::int64_t cross_sum(const BuffTemplate& t, const BuffScratch& s, std::size_t x0,
                                                     std::size_t y0) {
  const std::uint32_t row_len = t.width * 3;
  // Positions count from the bar's corner, and scratch rows are packed without padding. The whole
  // icon must fit in the scratch at (x0, y0), as nothing here checks the bounds.
  const std::uint8_t* base = s.rgb.data() + (y0 * s.cols + x0) * 3;
  std::int64_t d = 0;
  for (std::uint32_t r = 0; r < t.height; ++r) {
    d += dot_row(t.bytes.data() + std::size_t{r} * row_len, base + std::size_t{r} * s.cols * 3, row_len);
  }
  return d;
}

// The products are nearly all of the matching time; where the CPU has AVX2
// they go through sixteen bytes at a time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// len >= 16: the last, overlapping load keeps only the bytes not yet counted.
__attribute__((target("avx2"))) inline __m256i dot_row_avx2(const std::uint8_t* a, const std::uint8_t* b,
                                                            std::uint32_t len, __m256i acc) {
  std::uint32_t i = 0;
  for (; i + 16 <= len; i += 16) {
    // Bytes are widened to 16 bits because values up to 255 do not fit a signed byte. The
    // multiply-add then sums neighbouring products, leaving eight 32-bit lanes.
    const __m256i wa = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
    const __m256i wb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(wa, wb));
  }
  if (i < len) {
    static const std::int16_t keep[32] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // With len 36 the loop has done 32 bytes and 4 remain: loading from keep + 4 gives twelve
    // zeros and four ones-masks, so of bytes 20 to 35 only 32 to 35 count.
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep + (len - i)));
    const __m256i wa = _mm256_and_si256(
        mask, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + len - 16))));
    const __m256i wb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + len - 16)));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(wa, wb));
  }
  return acc;
}

__attribute__((target("avx2"))) std::int64_t cross_sum_avx2(const BuffTemplate& t, const BuffScratch& s,
                                                            std::size_t x0, std::size_t y0) {
  const std::uint32_t row_len = t.width * 3;
  // The overlapping last load would start before the row if it had fewer than 16 bytes, so icons
  // up to 5 pixels wide (15 bytes) take the plain loop.
  if (row_len < 16) return cross_sum(t, s, x0, y0);
  const std::uint8_t* base = s.rgb.data() + (y0 * s.cols + x0) * 3;
  // A 32-bit lane gains at most 2 * 255 * 255 per 16-byte step, so the lanes
  // are emptied into 64 bits before 16000 steps can overflow them.
  const std::uint32_t steps_per_row = row_len / 16 + 1;
  // An icon 32 pixels wide has 96 bytes a row, counted as 7 steps, so the lanes are emptied every
  // 2285 rows. The minimum of 1 keeps the outer loop advancing for very wide icons.
  const std::uint32_t rows_per_flush = std::max<std::uint32_t>(1, 16000 / steps_per_row);
  std::int64_t d = 0;
  for (std::uint32_t r0 = 0; r0 < t.height; r0 += rows_per_flush) {
    __m256i acc = _mm256_setzero_si256();
    for (std::uint32_t r = r0; r < std::min(t.height, r0 + rows_per_flush); ++r) {
      acc = dot_row_avx2(t.bytes.data() + std::size_t{r} * row_len, base + std::size_t{r} * s.cols * 3, row_len, acc);
    }
    alignas(32) std::int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    for (std::int32_t v : lanes) d += v;
  }
  return d;
}
// Asked once at static initialisation; the comma runs the CPU detection before its result is read.
const bool kAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// Both routes give the same integer, so the choice of CPU path changes the speed and not the
// score.
std::int64_t cross_term(const BuffTemplate& t, const BuffScratch& s, std::size_t x0, std::size_t y0) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kAvx2) return cross_sum_avx2(t, s, x0, y0);
#endif
  return cross_sum(t, s, x0, y0);
}

// The cross term of every placement at once: the correlation of the bar with
// the icon is the inverse transform of the product of their spectra, summed
// over the three channels. Sums of byte products are integers far below 2^53,
// so the rounded result is exact; a value that lies off an integer (it never
// should) is computed directly instead.
using Spectrum = AlignedArray<Complex>;

}  // namespace

// Transforms and buffers for one bar size. The bar spectra must be filled for the current frame
// before `correlate`, whose result lasts until the next call. Scoring writes here even through a
// const scratch, so two scores must not run at once on the same one.
struct BuffSpectra {
  std::uint32_t rows = 0, cols = 0;  // the bar's in-frame size
  std::unique_ptr<RealFft2d> fft;    // at least that size; placements that fit never wrap around
  AlignedArray<double> plane;
  std::unique_ptr<Spectrum> bar[3];
  std::unique_ptr<Spectrum> product;
  // Icon spectra for this bar size, recognised by their bytes.
  struct Icon {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0, height = 0;
    std::unique_ptr<Spectrum> channels[3];
  };
  // Grows by one entry for each distinct icon and is emptied only when a new bar size replaces the
  // whole object.
  std::vector<Icon> icons;
  // The correlation of the last scored template, `cols` values a row.
  std::vector<double> correlation;

  // `plane` is sized from `fft`, which works because members are initialised in declaration order;
  // keep `fft` declared before it.
  BuffSpectra(std::uint32_t r, std::uint32_t c)
      : rows(r), cols(c), fft(make_real_fft(r, c)), plane(std::size_t{fft->rows()} * fft->cols()) {
    for (auto& b : bar) b = std::make_unique<Spectrum>(fft->bins());
    product = std::make_unique<Spectrum>(fft->bins());
  }

  // One channel (0 red, 1 green, 2 blue) of packed RGB rows of `w` pixels, zero-padded.
  void transform(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h, int channel, Spectrum& out) {
    const std::size_t stride = fft->cols();
    // The plane still holds the previous transform's values; without clearing, a small icon would
    // be surrounded by leftovers of the bar.
    std::fill(plane.data(), plane.data() + plane.size(), 0.0);
    for (std::uint32_t r = 0; r < h; ++r) {
      for (std::uint32_t c = 0; c < w; ++c) plane[std::size_t{r} * stride + c] = rgb[(std::size_t{r} * w + c) * 3 + channel];
    }
    fft->forward(plane.data(), out.data());
  }

  // Finds an icon by size and bytes, not by id, so a changed image gets new spectra and two ids
  // with the same image share one entry. The returned reference holds only until the next icon is
  // added, which may move the list.
  const Icon& icon(const BuffTemplate& t) {
    for (const Icon& i : icons) {
      if (i.width == t.width && i.height == t.height && i.bytes == t.bytes) return i;
    }
    Icon i;
    i.bytes = t.bytes;
    i.width = t.width;
    i.height = t.height;
    for (int ch = 0; ch < 3; ++ch) {
      i.channels[ch] = std::make_unique<Spectrum>(fft->bins());
      transform(t.bytes.data(), t.width, t.height, ch, *i.channels[ch]);
    }
    icons.push_back(std::move(i));
    return icons.back();
  }

  // correlation[dy * cols + dx] = sum over the icon of icon byte x bar byte.
  void correlate(const BuffTemplate& t) {
    const Icon& i = icon(t);
    Complex* p = product->data();
    const std::size_t bins = fft->bins();
    for (std::size_t k = 0; k < bins; ++k) {
      // The conjugate makes the product a correlation instead of a convolution. Adding the
      // channels while still in the spectrum means one inverse transform serves all three.
      double re = 0, im = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const Complex a = (*i.channels[ch])[k];
        const Complex b = (*bar[ch])[k];
        // conj(a) * b
        re += a.real() * b.real() + a.imag() * b.imag();
        im += a.real() * b.imag() - a.imag() * b.real();
      }
      p[k] = {re, im};
    }
    fft->inverse(p, plane.data());
    const std::size_t stride = fft->cols();
    // The inverse transform leaves its values multiplied by the number of plane cells; this brings
    // them back to plain sums of byte products.
    const double scale = 1.0 / (static_cast<double>(fft->rows()) * fft->cols());
    correlation.resize(std::size_t{rows} * cols);
    // The plane may be wider than the bar, hence the two row lengths. Entries where the icon would
    // overrun the bar's in-frame part are copied too, but hold no usable sum and are not read by
    // the scoring.
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < cols; ++c) correlation[r * cols + c] = plane[r * stride + c] * scale;
    }
  }
};

namespace {

// Refreshes the bar's spectra for each frame, but builds a new object only when the in-frame size
// changes, since the length of every cached icon spectrum depends on it. An empty bar keeps the
// old object, which no icon can then fit.
void prepare_spectra(BuffScratch& s) {
  if (s.cols == 0 || s.rows == 0) return;
  if (!s.spectra || s.spectra->rows != s.rows || s.spectra->cols != s.cols) {
    s.spectra = std::make_shared<BuffSpectra>(s.rows, s.cols);
  }
  for (int ch = 0; ch < 3; ++ch) s.spectra->transform(s.rgb.data(), s.cols, s.rows, ch, *s.spectra->bar[ch]);
}

}  // namespace

// `rgb` must hold w * h * 3 packed bytes. Besides the samples for the plain formula, this
// precomputes the integer terms that do not depend on the placement.
BuffTemplate make_buff_template(std::string id_text, const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h) {
  BuffTemplate t;
  t.id_text = std::move(id_text);
  t.width = w;
  t.height = h;
  const std::size_t n = static_cast<std::size_t>(w) * h * 3;
  t.bytes.assign(rgb, rgb + n);
  t.samples.resize(n);
  std::int64_t sq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    t.samples[i] = rgb[i] / 255.0;
    t.byte_sum += rgb[i];
    sq += std::int64_t{rgb[i]} * rgb[i];
  }
  // This is n squared times the variance, kept as an exact integer, so it is 0 only for a flat
  // icon. One pixel of 10, 20, 30 gives 3 * 1400 - 60 * 60 = 600; one of 7, 7, 7 gives 0.
  t.spread = static_cast<std::int64_t>(n) * sq - t.byte_sum * t.byte_sum;
  return t;
}

void prepare_buff_bar(const CapturedFrame& frame, const Region& bar, BuffScratch& s) {
  // Clips the bar to the frame: x 1900 and width 100 in a 1920-pixel frame leave 20 columns.
  // Testing the start first keeps the unsigned subtraction from wrapping when the bar begins
  // beyond the edge.
  s.cols = bar.x < frame.width ? std::min<std::uint32_t>(bar.w, frame.width - bar.x) : 0;
  s.rows = bar.y < frame.height ? std::min<std::uint32_t>(bar.h, frame.height - bar.y) : 0;
  const std::size_t stride = std::size_t{s.cols} + 1;
  s.rgb.resize(std::size_t{s.cols} * s.rows * 3);
  // The tables have an extra zero row and column, so a placement at the bar's left or top edge
  // needs no special case.
  s.sum.assign(stride * (s.rows + 1), 0);
  s.sum_sq.assign(stride * (s.rows + 1), 0);
  for (std::uint32_t r = 0; r < s.rows; ++r) {
    const std::uint8_t* src = frame.pixels.data() + std::size_t{bar.y + r} * frame.stride + std::size_t{bar.x} * 4;
    std::uint8_t* dst = s.rgb.data() + std::size_t{r} * s.cols * 3;
    std::int64_t row_sum = 0, row_sq = 0;
    for (std::uint32_t c = 0; c < s.cols; ++c) {
      const std::uint8_t red = src[c * 4 + 2], green = src[c * 4 + 1], blue = src[c * 4];
      dst[c * 3] = red;
      dst[c * 3 + 1] = green;
      dst[c * 3 + 2] = blue;
      row_sum += red + green + blue;
      row_sq += red * red + green * green + blue * blue;
      // Each cell holds the total of all pixels above and to the left, its own included: the cell
      // above plus the running sum of this row.
      s.sum[(r + 1) * stride + c + 1] = s.sum[r * stride + c + 1] + row_sum;
      s.sum_sq[(r + 1) * stride + c + 1] = s.sum_sq[r * stride + c + 1] + row_sq;
    }
  }
  prepare_spectra(s);
}

// Returns the best score, from 0 for no match up to about 1 for a perfect one. Negative
// correlations count as 0, and so does an icon that is empty or larger than the bar.
double buff_score(const CapturedFrame& frame, const Region& bar, const BuffTemplate& t, const BuffScratch& s) {
  if (t.width > bar.w || t.height > bar.h || t.width == 0 || t.height == 0) return 0.0;
  const std::int64_t n = std::int64_t{t.width} * t.height * 3;
  // Per-template terms of the direct formula, for placements partly outside the frame.
  double mt = 0, nt = 0;
  bool direct_ready = false;

  const std::size_t stride = std::size_t{s.cols} + 1;
  // Placements wholly in the frame take their cross terms from one correlation.
  const bool inside = t.width <= s.cols && t.height <= s.rows && s.spectra && t.spread != 0;
  // The loop reads the correlation only for non-flat icons at placements inside the frame, which
  // is exactly when this has run.
  if (inside) s.spectra->correlate(t);
  double best = 0.0;
  for (std::uint32_t dy = 0; dy + t.height <= bar.h; ++dy) {
    for (std::uint32_t dx = 0; dx + t.width <= bar.w; ++dx) {
      if (dx + t.width > s.cols || dy + t.height > s.rows) {
        // The icon's mean and norm are worked out at the first placement that needs them, so a bar
        // wholly in the frame never pays for them.
        if (!direct_ready) {
          for (double v : t.samples) mt += v;
          mt /= static_cast<double>(n);
          for (double v : t.samples) nt += (v - mt) * (v - mt);
          nt = std::max(std::sqrt(nt), 0.000001);
          direct_ready = true;
        }
        best = std::max(best, placement_ncc_direct(frame, bar, t, dx, dy, mt, nt));
        continue;
      }
      // Everything but the cross term comes from the integral images; in
      // integers the score is (n*D - At*Af) / sqrt(spread_f * spread_t).
      const std::size_t x0 = dx, y0 = dy, x1 = dx + t.width, y1 = dy + t.height;
      // Four table corners give the patch's total whatever its size: the large rectangle, less the
      // strips above and to the left, plus the corner taken away twice.
      const std::int64_t af = s.sum[y1 * stride + x1] - s.sum[y0 * stride + x1] - s.sum[y1 * stride + x0] +
                              s.sum[y0 * stride + x0];
      const std::int64_t bf = s.sum_sq[y1 * stride + x1] - s.sum_sq[y0 * stride + x1] -
                              s.sum_sq[y1 * stride + x0] + s.sum_sq[y0 * stride + x0];
      const std::int64_t spread_f = n * bf - af * af;
      // A flat patch or a flat icon has no correlation (the floors of the formula leave 0).
      if (spread_f == 0 || t.spread == 0) continue;
      const double c = s.spectra->correlation[y0 * s.cols + x0];
      const double rounded = std::nearbyint(c);
      const std::int64_t d =
          std::abs(c - rounded) < 0.25 ? static_cast<std::int64_t>(rounded) : cross_term(t, s, x0, y0);
      // Icon bytes 10, 20, 30 over a patch of 20, 40, 60: d is 2800 and the sums are 60 and 120,
      // so num is 8400 - 7200 = 1200. The spreads are 600 and 2400, the root of their product is
      // 1200, and the score is 1 although the patch is twice as bright.
      const std::int64_t num = n * d - t.byte_sum * af;
      if (num <= 0) continue;
      // The spreads are multiplied as doubles because each can reach about 1.5e11 for a 32 x 32
      // icon, and their product would overflow 64 bits.
      best = std::max(best, static_cast<double>(num) /
                                std::sqrt(static_cast<double>(spread_f) * static_cast<double>(t.spread)));
    }
  }
  return best;
}

// Writes a 32-bit BMP: 54 bytes of headers, then the pixels as the frame stores them. Four-byte
// pixels need no row padding, so a 200 x 40 bar gives 32054 bytes.
std::string buff_bar_bitmap(const CapturedFrame& frame, const Region& bar) {
  const std::uint32_t size = bar.w * bar.h * 4 + 54;
  std::string out;
  out.reserve(size);
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  out += "BM";
  put32(size);
  put32(0);
  put32(54);
  put32(40);
  put32(bar.w);
  put32(bar.h);
  put16(1);
  put16(32);
  // Zeros for the rest of the info header: no compression and no palette.
  out.append(24, '\0');
  // A positive height in the header means the bottom row comes first. The test before the
  // decrement lets the unsigned counter end after row 0.
  for (std::uint32_t i = bar.h; i-- > 0;) {
    for (std::uint32_t c = 0; c < bar.w; ++c) {
      const std::uint64_t col = std::uint64_t{bar.x} + c, row = std::uint64_t{bar.y} + i;
      if (in_frame(frame, col, row)) {
        out.append(reinterpret_cast<const char*>(frame.pixels.data() + row * frame.stride + col * 4), 4);
      } else {
        // Outside the frame the picture is opaque black. The length is given because the text
        // starts with zero bytes.
        out.append("\0\0\0\xff", 4);
      }
    }
  }
  return out;
}

// Called on every step, but ids already loaded are skipped, so the disk is searched only for those
// still missing. An id without an image is looked for again next time.
void load_buff_templates(CaptureState& state, const std::vector<std::string>& tracked) {
  const std::string& folder = state.icon_folder;
  std::error_code ec;
  if (!fs::exists(folder, ec) || ec) {
    log_line("[BUFF] disk game-data not available, buff scanning disabled");
    return;
  }
  for (const std::string& id : tracked) {
    bool have = std::any_of(state.templates.begin(), state.templates.end(),
                            [&](const BuffTemplate& t) { return t.id_text == id; });
    if (have) continue;

    std::vector<fs::path> heroes;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      log_line("[BUFF] ERROR icon_base not found: " + folder);
      log_line("[BUFF] template NOT FOUND for aid=" + id + " in " + folder);
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) heroes.push_back(it->path());
    }
    // Listing order is the file system's; sorting by name keeps "first" stable.
    std::sort(heroes.begin(), heroes.end());

    bool loaded = false;
    for (const fs::path& hero : heroes) {
      std::vector<fs::path> files;
      for (fs::directory_iterator f(hero, ec); !ec && f != fs::directory_iterator(); f.increment(ec)) {
        if (!f->is_directory(ec)) files.push_back(f->path());
      }
      std::sort(files.begin(), files.end());
      // The separator keeps id 12 from taking a file such as 123.png; only 12_name.png or 12.png
      // will do.
      const std::string under = id + "_", dot = id + ".";
      auto match = std::find_if(files.begin(), files.end(), [&](const fs::path& p) {
        const std::string name = p.filename().string();
        return name.starts_with(under) || name.starts_with(dot);
      });
      if (match == files.end()) continue;
      const std::string path = hero.generic_string() + "/" + match->filename().string();
      auto image = decode_image_rgb(path);
      // An image that cannot be decoded passes the search on to the next folder, not to another
      // file in this one.
      if (!image) continue;
      state.templates.push_back(make_buff_template(id, image->pixels.data(), image->width, image->height));
      log_line("[BUFF] template loaded: aid=" + id + " w=" + std::to_string(image->width) +
               " h=" + std::to_string(image->height) + " from " + path);
      loaded = true;
      break;
    }
    if (!loaded) log_line("[BUFF] template NOT FOUND for aid=" + id + " in " + folder);
  }
}

void match_buffs(CaptureState& state, const CapturedFrame& frame, GameState& gs, const Region& bar) {
  prepare_buff_bar(frame, bar, state.buff_scratch);
  const bool periodic = state.frame_count % 120 == 0;
  for (const BuffTemplate& t : state.templates) {
    const double score = buff_score(frame, bar, t, state.buff_scratch);
    const bool active = score > 0.45;
    const std::uint32_t id = parse_u32_decimal(t.id_text).value_or(0);
    if (periodic) {
      log_line("[BUFF] aid=" + t.id_text + " NCC=" + three_decimals(score) + " active=" + (active ? "true" : "false"));
    }
    if (active) log_line("[BUFF] detected " + t.id_text + " (NCC=" + three_decimals(score) + ")");
    // Inactive icons are written as well, so a buff that has gone from the bar is cleared. An id
    // that does not parse as a number is stored under 0.
    gs.buffs[id] = BuffState{t.id_text, std::nullopt, id, active ? 1u : 0u, active};
  }
}

// Without a bar or tracked ids the stored buffs stay as they are. The snapshot comes before
// loading, so it can be saved even when no icon is found.
void buff_step(CaptureState& state, const CapturedFrame& frame, GameState& gs, const PixelConfig& config) {
  const Region& bar = config.buff_bar;
  if (bar == Region{} || config.buff_tracked.empty() || bar.w == 0 || bar.h == 0) return;
  if (state.frame_count % 120 == 0 && state.debug_buff_snapshot) {
    std::ofstream out(state.snapshot_path, std::ios::binary | std::ios::trunc);
    const std::string bmp = buff_bar_bitmap(frame, bar);
    // Closing before the check matters: buffered bytes may reach the disk only then, and a failure
    // there must not be logged as saved.
    if (out.write(bmp.data(), static_cast<std::streamsize>(bmp.size())) && (out.close(), !out.fail())) {
      log_line("[BUFF] saved debug snapshot to " + state.snapshot_path + " (" + std::to_string(bar.w) + "x" +
               std::to_string(bar.h) + ")");
    }
  }
  load_buff_templates(state, config.buff_tracked);
  match_buffs(state, frame, gs, bar);
}

std::optional<RgbImage> decode_image_rgb(const std::string& path) {
  int w = 0, h = 0, channels = 0;
  // Asking for 3 channels makes the decoder convert grey or transparent images too, so the copy
  // below can count on three bytes a pixel.
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 3);
  if (data == nullptr) return std::nullopt;
  RgbImage img;
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  img.pixels.assign(data, data + static_cast<std::size_t>(w) * h * 3);
  stbi_image_free(data);
  return img;
}

std::optional<CapturedFrame> decode_image_bgra(const std::string& path) {
  int w = 0, h = 0, channels = 0;
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (data == nullptr) return std::nullopt;
  CapturedFrame f;
  f.resize(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  // The decoder gives red first and frames hold blue first, so the two are swapped. One index
  // walks both buffers, which relies on the resized frame having no padding between rows.
  for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
    f.pixels[i] = data[i + 2];
    f.pixels[i + 1] = data[i + 1];
    f.pixels[i + 2] = data[i];
    f.pixels[i + 3] = data[i + 3];
  }
  stbi_image_free(data);
  return f;
}

}  // namespace quillon
