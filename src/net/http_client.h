#pragma once
// The one HTTP client of the program: HTTPS with the system's CA store,
// redirects never followed, time-outs so that a hung service cannot freeze a
// command.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/http_transport.h"
#include "state/service_settings.h"

namespace quillon {

// A response of status 400 or above fails as Refused with the status in `code`;
// a time-out fails as NoAnswer. A stop requested through `stop` ends the
// exchange at once, as a failure.
Result<HttpResponse> http_send(const HttpRequest& request, const HttpTimeouts& timeouts = {},
                               std::stop_token stop = {});

// Streams a GET body to `handlers` (see HttpStreamHandlers). Succeeds when the
// whole body arrived; fails like http_send otherwise.
Result<void> http_stream(const std::string& url, const HttpStreamHandlers& handlers, const HttpTimeouts& timeouts = {},
                         std::stop_token stop = {});

// One path segment or one query value, percent-encoded: everything but
// letters, digits and "-._~" becomes %XX.
std::string url_escape(std::string_view text);

// A value as one percent-encoded path segment; nothing for "", "." and "..",
// which would change the path however they are encoded.
std::optional<std::string> url_path_segment(std::string_view value);

}  // namespace quillon
