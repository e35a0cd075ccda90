#pragma once
// The operating-system socket calls of the service, kept behind plain ints and texts.
#include <cstddef>
#include <string>

namespace quillon::service::net {

// Options for the listening socket before bind: quick restarts are allowed, but a
// second process can never share the port.
void set_exclusive_listen_options(int fd);

// Lets the kernel queue as many pending connections as it permits.
void raise_listen_backlog(int fd);

// Why host:port cannot be bound right now, in words; empty when it can.
std::string bind_failure(const std::string& host, int port);

enum class Wait { ready, timed_out, failed };
Wait wait_readable(int fd, int timeout_ms);
Wait wait_writable(int fd, int timeout_ms);

// One recv/send; negative on error (a send never raises SIGPIPE).
long receive_some(int fd, char* buf, std::size_t size);
long send_some(int fd, const char* buf, std::size_t size);

void peer_address(int fd, std::string& ip, int& port);
void local_address(int fd, std::string& ip, int& port);

// Tells the peer nothing more is coming but keeps reading possible.
void shutdown_write(int fd);
void close_socket(int fd);

}  // namespace quillon::service::net
