#pragma once
// The one HTTP client of the program (libcurl): HTTPS with the system's CA
// store, redirects never followed, time-outs so that a hung service cannot
// freeze a command.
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
#include "state/service_settings.h"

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

// A response of status 400 or above fails as Refused with the status in `code`;
// a time-out fails as NoAnswer. A stop requested through `stop` ends the
// exchange at once, as a failure.
Result<HttpResponse> http_send(const HttpRequest& request, const HttpTimeouts& timeouts = {},
                               std::stop_token stop = {});

// Streams a GET body: `on_start` gets Content-Length when the server sent one,
// `on_piece` each piece (at most 65536 bytes) and may return false to stop.
// Succeeds when the whole body arrived; fails like http_send otherwise.
struct HttpStreamHandlers {
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  std::function<bool(std::string_view piece)> on_piece;
};
Result<void> http_stream(const std::string& url, const HttpStreamHandlers& handlers, const HttpTimeouts& timeouts = {},
                         std::stop_token stop = {});

// One path segment or one query value, percent-encoded by libcurl.
std::string url_escape(std::string_view text);

// A value as one percent-encoded path segment; nothing for "", "." and "..",
// which would change the path however they are encoded.
std::optional<std::string> url_path_segment(std::string_view value);

}  // namespace quillon
