#pragma once
// Non-blocking TCP sockets on 127.0.0.1 and a wait for the ones that are
// ready, as the HTTP server's loop uses them: epoll on Linux, WSAPoll on Windows.
// Only the loop's thread calls it, except wake().
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.h"

namespace quillon {

// An OS socket (a descriptor, or a Winsock SOCKET).
using SocketHandle = std::intptr_t;

struct SocketEvent {
  std::uint64_t key = 0;  // as given to watch()
  bool readable = false;
  bool writable = false;
  bool failed = false;  // error or hang-up
};

class SocketEvents {
 public:
  virtual ~SocketEvents() = default;

  // A listening socket on 127.0.0.1:port (0 picks one) that no other socket
  // may share: a port in use fails as Exists. `bound` receives the port.
  virtual Result<SocketHandle> listen_loopback(int port, int& bound) = 0;

  enum class Accepted { Socket, None, OutOfResources };
  // One waiting connection, non-blocking, with Nagle off.
  virtual Accepted accept(SocketHandle listener, SocketHandle& out) = 0;

  // Bytes moved, 0 when the socket cannot take or give any now, -1 when the
  // connection failed or (for receive) the peer closed it.
  virtual long send(SocketHandle s, const char* data, std::size_t size) = 0;
  virtual long receive(SocketHandle s, char* into, std::size_t size) = 0;
  virtual void shutdown_write(SocketHandle s) = 0;
  // Stops watching it, then closes it.
  virtual void close(SocketHandle s) = 0;

  // Adds the socket or changes what it is watched for; nothing watched keeps
  // it registered but silent.
  virtual void watch(SocketHandle s, std::uint64_t key, bool readable, bool writable) = 0;

  // Waits up to `timeout_ms` for ready sockets or a wake(); replaces `out`.
  virtual void wait(std::vector<SocketEvent>& out, int timeout_ms) = 0;
  // Any thread: ends the current or next wait().
  virtual void wake() = 0;
};

// Fails when the system gives no sockets or no way to wake the wait.
Result<std::unique_ptr<SocketEvents>> make_socket_events();

}  // namespace quillon
