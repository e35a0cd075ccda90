// Loopback sockets on epoll, woken through an eventfd.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/socket_events.h"

namespace quillon {
namespace {

// Keys are the server's; the wake-up descriptor needs one no server uses.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};

// Takes the error number as an argument, so callers can save errno before a cleanup call changes
// it.
Error socket_error(int err) {
  if (err == EADDRINUSE) return make_error(ErrorKind::Exists, "address in use");
  if (err == EACCES) return make_error("permission denied");
  return make_error(std::strerror(err));
}

int fd_of(SocketHandle s) { return static_cast<int>(s); }

class EpollSocketEvents final : public SocketEvents {
 public:
  // Takes ownership of both descriptors. The wake-up descriptor is watched for reading from the
  // start, so wake() can end the first wait too.
  EpollSocketEvents(int epoll_fd, int wake_fd) : epoll_fd_(epoll_fd), wake_fd_(wake_fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  }
  ~EpollSocketEvents() override {
    ::close(wake_fd_);
    ::close(epoll_fd_);
  }
  EpollSocketEvents(const EpollSocketEvents&) = delete;
  EpollSocketEvents& operator=(const EpollSocketEvents&) = delete;

  // With port 0 the kernel picks a free port, which is why bound is read back from the socket and
  // not copied from port.
  Result<SocketHandle> listen_loopback(int port, int& bound) override {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return socket_error(errno);
    // Lets a restart reuse the port at once; never SO_REUSEPORT, which would
    // let a second process share it.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return socket_error(err);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.sin_port);
    return SocketHandle{fd};
  }

  // Takes one connection per call; None means that no more are waiting or that accept failed in
  // another way. Accepted sockets are non-blocking, which send and receive rely on to return 0
  // instead of waiting.
  Accepted accept(SocketHandle listener, SocketHandle& out) override {
    for (;;) {
      int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        out = fd;
        return Accepted::Socket;
      }
      // The peer gave up before it was accepted, or a signal came in; the next connection in the
      // queue may still be good.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Reported apart from None because the connection stays queued: the listener remains
      // readable, and a loop that just waited again would wake at once.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return Accepted::OutOfResources;
      return Accepted::None;
    }
  }

  // Returns the bytes taken, which may be fewer than size, 0 when the socket's buffer is full, or
  // -1 when the connection failed.
  long send(SocketHandle s, const char* data, std::size_t size) override {
    for (;;) {
      ssize_t n = ::send(fd_of(s), data, size, MSG_NOSIGNAL);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
  }

  long receive(SocketHandle s, char* into, std::size_t size) override {
    for (;;) {
      ssize_t n = ::recv(fd_of(s), into, size, 0);
      if (n > 0) return static_cast<long>(n);
      // The peer's close becomes -1 because 0 already means that nothing has arrived yet. size
      // must be above 0, as recv also returns 0 for an empty buffer.
      if (n == 0) return -1;
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
  }

  void shutdown_write(SocketHandle s) override { ::shutdown(fd_of(s), SHUT_WR); }

  void close(SocketHandle s) override {
    // The kernel reuses descriptor numbers. An entry left behind would make watch() try to modify
    // a new socket that the epoll set does not hold, and that socket would get no events.
    registered_.erase(s);
    ::close(fd_of(s));  // closing takes it out of the epoll set
  }

  // Each call replaces the key and the interest set before. With both flags false the socket stays
  // registered and can still report an error or hang-up.
  void watch(SocketHandle s, std::uint64_t key, bool readable, bool writable) override {
    epoll_event ev{};
    ev.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    ev.data.u64 = key;
    const bool known = registered_.count(s) != 0;
    ::epoll_ctl(epoll_fd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd_of(s), &ev);
    registered_.insert(s);
  }

  // Events are level-triggered: a socket left unread or beyond the 64 fetched here shows up again
  // in the next call. out ends empty after a timeout, an interrupted wait or a bare wake-up.
  void wait(std::vector<SocketEvent>& out, int timeout_ms) override {
    out.clear();
    epoll_event events[64];
    const int n = ::epoll_wait(epoll_fd_, events, 64, timeout_ms);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeKey) {
        std::uint64_t count = 0;
        // Reading resets the counter to 0, so several wake() calls made before this point cost one
        // round. Without it, every later wait would return at once.
        ssize_t r = ::read(wake_fd_, &count, sizeof count);
        (void)r;
        continue;
      }
      const std::uint32_t ev = events[i].events;
      out.push_back(SocketEvent{events[i].data.u64, (ev & EPOLLIN) != 0, (ev & EPOLLOUT) != 0,
                                (ev & (EPOLLERR | EPOLLHUP)) != 0});
    }
  }

  // Touches only the descriptor and no other member, so another thread can call it while wait() is
  // blocked.
  void wake() override {
    std::uint64_t one = 1;
    ssize_t n = ::write(wake_fd_, &one, sizeof one);
    (void)n;  // a full counter still wakes the loop
  }

 private:
  int epoll_fd_;
  int wake_fd_;
  // Sockets already in the epoll set, which tells watch() whether to add or modify.
  std::unordered_set<SocketHandle> registered_;
};

}  // namespace

Result<std::unique_ptr<SocketEvents>> make_socket_events() {
  int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return make_error(std::string("epoll: ") + std::strerror(errno));
  // Non-blocking, so neither a wake() on a full counter nor the read in wait() can hang.
  int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    int err = errno;
    ::close(epoll_fd);
    return make_error(std::string("eventfd: ") + std::strerror(err));
  }
  return std::unique_ptr<SocketEvents>(std::make_unique<EpollSocketEvents>(epoll_fd, wake_fd));
}

}  // namespace quillon
