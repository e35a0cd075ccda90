#pragma once
// Sleeping that a stop request cuts short, so that a worker thread asked to
// end does not first sit out its pause.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace quillon {

// Sleeps up to `d`; false when a stop was requested (before or during the sleep).
template <class Rep, class Period>
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::duration<Rep, Period> d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> l(m);
  cv.wait_for(l, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace quillon
