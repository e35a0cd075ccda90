#pragma once
// Waiting in a test for something another thread or process brings about.
#include <chrono>
#include <functional>
#include <thread>

namespace quillon::testing {

// True once `ok` holds, checked every 20 ms; false when `limit` runs out first.
inline bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(8)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ok();
}

}  // namespace quillon::testing
