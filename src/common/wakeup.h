#pragma once
// A nudge from one thread to another that otherwise sleeps for a set time:
// the sleeper wakes early when nudged, and a nudge given while it was busy
// is not lost but ends its next sleep at once.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "common/stop_wait.h"

namespace quillon {

class Wakeup {
 public:
  void notify() {
    {
      std::lock_guard<std::mutex> l(mutex_);
      pending_ = true;
    }
    cv_.notify_all();
  }

  // Sleeps up to `d`; true when a nudge ended (or came before) the sleep.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) {
    std::unique_lock<std::mutex> l(mutex_);
    const bool nudged = cv_.wait_for(l, d, [this] { return pending_; });
    pending_ = false;
    return nudged;
  }

  // As above, also ended by a stop request (then false unless nudged too).
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d, const std::stop_token& stop) {
    std::unique_lock<std::mutex> l(mutex_);
    const bool nudged =
        wait_unless_stopped(cv_, l, stop, std::chrono::steady_clock::now() + d, [this] { return pending_; });
    pending_ = false;
    return nudged;
  }

  // Forgets a nudge given so far.
  void clear() {
    std::lock_guard<std::mutex> l(mutex_);
    pending_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;  // _any: waits can take a stop token
  bool pending_ = false;
};

}  // namespace quillon
