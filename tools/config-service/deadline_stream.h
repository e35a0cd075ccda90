#pragma once
// One client connection as the HTTP library reads it, with whole-request deadlines and
// byte budgets instead of only a per-read time-out.
#include <httplib.h>

#include <array>
#include <chrono>
#include <functional>

#include "service_limits.h"

namespace quillon::service {

class DeadlineStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // `stopping` is asked while waiting, so a stopping server is not held up.
  DeadlineStream(int fd, const ServiceLimits& limits, std::function<bool()> stopping);

  // Waits up to `wait` for the next request to begin; its header deadline and budget
  // start with its first byte.
  bool next_request(std::chrono::milliseconds wait);
  // The headers are read: the body deadline and budget start now.
  void begin_body();
  // A deadline or budget ran out, or the socket failed; the connection is done for.
  bool failed() const { return failed_; }
  // Ends our side and drops what the client still sends, within the linger limits.
  void drain();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  // Waits until readable within both the idle limit and the deadline.
  bool wait_readable(Clock::time_point deadline) const;
  ssize_t fail();

  int fd_;
  const ServiceLimits& limits_;
  std::function<bool()> stopping_;
  Clock::time_point deadline_;
  std::size_t budget_ = 0;
  bool failed_ = false;
  std::array<char, 4096> buf_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace quillon::service
