#pragma once
// One HTTP exchange through the system's client: libcurl on Linux, WinHTTP on
// Windows. Both give the same answers: redirects are never followed, statuses
// of 400 and above fail as Refused with the status in `code`, a time-out fails
// as NoAnswer, and a stop request ends the exchange at once as a failure.
// net/http_client.h puts the services' time-outs on top.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quillon {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent with Content-Type: application/json
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// `on_start` gets Content-Length when the server sent one, `on_piece` each
// piece (at most 65536 bytes) and may return false to stop.
struct HttpStreamHandlers {
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  std::function<bool(std::string_view piece)> on_piece;
};

struct TransportLimits {
  long connect_ms = 5000;
  // The whole exchange; 0 for none.
  long total_ms = 0;
  // A longer body fails with "answer longer than {n} bytes"; 0 for no limit.
  std::size_t max_body_bytes = 0;
  // Fails when slower than this many bytes a second for this long; 0 for no check.
  long low_speed_bytes = 0;
  long low_speed_seconds = 0;
};

Result<HttpResponse> transport_send(const HttpRequest& request, const TransportLimits& limits,
                                    const std::stop_token& stop);

// Succeeds when the whole body arrived.
Result<void> transport_stream(const std::string& url, const HttpStreamHandlers& handlers,
                              const TransportLimits& limits, const std::stop_token& stop);

}  // namespace quillon
