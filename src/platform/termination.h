#pragma once
// Requests from outside to end the program: SIGINT and SIGTERM on Linux; on
// Windows Ctrl+C, Ctrl+Break and the console closing (reported as 2 and 15).
#include <chrono>
#include <optional>

namespace quillon {

// Call first in main. On Linux it blocks the signals in the calling thread and
// every thread started afterwards, so that only the wait below receives them.
void block_termination_signals();
// Waits for a request; returns its signal number.
int wait_for_termination_signal();
// The same, for at most `limit`: nothing when none came.
std::optional<int> wait_for_termination_signal(std::chrono::milliseconds limit);

}  // namespace quillon
