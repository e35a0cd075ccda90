// Loopback sockets on Winsock and WSAPoll. WSAPoll has no wake-up handle, so a
// UDP socket connected to itself is watched too and wake() sends it a byte.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <unordered_map>

#include "platform/socket_events.h"
#include "platform/win32/system_error_text.h"
#include "platform/win32/winsock_startup.h"

namespace quillon {
namespace {

SOCKET sock(SocketHandle s) { return static_cast<SOCKET>(s); }

// The number comes in as an argument because some callers close the socket first, and that call
// could replace the thread's last Winsock error.
Error socket_error(int err) {
  // Another socket holding the port exclusively answers WSAEACCES to a bind.
  if (err == WSAEADDRINUSE || err == WSAEACCES) return make_error(ErrorKind::Exists, "address in use");
  return make_error(system_error_text(static_cast<std::uint32_t>(err)));
}

// Port 0 leaves the choice to bind. Port and address are stored in network order: 8080, which is
// 0x1F90, becomes the bytes 1F 90.
sockaddr_in loopback_address(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool set_non_blocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

// A socket the programs we start never inherit.
SOCKET open_socket(int type, int protocol) {
  return WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// No lock guards this class: watch, close and wait share watched_ and must not overlap. wake()
// uses only waker_, which stays the same for the object's life, so it may be called while another
// thread sits in wait.
class WinsockSocketEvents final : public SocketEvents {
 public:
  // Takes ownership of the socket. It must already be connected to itself and non-blocking, or
  // drain_waker would hang.
  explicit WinsockSocketEvents(SOCKET waker) : waker_(waker) {}
  ~WinsockSocketEvents() override { closesocket(waker_); }
  WinsockSocketEvents(const WinsockSocketEvents&) = delete;
  WinsockSocketEvents& operator=(const WinsockSocketEvents&) = delete;

  Result<SocketHandle> listen_loopback(int port, int& bound) override {
    SOCKET s = open_socket(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return socket_error(WSAGetLastError());
    // SO_REUSEADDR would let another socket take the port over here;
    // exclusive use is what keeps a second instance out.
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in addr = loopback_address(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, SOMAXCONN) != 0 ||
        !set_non_blocking(s)) {
      const int err = WSAGetLastError();
      closesocket(s);
      return socket_error(err);
    }
    int len = sizeof addr;
    // With port 0 the system picked the port, so the address is read back to learn it.
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.sin_port);
    return static_cast<SocketHandle>(s);
  }

  Accepted accept(SocketHandle listener, SocketHandle& out) override {
    for (;;) {
      SOCKET s = ::accept(sock(listener), nullptr, nullptr);
      if (s != INVALID_SOCKET) {
        // Programs started later must not hold the connection open through an inherited copy of
        // the handle.
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        set_non_blocking(s);
        BOOL on = TRUE;
        // Small writes go out at once instead of waiting to be merged with later ones.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        out = static_cast<SocketHandle>(s);
        return Accepted::Socket;
      }
      const int err = WSAGetLastError();
      // The peer gave up before it was accepted, or the call was interrupted. Neither says
      // anything about the next connection in the queue, so try again.
      if (err == WSAECONNRESET || err == WSAEINTR) continue;
      if (err == WSAEMFILE || err == WSAENOBUFS) return Accepted::OutOfResources;
      return Accepted::None;
    }
  }

  // Returns how many bytes were taken, 0 when the socket cannot take more now, -1 on failure. One
  // call passes on at most 1 MiB, which also keeps the size within an int, so 3 MiB needs at least
  // three calls.
  long send(SocketHandle s, const char* data, std::size_t size) override {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    const int n = ::send(sock(s), data, chunk, 0);
    if (n >= 0) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
  }

  // Here 0 means nothing has arrived yet. The 0 that recv gives for an orderly close becomes -1,
  // the same as a failure.
  long receive(SocketHandle s, char* into, std::size_t size) override {
    const int n = ::recv(sock(s), into, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
    if (n > 0) return n;
    if (n == 0) return -1;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
  }

  void shutdown_write(SocketHandle s) override { shutdown(sock(s), SD_SEND); }

  void close(SocketHandle s) override {
    // Forgotten before closing: the system may give the same handle value to a new socket, which
    // would then inherit the old key and interest.
    watched_.erase(s);
    closesocket(sock(s));
  }

  // Replaces the earlier interest as a whole, so pass both flags each time. With both false the
  // socket is still polled, and hang-ups and errors are still reported.
  void watch(SocketHandle s, std::uint64_t key, bool readable, bool writable) override {
    watched_[s] = Interest{key, readable, writable};
  }

  // A timeout, a failed poll or a mere wake() leaves out empty. A negative timeout waits without
  // limit.
  void wait(std::vector<SocketEvent>& out, int timeout_ms) override {
    out.clear();
    polled_.clear();
    // The waker holds index 0, which is why the loop over results starts at 1.
    polled_.push_back(WSAPOLLFD{waker_, POLLRDNORM, 0});
    for (const auto& [s, interest] : watched_) {
      SHORT events = 0;
      if (interest.readable) events |= POLLRDNORM;
      if (interest.writable) events |= POLLWRNORM;
      polled_.push_back(WSAPOLLFD{sock(s), events, 0});
    }
    if (WSAPoll(polled_.data(), static_cast<ULONG>(polled_.size()), timeout_ms) <= 0) return;
    // Unread bytes would make the next wait return at once.
    if (polled_[0].revents != 0) drain_waker();
    for (std::size_t i = 1; i < polled_.size(); ++i) {
      const SHORT ev = polled_[i].revents;
      if (ev == 0) continue;
      const auto it = watched_.find(static_cast<SocketHandle>(polled_[i].fd));
      if (it == watched_.end()) continue;
      // A peer's close shows as a hang-up; reading it tells the rest.
      out.push_back(SocketEvent{it->second.key, (ev & (POLLRDNORM | POLLHUP)) != 0, (ev & POLLWRNORM) != 0,
                                (ev & (POLLERR | POLLNVAL)) != 0});
    }
  }

  void wake() override {
    const char one = 1;
    ::send(waker_, &one, 1, 0);  // a full buffer still leaves it readable
  }

 private:
  struct Interest {
    std::uint64_t key;
    bool readable, writable;
  };

  // Takes all queued bytes, so several wakes before a wait count as one. The loop ends when the
  // non-blocking recv finds nothing left.
  void drain_waker() {
    char buf[256];
    while (::recv(waker_, buf, sizeof buf, 0) > 0) {
    }
  }

  SOCKET waker_;
  std::unordered_map<SocketHandle, Interest> watched_;
  // A member so that its memory is reused from one wait to the next.
  std::vector<WSAPOLLFD> polled_;
};

}  // namespace

Result<std::unique_ptr<SocketEvents>> make_socket_events() {
  if (!ensure_winsock()) return make_error("Winsock could not be started");
  SOCKET waker = open_socket(SOCK_DGRAM, IPPROTO_UDP);
  if (waker == INVALID_SOCKET) return socket_error(WSAGetLastError());
  // The order matters: bind to port 0 gets a free port, getsockname tells which, and connecting to
  // that address lets wake() send without naming a target and keeps out datagrams from other
  // sockets.
  sockaddr_in addr = loopback_address(0);
  int len = sizeof addr;
  if (bind(waker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(waker, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      connect(waker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !set_non_blocking(waker)) {
    const int err = WSAGetLastError();
    closesocket(waker);
    return socket_error(err);
  }
  return std::unique_ptr<SocketEvents>(std::make_unique<WinsockSocketEvents>(waker));
}

}  // namespace quillon
