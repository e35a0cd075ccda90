#include "app/exit_watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "common/stop_wait.h"

namespace quillon {

ExitWatchdog::ExitWatchdog(std::chrono::milliseconds limit, int status)
    : thread_([limit, status](std::stop_token stop) {
        if (!sleep_unless_stopped(stop, limit)) return;
        console_line("[exit] still stopping after " + std::to_string(limit.count()) + " ms, ending now");
        force_exit(status);
      }) {}

ExitWatchdog::~ExitWatchdog() = default;  // the jthread asks its thread to stop and joins it

void force_exit(int status) {
  // Not the log's close: the thread that hangs may hold it.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace quillon
