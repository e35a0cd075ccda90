// FFTW behind capture/real_fft.h, and the transform of choice where it is linked.
#include <fftw3.h>

#include <mutex>

#include "capture/real_fft.h"

namespace quillon {
namespace {

// FFTW's planner is not thread-safe; running plans is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

class FftwFft final : public RealFft2d {
 public:
  FftwFft(std::uint32_t rows, std::uint32_t cols) : RealFft2d(rows, cols), plane_(std::size_t{rows} * cols), spectrum_(bins()) {
    std::lock_guard<std::mutex> lock(planner_mutex());
    forward_ = fftw_plan_dft_r2c_2d(static_cast<int>(rows), static_cast<int>(cols), plane_.data(), raw(spectrum_.data()),
                                    FFTW_ESTIMATE);
    inverse_ = fftw_plan_dft_c2r_2d(static_cast<int>(rows), static_cast<int>(cols), raw(spectrum_.data()), plane_.data(),
                                    FFTW_ESTIMATE);
  }
  ~FftwFft() override {
    std::lock_guard<std::mutex> lock(planner_mutex());
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(inverse_);
  }
  FftwFft(const FftwFft&) = delete;
  FftwFft& operator=(const FftwFft&) = delete;

  // The new-array execute functions read the arrays as given; the plans were
  // made on arrays of the same alignment (AlignedArray's).
  void forward(const double* plane, Complex* spectrum) override {
    fftw_execute_dft_r2c(forward_, const_cast<double*>(plane), raw(spectrum));
  }
  void inverse(Complex* spectrum, double* plane) override { fftw_execute_dft_c2r(inverse_, raw(spectrum), plane); }

 private:
  // std::complex<double> and fftw_complex share their layout (FFTW documents it).
  static fftw_complex* raw(Complex* c) { return reinterpret_cast<fftw_complex*>(c); }

  AlignedArray<double> plane_;
  AlignedArray<Complex> spectrum_;
  fftw_plan forward_ = nullptr, inverse_ = nullptr;
};

}  // namespace

std::unique_ptr<RealFft2d> make_fftw_fft(std::uint32_t rows, std::uint32_t cols) {
  return std::make_unique<FftwFft>(rows, cols);
}

std::unique_ptr<RealFft2d> make_real_fft(std::uint32_t min_rows, std::uint32_t min_cols) {
  return make_fftw_fft(min_rows, min_cols);
}

}  // namespace quillon
