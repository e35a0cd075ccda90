/*
 * Carries one connection through a small buffer, setting waits against time limits and delivered
 * bytes against a budget. The budget starts at zero, so next_request must come before reading, and
 * begin_body then replaces the header limits with the body's. Once fail has set failed_, further
 * requests, reads and writes are refused.
 */
#include "deadline_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "service_socket.h"

namespace quillon::service {
namespace {

// Waits are cut into slices so a stopping server is noticed quickly.
constexpr std::chrono::milliseconds kSlice{200};

}  // namespace

DeadlineStream::DeadlineStream(int fd, const ServiceLimits& limits, std::function<bool()> stopping)
    : fd_(fd), limits_(limits), stopping_(std::move(stopping)) {}

bool DeadlineStream::wait_readable(Clock::time_point until) const {
  for (;;) {
    if (stopping_()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    // With 450 ms left the waits are about 200, 200 and 50 ms, with stopping_ asked before each.
    switch (net::wait_readable(fd_, static_cast<int>(std::min(left, kSlice).count()))) {
      case net::Wait::ready:
        return true;
      case net::Wait::failed:
        return false;
      case net::Wait::timed_out:
        break;
    }
  }
}

ssize_t DeadlineStream::fail() {
  failed_ = true;
  return -1;
}

bool DeadlineStream::next_request(std::chrono::milliseconds wait) {
  if (failed_) return false;
  // Bytes left over from the previous read already begin a request, so there is nothing to wait
  // for. Running out of time here does not mark the stream failed.
  if (pos_ == end_ && !wait_readable(Clock::now() + wait)) return false;
  deadline_ = Clock::now() + limits_.header_deadline;
  budget_ = limits_.max_header_bytes;
  return true;
}

void DeadlineStream::begin_body() {
  deadline_ = Clock::now() + limits_.body_deadline;
  budget_ = limits_.max_body_bytes;
}

bool DeadlineStream::is_readable() const {
  return !failed_ && (pos_ < end_ || wait_readable(std::min(deadline_, Clock::now() + limits_.read_idle)));
}

bool DeadlineStream::is_writable() const {
  return !failed_ && net::wait_writable(fd_, static_cast<int>(limits_.write_idle.count())) == net::Wait::ready;
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
  if (failed_) return -1;
  if (pos_ == end_) {
    if (!wait_readable(std::min(deadline_, Clock::now() + limits_.read_idle))) return fail();
    const long n = net::receive_some(fd_, buf_.data(), buf_.size());
    if (n < 0) return fail();
    // The peer closing its side is an ordinary end, not a failure.
    if (n == 0) return 0;
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  // With a budget of 100 and 300 bytes buffered, a read of 200 gets 100 and the next one fails.
  const std::size_t n = std::min({size, end_ - pos_, budget_});
  if (n == 0) return fail();
  std::memcpy(ptr, buf_.data() + pos_, n);
  pos_ += n;
  budget_ -= n;
  return static_cast<ssize_t>(n);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return fail();
  const long n = net::send_some(fd_, ptr, size);
  // May report fewer bytes than asked; the caller sends the rest.
  return n < 0 ? fail() : static_cast<ssize_t>(n);
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const { net::peer_address(fd_, ip, port); }

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const { net::local_address(fd_, ip, port); }

void DeadlineStream::drain() {
  net::shutdown_write(fd_);
  const auto until = Clock::now() + limits_.linger;
  std::size_t dropped = 0;
  // These reads bypass the budget and request deadline, so the linger limits alone bound them.
  while (dropped < limits_.linger_bytes && wait_readable(until)) {
    const long n = net::receive_some(fd_, buf_.data(), buf_.size());
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
  // The buffer now holds discarded data, so nothing in it may be delivered.
  pos_ = end_ = 0;
}

}  // namespace quillon::service
