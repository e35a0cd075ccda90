#pragma once
// The last resort of a stop: should winding down hang (a thread stuck in a
// call it cannot leave), the process still ends.
#include <chrono>
#include <thread>

namespace quillon {

class ExitWatchdog {
 public:
  // From now on, ends the process with `status` once `limit` has passed.
  ExitWatchdog(std::chrono::milliseconds limit, int status);
  ~ExitWatchdog();  // the stop finished in time: nothing happens

  ExitWatchdog(const ExitWatchdog&) = delete;
  ExitWatchdog& operator=(const ExitWatchdog&) = delete;

 private:
  std::jthread thread_;
};

// Ends the process at once with `status`, without destructors: for a stop
// requested while nothing can be wound down, or a wind-down that hangs.
[[noreturn]] void force_exit(int status);

}  // namespace quillon
