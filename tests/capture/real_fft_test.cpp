/*
 * Checks a two-dimensional FFT of real input against sums worked out directly. The first test
 * compares the forward half spectrum with naive_half_spectrum for several shapes, then runs the
 * inverse and expects the input back. The second transforms a zero-padded icon and bar, multiplies
 * them bin by bin and turns the product back into a correlation. Planes are stored row by row with
 * the transform's padded width, not the width asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "capture/real_fft.h"

namespace quillon {
namespace {

// The definition, term by term, over the transform's own size.
std::vector<Complex> naive_half_spectrum(const std::vector<double>& plane, std::size_t rows, std::size_t cols) {
  // Real input makes the spectrum conjugate-symmetric, so the columns past the middle add nothing
  // new: 8 columns need 5 bins a row, and 1 column needs 1.
  const std::size_t half = cols / 2 + 1;
  std::vector<Complex> out(rows * half);
  for (std::size_t u = 0; u < rows; ++u) {
    for (std::size_t v = 0; v < half; ++v) {
      Complex sum;
      for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
          const double angle = -2 * std::numbers::pi *
                               (static_cast<double>(u * r) / static_cast<double>(rows) +
                                static_cast<double>(v * c) / static_cast<double>(cols));
          sum += plane[r * cols + c] * Complex(std::cos(angle), std::sin(angle));
        }
      }
      out[u * half + v] = sum;
    }
  }
  return out;
}

std::vector<double> random_plane(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<double> plane(n);
  for (double& v : plane) v = byte(gen);
  return plane;
}

TEST(Radix2Fft, MatchesTheDefinitionAndRoundTripsAtEverySizeShape) {
  struct Case {
    std::uint32_t rows, cols, padded_rows, padded_cols;
  };
  // Each dimension grows to the next power of two, or stays if it already is one: 3x5 becomes 4x8,
  // and 7x16 becomes 8x16.
  const Case cases[] = {{1, 1, 1, 1}, {1, 8, 1, 8}, {5, 1, 8, 1}, {3, 5, 4, 8}, {2, 2, 2, 2}, {7, 16, 8, 16}, {9, 12, 16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    auto fft = make_radix2_fft(c.rows, c.cols);
    ASSERT_EQ(fft->rows(), c.padded_rows);
    ASSERT_EQ(fft->cols(), c.padded_cols);
    const std::size_t n = std::size_t{fft->rows()} * fft->cols();
    // Random values fill the whole padded plane, so its extra rows and columns are tested too.
    const auto plane = random_plane(n, c.rows * 100 + c.cols);

    AlignedArray<Complex> spectrum(fft->bins());
    fft->forward(plane.data(), spectrum.data());
    const auto expected = naive_half_spectrum(plane, fft->rows(), fft->cols());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      ASSERT_NEAR(spectrum[k].real(), expected[k].real(), 1e-6) << "bin " << k;
      ASSERT_NEAR(spectrum[k].imag(), expected[k].imag(), 1e-6) << "bin " << k;
    }

    std::vector<double> back(n);
    fft->inverse(spectrum.data(), back.data());
    // The inverse does not scale: a 4x8 round trip returns each value times 32, hence the division
    // by n.
    for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(back[i] / static_cast<double>(n), plane[i], 1e-9) << "value " << i;
  }
}

// What buff matching relies on: where the icon fits without wrapping, the
// padded transform's correlation equals the sum of products.
TEST(Radix2Fft, PaddedCorrelationIsExactWhereTheIconFits) {
  const std::uint32_t rows = 6, cols = 11, icon_rows = 3, icon_cols = 4;
  auto fft = make_radix2_fft(rows, cols);
  const std::size_t n = std::size_t{fft->rows()} * fft->cols();
  const auto bar_values = random_plane(rows * cols, 1), icon_values = random_plane(icon_rows * icon_cols, 2);
  // The 6x11 bar sits in an 8x16 plane. The icon uses the same plane size so that the bins of both
  // line up.
  std::vector<double> bar(n, 0.0), icon(n, 0.0);
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) bar[r * fft->cols() + c] = bar_values[r * cols + c];
  }
  for (std::uint32_t r = 0; r < icon_rows; ++r) {
    for (std::uint32_t c = 0; c < icon_cols; ++c) icon[r * fft->cols() + c] = icon_values[r * icon_cols + c];
  }
  AlignedArray<Complex> a(fft->bins()), b(fft->bins());
  fft->forward(icon.data(), a.data());
  fft->forward(bar.data(), b.data());
  // Conjugating the icon's bins makes the product a correlation; without it the result would be a
  // convolution. Conjugating the bar instead would put each sum at the mirrored offset.
  for (std::size_t k = 0; k < fft->bins(); ++k) b[k] = std::conj(a[k]) * b[k];
  std::vector<double> correlation(n);
  fft->inverse(b.data(), correlation.data());

  // Stops where the icon would leave the bar: dy runs from 0 to 3 and dx from 0 to 7.
  for (std::uint32_t dy = 0; dy + icon_rows <= rows; ++dy) {
    for (std::uint32_t dx = 0; dx + icon_cols <= cols; ++dx) {
      double sum = 0;
      for (std::uint32_t r = 0; r < icon_rows; ++r) {
        for (std::uint32_t c = 0; c < icon_cols; ++c) {
          sum += icon_values[r * icon_cols + c] * bar_values[(dy + r) * cols + dx + c];
        }
      }
      EXPECT_NEAR(correlation[dy * fft->cols() + dx] / static_cast<double>(n), sum, 1e-6) << dx << "," << dy;
    }
  }
}

}  // namespace
}  // namespace quillon
