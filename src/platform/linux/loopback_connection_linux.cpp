/*
 * Implements the connection on one blocking IPv4 socket, with fd_ as its whole state. A failed
 * socket or connect leaves fd_ at -1, after which send returns false and receive returns Closed at
 * once, so callers check connected() after construction.
 */
#include "platform/loopback_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quillon {

LoopbackConnection::LoopbackConnection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  fd_ = fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

LoopbackConnection::~LoopbackConnection() { close(); }

void LoopbackConnection::close() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
  fd_ = -1;
}

bool LoopbackConnection::send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::send(static_cast<int>(fd_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Earlier rounds may already have sent part of the bytes, so false does not mean that nothing
    // went out.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

LoopbackConnection::Read LoopbackConnection::receive(std::string& into, std::chrono::milliseconds wait) {
  if (fd_ < 0) return Read::Closed;
  pollfd p{static_cast<int>(fd_), POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready == 0) return Read::Timeout;
  // An interrupted poll counts as a timeout, so Timeout can come before the full wait has passed.
  if (ready < 0) return errno == EINTR ? Read::Timeout : Read::Closed;
  char buf[16384];
  ssize_t n = ::recv(static_cast<int>(fd_), buf, sizeof buf, 0);
  // Zero is the peer's orderly close, below zero an error such as a reset. fd_ stays open either
  // way until close().
  if (n <= 0) return Read::Closed;
  into.append(buf, static_cast<std::size_t>(n));
  return Read::Data;
}

}  // namespace quillon
