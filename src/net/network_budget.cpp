/*
 * Fixes a deadline when the budget is built and cuts each request's time-outs to what remains of
 * it.
 */
#include "net/network_budget.h"

#include <algorithm>

namespace quillon {

NetworkBudget::NetworkBudget(const HttpTimeouts& timeouts)
    : timeouts_(timeouts), deadline_(SteadyClock::now() + std::chrono::milliseconds(timeouts.command_ms)) {}

std::optional<HttpTimeouts> NetworkBudget::next() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now()).count();
  if (left <= 0) return std::nullopt;
  HttpTimeouts t = timeouts_;
  // With 1200 ms left, a 5000 ms request limit becomes 1200, while a shorter one stays.
  t.request_ms = std::min<long>(t.request_ms, static_cast<long>(left));
  t.connect_ms = std::min<long>(t.connect_ms, static_cast<long>(left));
  return t;
}

}  // namespace quillon
