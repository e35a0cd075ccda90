#pragma once
// The network time one command may spend over all of its requests.
#include <optional>

#include "common/clock.h"
#include "net/http_client.h"

namespace quillon {

class NetworkBudget {
 public:
  explicit NetworkBudget(const HttpTimeouts& timeouts);

  // Time-outs for the next request, cut to the time that is left; nothing once
  // it is spent.
  std::optional<HttpTimeouts> next() const;

 private:
  HttpTimeouts timeouts_;
  TimePoint deadline_;
};

}  // namespace quillon
