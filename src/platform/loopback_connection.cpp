/*
 * Repeats receive with the time still left, so arriving data and early timeouts do not stretch the
 * total wait.
 */
#include "platform/loopback_connection.h"

namespace quillon {

bool LoopbackConnection::wait_closed(std::string& into, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (receive(into, left) == Read::Closed) return true;
  }
}

}  // namespace quillon
