#pragma once
// Two-dimensional transforms of real planes, as buff matching needs them: the
// forward transform keeps the non-redundant half of the spectrum, rows x
// (cols / 2 + 1) bins, and the inverse takes such a half back to a real plane,
// unscaled (a round trip multiplies by rows x cols). FFTW does the work on
// Linux; elsewhere a radix-2 transform written here does.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace quillon {

using Complex = std::complex<double>;

// Storage aligned for vector instructions, as FFTW wants its arrays.
template <class T>
class AlignedArray {
 public:
  explicit AlignedArray(std::size_t n)
      : data_(static_cast<T*>(::operator new[](n * sizeof(T), kAlignment))), size_(n) {
    for (std::size_t i = 0; i < n; ++i) data_[i] = T{};
  }
  ~AlignedArray() { ::operator delete[](data_, kAlignment); }
  AlignedArray(const AlignedArray&) = delete;
  AlignedArray& operator=(const AlignedArray&) = delete;
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  static constexpr std::align_val_t kAlignment{64};
  T* data_;
  std::size_t size_;
};

class RealFft2d {
 public:
  virtual ~RealFft2d() = default;
  // The transform's size: at least the size asked for. Zero-padding to it
  // leaves circular correlations unchanged where they do not wrap around.
  std::uint32_t rows() const { return rows_; }
  std::uint32_t cols() const { return cols_; }
  std::size_t bins() const { return std::size_t{rows_} * (cols_ / 2 + 1); }

  // `plane` holds rows() x cols() reals, row after row; `spectrum` bins() values.
  virtual void forward(const double* plane, Complex* spectrum) = 0;
  // May overwrite `spectrum`.
  virtual void inverse(Complex* spectrum, double* plane) = 0;

 protected:
  RealFft2d(std::uint32_t rows, std::uint32_t cols) : rows_(rows), cols_(cols) {}

 private:
  std::uint32_t rows_, cols_;
};

// Power-of-two sizes, written here; works everywhere.
std::unique_ptr<RealFft2d> make_radix2_fft(std::uint32_t min_rows, std::uint32_t min_cols);
// The exact size asked for, by FFTW; only where the program links FFTW.
std::unique_ptr<RealFft2d> make_fftw_fft(std::uint32_t rows, std::uint32_t cols);
// The one buff matching uses on this system.
std::unique_ptr<RealFft2d> make_real_fft(std::uint32_t min_rows, std::uint32_t min_cols);

}  // namespace quillon
