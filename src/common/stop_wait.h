#pragma once
// Waiting that a stop request cuts short, so that a worker thread asked to
// end does not first sit out its pause.
//
// Where the standard library's stop callbacks can hang (MinGW's: dropping a
// callback that another thread is running waits on a semaphore that can miss
// its wake-up for good), the build defines QUILLON_STOP_BY_SLICES and waits
// look at the stop token between slices instead of being woken by it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace quillon {

// The longest a stop goes unnoticed by a wait in slices.
inline constexpr std::chrono::milliseconds kStopCheckSlice{20};

#ifdef QUILLON_STOP_BY_SLICES
inline constexpr bool kStopCallbacksSafe = false;
#else
inline constexpr bool kStopCallbacksSafe = true;
#endif

// Waits under `lock` until `pred`, `until` or a stop; returns pred(). No stop
// callback is registered: the token is looked at at least every slice.
template <class Lock, class Pred>
bool wait_in_slices(std::condition_variable_any& cv, Lock& lock, const std::stop_token& stop,
                    std::chrono::steady_clock::time_point until, Pred pred) {
  for (;;) {
    if (pred()) return true;
    if (stop.stop_requested()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    // `until` may be time_point::max(); adding the slice to it would overflow.
    const auto slice_end = until - now > kStopCheckSlice ? now + kStopCheckSlice : until;
    cv.wait_until(lock, slice_end);
  }
}

// As above; a stop request wakes the wait where that is safe.
template <class Lock, class Pred>
bool wait_unless_stopped(std::condition_variable_any& cv, Lock& lock, const std::stop_token& stop,
                         std::chrono::steady_clock::time_point until, Pred pred) {
  if constexpr (!kStopCallbacksSafe) {
    return wait_in_slices(cv, lock, stop, until, std::move(pred));
  } else if (until == std::chrono::steady_clock::time_point::max()) {
    return cv.wait(lock, stop, std::move(pred));
  } else {
    return cv.wait_until(lock, stop, until, std::move(pred));
  }
}

// Sleeps up to `d`; false when a stop was requested (before or during the sleep).
template <class Rep, class Period>
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::duration<Rep, Period> d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> l(m);
  wait_unless_stopped(cv, l, stop, std::chrono::steady_clock::now() + d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace quillon
