/*
 * Wraps POSIX sockets so that callers deal in descriptors, strings and three wait outcomes. Waits
 * and transfers start again when a signal interrupts them, and other errors go straight back to
 * the caller. bind_failure rehearses a bind on throw-away sockets, using the same options
 * set_exclusive_listen_options gives a listener, and reports what the system said.
 */
#include "service_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon::service::net {
namespace {

Wait wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeout_ms);
    // A hang-up counts as ready, so the caller's next recv can find the end of the stream. An
    // error flag alone gives failed.
    if (n > 0) return (p.revents & (events | POLLHUP)) != 0 ? Wait::ready : Wait::failed;
    if (n == 0) return Wait::timed_out;
    if (errno != EINTR) return Wait::failed;
  }
}

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  // For a family other than IPv4 or IPv6 the text is still empty here, and port keeps its old
  // value.
  ip = text;
}

}  // namespace

void set_exclusive_listen_options(int fd) {
  int yes = 1;
  int no = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &no, sizeof no);
}

void raise_listen_backlog(int fd) { ::listen(fd, SOMAXCONN); }

std::string bind_failure(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::string("cannot resolve the address: ") + ::gai_strerror(rc);
  }
  // Holds the latest failure. One address that binds clears it and ends the search, so a host with
  // several addresses passes when one of them works.
  std::string why;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    set_exclusive_listen_options(fd);
    const bool bound = ::bind(fd, a->ai_addr, a->ai_addrlen) == 0;
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (bound) {
      why.clear();
      break;
    }
    why = err == EADDRINUSE ? "the port is already in use by another program" : std::strerror(err);
  }
  ::freeaddrinfo(found);
  return why;
}

Wait wait_readable(int fd, int timeout_ms) { return wait_for(fd, POLLIN, timeout_ms); }
Wait wait_writable(int fd, int timeout_ms) { return wait_for(fd, POLLOUT, timeout_ms); }

// Returns 0 once the peer has closed its sending side and the data is drained.
long receive_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd, buf, size, 0);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

// May send fewer than size bytes, so the caller must continue from the returned count.
long send_some(int fd, const char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::send(fd, buf, size, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

// When the lookup fails, ip and port stay as the caller set them.
void peer_address(int fd, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
}

void local_address(int fd, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
}

void shutdown_write(int fd) { ::shutdown(fd, SHUT_WR); }

void close_socket(int fd) { ::close(fd); }

}  // namespace quillon::service::net
