/*
 * Turns the caller's HttpTimeouts into TransportLimits and hands the exchange to the platform
 * transport, and percent-encodes text for URLs. A plain request is bounded by a total time and a
 * body size, while a stream is given a low-speed limit.
 */
#include "net/http_client.h"

#include <algorithm>

namespace quillon {

Result<HttpResponse> http_send(const HttpRequest& request, const HttpTimeouts& timeouts, std::stop_token stop) {
  TransportLimits limits;
  limits.connect_ms = timeouts.connect_ms;
  // The tighter limit wins: 10000 ms for the request under 5000 ms for the command gives 5000.
  limits.total_ms = std::min(timeouts.request_ms, timeouts.command_ms);
  limits.max_body_bytes = timeouts.max_body_bytes;
  return transport_send(request, limits, stop);
}

Result<void> http_stream(const std::string& url, const HttpStreamHandlers& handlers, const HttpTimeouts& timeouts,
                         std::stop_token stop) {
  TransportLimits limits;
  limits.connect_ms = timeouts.connect_ms;
  limits.low_speed_bytes = timeouts.low_speed_bytes;
  limits.low_speed_seconds = timeouts.low_speed_seconds;
  return transport_stream(url, handlers, limits, stop);
}

std::string url_escape(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // As a signed char, a byte above 0x7F would be negative and index outside kDigits after the
    // shift.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      // '/' is 0x2F, so it becomes "%2F".
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::optional<std::string> url_path_segment(std::string_view value) {
  if (value.empty() || value == "." || value == "..") return std::nullopt;
  return url_escape(value);
}

}  // namespace quillon
