// Buff matching: 8 icons of 36 x 36 over a 480 x 48 bar. The project's scorer
// against the formula, and side by side with OpenCV's matchTemplate
// (TM_CCOEFF_NORMED, one thread) on the same work, with the ratio of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "../tests/support/naive_ncc.h"
#include "capture/buff_match.h"

namespace {

using namespace quillon;

struct Scene {
  CapturedFrame frame;
  // Starts away from the frame's corner, so offsets and stride matter, and still fits: 20 + 480 =
  // 500 of 520 columns, 10 + 48 = 58 of 80 rows.
  Region bar{20, 10, 480, 48};
  std::vector<BuffTemplate> templates;
};

// The fixed seed gives each benchmark the same frame and icons, which keeps their figures
// comparable. Frame and icons draw on one generator, so changing the frame's size changes the
// icons too.
Scene scene() {
  Scene s;
  s.frame.resize(520, 80);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : s.frame.pixels) b = static_cast<std::uint8_t>(byte(rng));
  for (int i = 0; i < 8; ++i) {
    std::vector<std::uint8_t> rgb(36 * 36 * 3);
    for (auto& b : rgb) b = static_cast<std::uint8_t>(byte(rng));
    s.templates.push_back(make_buff_template(std::to_string(i), rgb.data(), 36, 36));
  }
  return s;
}

// The bar is prepared once per call and the scratch then serves all the icons, so prepare_buff_bar
// must come before the first buff_score.
double project_scores(const Scene& s, BuffScratch& scratch) {
  prepare_buff_bar(s.frame, s.bar, scratch);
  double total = 0;
  for (const BuffTemplate& t : s.templates) total += buff_score(s.frame, s.bar, t, scratch);
  return total;
}

// The same work for OpenCV: the bar as it lies in the frame, icons ready in its layout.
struct CvScene {
  cv::Mat frame;
  cv::Rect bar;
  std::vector<cv::Mat> icons;
};

CvScene cv_scene(const Scene& s) {
  CvScene c;
  // Wraps the frame's pixels without copying them, so the Scene must outlive the CvScene. The
  // const_cast is there because cv::Mat takes a mutable pointer; the pixels are only read.
  c.frame = cv::Mat(static_cast<int>(s.frame.height), static_cast<int>(s.frame.width), CV_8UC4,
                    const_cast<std::uint8_t*>(s.frame.pixels.data()), s.frame.stride);
  c.bar = cv::Rect(static_cast<int>(s.bar.x), static_cast<int>(s.bar.y), static_cast<int>(s.bar.w),
                   static_cast<int>(s.bar.h));
  for (const BuffTemplate& t : s.templates) {
    cv::Mat rgb(static_cast<int>(t.height), static_cast<int>(t.width), CV_8UC3, const_cast<std::uint8_t*>(t.bytes.data()));
    cv::Mat bgr;
    // Puts the icon in the channel order the bar will have. The result gets its own buffer, so
    // unlike the frame it doesn't borrow from the Scene.
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    c.icons.push_back(bgr);
  }
  return c;
}

// The conversion is part of the timed work, as prepare_buff_bar is on the project's side. The
// caller passes bar and result in so their buffers are reused between calls.
double opencv_scores(const CvScene& c, cv::Mat& bar, cv::Mat& result) {
  cv::cvtColor(c.frame(c.bar), bar, cv::COLOR_BGRA2BGR);
  double total = 0;
  for (const cv::Mat& icon : c.icons) {
    // One score per position of the icon in the bar: 480 - 36 + 1 = 445 across by 48 - 36 + 1 = 13
    // down.
    cv::matchTemplate(bar, icon, result, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::minMaxLoc(result, nullptr, &best);
    // A negative best correlation counts as 0, so it can't lower the total.
    total += std::max(best, 0.0);
  }
  return total;
}

void BM_MatchFast(benchmark::State& st) {
  const Scene s = scene();
  BuffScratch scratch;
  for (auto _ : st) benchmark::DoNotOptimize(project_scores(s, scratch));
}
BENCHMARK(BM_MatchFast)->Unit(benchmark::kMillisecond);

void BM_MatchOpenCv(benchmark::State& st) {
  cv::setNumThreads(1);
  const Scene s = scene();
  const CvScene c = cv_scene(s);
  cv::Mat bar, result;
  for (auto _ : st) benchmark::DoNotOptimize(opencv_scores(c, bar, result));
}
BENCHMARK(BM_MatchOpenCv)->Unit(benchmark::kMillisecond);

void BM_MatchFormula(benchmark::State& st) {
  const Scene s = scene();
  for (auto _ : st) {
    double total = 0;
    for (const BuffTemplate& t : s.templates) total += quillon::testing::naive_buff_score(s.frame, s.bar, t);
    benchmark::DoNotOptimize(total);
  }
}
// A fixed count of 3, instead of letting the library repeat the slow formula until its minimum
// time is reached.
BENCHMARK(BM_MatchFormula)->Unit(benchmark::kMillisecond)->Iterations(3);

// Median milliseconds of `runs` calls, the two measured in turn so both see the same machine.
void side_by_side(int runs) {
  cv::setNumThreads(1);
  const Scene s = scene();
  const CvScene c = cv_scene(s);
  BuffScratch scratch;
  cv::Mat bar, result;
  std::vector<double> ours, theirs;
  // The first calls size the scratch and the matrices, which keeps that cost out of the samples.
  // Adding the results to sink, which is printed, keeps the calls from being optimised away.
  double sink = project_scores(s, scratch) + opencv_scores(c, bar, result);  // warm both
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    sink += project_scores(s, scratch);
    auto t1 = std::chrono::steady_clock::now();
    sink += opencv_scores(c, bar, result);
    auto t2 = std::chrono::steady_clock::now();
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  // Needs at least one run. With 41 runs this is index 20, the exact middle. In the ratio printed
  // below, 2 ms against 4 ms gives 0.50, so less than 1 means the project's scorer was faster.
  const double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
  std::printf("buff scoring, 8 icons of 36x36 over a 480x48 bar (median of %d): quillon %.3f ms, OpenCV "
              "matchTemplate TM_CCOEFF_NORMED (1 thread) %.3f ms, ratio %.2f (%s)\n",
              runs, a, b, a / b, sink > 0 ? "scores > 0" : "no scores");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes after the registered benchmarks and runs whatever filter was given on the command line.
  side_by_side(41);
  return 0;
}
