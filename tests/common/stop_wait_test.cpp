#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>

#include "common/stop_wait.h"
#include "common/wakeup.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using WaitFn = std::function<bool(std::condition_variable_any&, std::unique_lock<std::mutex>&,
                                  const std::stop_token&, Clock::time_point, std::function<bool()>)>;

// Both ways of waiting: the one this build uses, and the sliced one on its own,
// so that the sliced one is tested on every system.
struct Way {
  const char* name;
  WaitFn wait;
};
const Way kWays[] = {
    {"ThisBuilds", [](auto& cv, auto& l, const auto& stop, auto until, auto pred) {
       return wait_unless_stopped(cv, l, stop, until, pred);
     }},
    {"Sliced", [](auto& cv, auto& l, const auto& stop, auto until, auto pred) {
       return wait_in_slices(cv, l, stop, until, pred);
     }},
};

class StopWait : public ::testing::TestWithParam<Way> {};

// With no time limit, only the predicate or the stop can end these waits:
// a wake-up that is missed hangs the test.
TEST_P(StopWait, EndsOnPredicateStopOrTimeLimit) {
  const auto wait = GetParam().wait;
  std::mutex m;
  std::condition_variable_any cv;
  bool ready = false;

  {  // already true: no waiting
    std::stop_source source;
    std::unique_lock<std::mutex> l(m);
    EXPECT_TRUE(wait(cv, l, source.get_token(), Clock::time_point::max(), [] { return true; }));
  }
  {  // made true by another thread
    std::stop_source source;
    std::jthread setter([&] {
      std::this_thread::sleep_for(30ms);
      {
        std::lock_guard<std::mutex> g(m);
        ready = true;
      }
      cv.notify_all();
    });
    std::unique_lock<std::mutex> l(m);
    EXPECT_TRUE(wait(cv, l, source.get_token(), Clock::time_point::max(), [&] { return ready; }));
  }
  {  // stopped by another thread
    std::stop_source source;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(30ms);
      source.request_stop();
    });
    std::unique_lock<std::mutex> l(m);
    EXPECT_FALSE(wait(cv, l, source.get_token(), Clock::time_point::max(), [] { return false; }));
    EXPECT_TRUE(source.stop_requested());
  }
  {  // stopped before
    std::stop_source source;
    source.request_stop();
    std::unique_lock<std::mutex> l(m);
    EXPECT_FALSE(wait(cv, l, source.get_token(), Clock::time_point::max(), [] { return false; }));
  }
  {  // the time limit
    std::stop_source source;
    std::unique_lock<std::mutex> l(m);
    const auto until = Clock::now() + 50ms;
    EXPECT_FALSE(wait(cv, l, source.get_token(), until, [] { return false; }));
    EXPECT_GE(Clock::now(), until);
    EXPECT_FALSE(source.stop_requested());
  }
}

// Worker threads are stopped at any point of their pauses, many times over a
// session; every stop must end the wait it lands in.
TEST_P(StopWait, EveryStopOfAPausingWorkerEndsIt) {
  const auto wait = GetParam().wait;
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::jthread worker([&](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      while (!stop.stop_requested()) {
        std::unique_lock<std::mutex> l(m);
        wait(cv, l, stop, Clock::now() + 2ms, [] { return false; });
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    worker.request_stop();
  }  // a worker that misses its stop hangs the join here
}

INSTANTIATE_TEST_SUITE_P(Ways, StopWait, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& way) { return std::string(way.param.name); });

TEST(SleepUnlessStopped, SaysWhetherItWasStopped) {
  std::stop_source running;
  EXPECT_TRUE(sleep_unless_stopped(running.get_token(), 10ms));

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(sleep_unless_stopped(stopped.get_token(), 1h));

  std::stop_source later;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(30ms);
    later.request_stop();
  });
  EXPECT_FALSE(sleep_unless_stopped(later.get_token(), 1h));
}

TEST(Wakeup, ANudgeIsKeptForTheNextWaitAndAStopEndsOne) {
  Wakeup wakeup;
  std::stop_source source;
  wakeup.notify();
  EXPECT_TRUE(wakeup.wait_for(1h, source.get_token())) << "a nudge given while busy";
  EXPECT_FALSE(wakeup.wait_for(10ms, source.get_token())) << "taken by the wait before";

  std::jthread nudger([&] {
    std::this_thread::sleep_for(30ms);
    wakeup.notify();
  });
  EXPECT_TRUE(wakeup.wait_for(1h, source.get_token()));
  nudger.join();

  std::jthread stopper([&] {
    std::this_thread::sleep_for(30ms);
    source.request_stop();
  });
  EXPECT_FALSE(wakeup.wait_for(1h, source.get_token()));
}

}  // namespace
}  // namespace quillon
