// A radix-2 transform behind capture/real_fft.h, for systems without FFTW.
// Rows are transformed two at a time as one complex line (the first in the
// real part, the second in the imaginary part), then the half-spectrum's
// columns as complex lines.
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "capture/real_fft.h"

namespace quillon {
namespace {

std::uint32_t power_of_two_at_least(std::uint32_t n) {
  std::uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Products spelled out: std::complex's operator* checks for infinities on every call.
Complex times(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The complex transform of one line of a power-of-two length, in place, unscaled.
class Radix2Line {
 public:
  explicit Radix2Line(std::size_t n) : n_(n), reversed_(n), twiddles_(n / 2) {
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t r = 0;
      for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      reversed_[i] = r;
    }
    for (std::size_t k = 0; k < twiddles_.size(); ++k) {
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
      twiddles_[k] = {std::cos(angle), std::sin(angle)};
    }
  }

  void run(Complex* x, bool inverse) const {
    for (std::size_t i = 0; i < n_; ++i) {
      if (i < reversed_[i]) std::swap(x[i], x[reversed_[i]]);
    }
    for (std::size_t len = 2; len <= n_; len <<= 1) {
      const std::size_t half = len / 2, step = n_ / len;
      for (std::size_t start = 0; start < n_; start += len) {
        for (std::size_t k = 0; k < half; ++k) {
          Complex w = twiddles_[k * step];
          if (inverse) w = std::conj(w);
          const Complex u = x[start + k], v = times(x[start + k + half], w);
          x[start + k] = u + v;
          x[start + k + half] = u - v;
        }
      }
    }
  }

 private:
  std::size_t n_;
  std::vector<std::size_t> reversed_;
  std::vector<Complex> twiddles_;
};

class Radix2Fft final : public RealFft2d {
 public:
  Radix2Fft(std::uint32_t rows, std::uint32_t cols)
      : RealFft2d(rows, cols), row_(cols), column_(rows), line_(cols), column_values_(rows) {}

  void forward(const double* plane, Complex* spectrum) override {
    const std::size_t r_count = rows(), c_count = cols(), half = c_count / 2 + 1;
    for (std::size_t r = 0; r < r_count; r += 2) {
      const double* a = plane + r * c_count;
      const double* b = r + 1 < r_count ? a + c_count : nullptr;
      for (std::size_t c = 0; c < c_count; ++c) line_[c] = {a[c], b != nullptr ? b[c] : 0.0};
      row_.run(line_.data(), false);
      // Z = A + iB with A and B Hermitian: A = (Z[k] + conj Z[-k]) / 2, B = (Z[k] - conj Z[-k]) / 2i.
      for (std::size_t k = 0; k < half; ++k) {
        const Complex z = line_[k], mirror = std::conj(line_[(c_count - k) % c_count]);
        spectrum[r * half + k] = (z + mirror) * 0.5;
        if (b != nullptr) spectrum[(r + 1) * half + k] = times(z - mirror, {0.0, -0.5});
      }
    }
    columns(spectrum, false);
  }

  void inverse(Complex* spectrum, double* plane) override {
    const std::size_t r_count = rows(), c_count = cols(), half = c_count / 2 + 1;
    columns(spectrum, true);
    for (std::size_t r = 0; r < r_count; r += 2) {
      const Complex* a = spectrum + r * half;
      const Complex* b = r + 1 < r_count ? a + half : nullptr;
      for (std::size_t k = 0; k < c_count; ++k) {
        Complex x, y;
        if (k < half) {
          x = a[k];
          y = b != nullptr ? b[k] : Complex{};
          // The first and the middle bin of a real line's spectrum are real.
          if (k == 0 || 2 * k == c_count) x = x.real(), y = y.real();
        } else {
          x = std::conj(a[c_count - k]);
          y = b != nullptr ? std::conj(b[c_count - k]) : Complex{};
        }
        line_[k] = {x.real() - y.imag(), x.imag() + y.real()};
      }
      row_.run(line_.data(), true);
      for (std::size_t c = 0; c < c_count; ++c) {
        plane[r * c_count + c] = line_[c].real();
        if (b != nullptr) plane[(r + 1) * c_count + c] = line_[c].imag();
      }
    }
  }

 private:
  void columns(Complex* spectrum, bool inverse) {
    const std::size_t r_count = rows(), half = cols() / 2 + 1;
    for (std::size_t k = 0; k < half; ++k) {
      for (std::size_t r = 0; r < r_count; ++r) column_values_[r] = spectrum[r * half + k];
      column_.run(column_values_.data(), inverse);
      for (std::size_t r = 0; r < r_count; ++r) spectrum[r * half + k] = column_values_[r];
    }
  }

  Radix2Line row_, column_;
  std::vector<Complex> line_, column_values_;
};

}  // namespace

std::unique_ptr<RealFft2d> make_radix2_fft(std::uint32_t min_rows, std::uint32_t min_cols) {
  return std::make_unique<Radix2Fft>(power_of_two_at_least(min_rows), power_of_two_at_least(min_cols));
}

#if !defined(QUILLON_HAVE_FFTW)
std::unique_ptr<RealFft2d> make_real_fft(std::uint32_t min_rows, std::uint32_t min_cols) {
  return make_radix2_fft(min_rows, min_cols);
}
#endif

}  // namespace quillon
