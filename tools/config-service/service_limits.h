#pragma once
// How much time, memory and how many threads one client may take from the service.
#include <chrono>
#include <cstddef>

namespace quillon::service {

// Largest request body accepted.
inline constexpr std::size_t kMaxBodyBytes = 256 * 1024;

struct ServiceLimits {
  // Each open connection holds one worker, so slow clients are cut off by the
  // deadlines below rather than outnumbering the workers.
  std::size_t workers = 128;
  // The request line and all headers, from their first byte.
  std::chrono::milliseconds header_deadline{5000};
  // The whole body, from the end of the headers.
  std::chrono::milliseconds body_deadline{30000};
  // Longest silence inside a request, and longest wait for a write to move.
  std::chrono::milliseconds read_idle{5000};
  std::chrono::milliseconds write_idle{5000};
  // Wait for the next request on a kept-alive connection, and requests per connection.
  std::chrono::seconds keep_alive{5};
  std::size_t keep_alive_requests = 100;
  std::size_t max_header_bytes = 64 * 1024;
  // Raw body bytes of any request, framing included; the routes check the exact limit.
  std::size_t max_body_bytes = 2 * kMaxBodyBytes;
  // After refusing a body unread, keep reading (and dropping) it this long so the
  // client sees the answer instead of a reset.
  std::chrono::milliseconds linger{1000};
  std::size_t linger_bytes = 4 * 1024 * 1024;
};

}  // namespace quillon::service
