// The instance lock on Linux: flock on "{data_dir}/quillon.lock", and a
// Unix-domain socket "{data_dir}/quillon.sock" on which the holder takes the
// one request a later start of the same user may make.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/instance_lock.h"

namespace quillon {
namespace {

constexpr const char* kSocketFile = "quillon.sock";
constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "ok\n";
// A peer that connects and says nothing holds the listener up no longer than this.
constexpr int kPeerTimeoutMs = 1000;

std::string errno_text(const std::string& what, int err) { return what + ": " + std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class FlockLock : public InstanceLock {
 public:
  explicit FlockLock(Fd fd) : fd_(std::move(fd)) {}

 private:
  Fd fd_;  // closing it releases the lock
};

// The socket's address. A data folder too deep for sun_path is reached through
// the folder's descriptor instead.
struct SocketAddress {
  sockaddr_un addr{};
  Fd dir;  // kept open while the address is used
};

Result<SocketAddress> socket_address(const std::string& data_dir) {
  SocketAddress out;
  out.addr.sun_family = AF_UNIX;
  std::string path = data_dir + "/" + kSocketFile;
  if (path.size() >= sizeof(out.addr.sun_path)) {
    out.dir = Fd(::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.dir.ok()) return make_error(errno_text(data_dir, errno));
    path = "/proc/self/fd/" + std::to_string(out.dir.get()) + "/" + kSocketFile;
  }
  std::memcpy(out.addr.sun_path, path.c_str(), path.size() + 1);
  return out;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Reads until `expected` came whole, something else came, or time ran out.
bool read_exactly(int fd, std::string_view expected, int timeout_ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.size() < expected.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[16];
    const ssize_t n = ::recv(fd, buf, std::min(sizeof(buf), expected.size() - got.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    if (expected.compare(0, got.size(), got) != 0) return false;
  }
  return true;
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class SocketListener : public ForwardRequests {
 public:
  SocketListener(Fd listening, Fd wake, std::string data_dir, std::function<void()> bring_forward)
      : listening_(std::move(listening)), wake_(std::move(wake)), data_dir_(std::move(data_dir)) {
    thread_ = std::thread([this, f = std::move(bring_forward)] { run(f); });
  }
  ~SocketListener() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof(one));
    thread_.join();
    // Still the holder, so no one else can have bound a socket of its own here since.
    (void)::unlink((data_dir_ + "/" + kSocketFile).c_str());
  }

 private:
  void run(const std::function<void()>& bring_forward) {
    for (;;) {
      pollfd p[2] = {{listening_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      Fd peer(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!peer.ok()) continue;
      // Another user's process, or anything but the one request, is dropped unanswered.
      if (!same_user(peer.get()) || !read_exactly(peer.get(), kRequest, kPeerTimeoutMs)) continue;
      bring_forward();
      (void)send_all(peer.get(), kAnswer);
    }
  }

  Fd listening_, wake_;
  std::string data_dir_;
  std::thread thread_;
};

class LinuxInstanceLocks : public InstanceLocks {
 public:
  Result<std::unique_ptr<InstanceLock>> lock(const std::string& data_dir) override {
    const std::string path = data_dir + "/" + kInstanceLockFile;
    // O_NONBLOCK: a FIFO planted under the name must not hang the start.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600));
    // A folder this user may not write still locks through a file that is there.
    if (!fd.ok() && (errno == EACCES || errno == EROFS)) fd = Fd(::open(path.c_str(), O_RDONLY | kFlags));
    if (!fd.ok()) return make_error(errno_text(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return make_error(errno_text(path, errno));
    if (!S_ISREG(st.st_mode)) return make_error(path + ": not a regular file");
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return make_error(ErrorKind::Exists, path + ": held by another process");
      return make_error(errno_text(path, errno));
    }
    return std::unique_ptr<InstanceLock>(std::make_unique<FlockLock>(std::move(fd)));
  }

  Result<std::unique_ptr<ForwardRequests>> listen(const std::string& data_dir,
                                                  std::function<void()> bring_forward) override {
    auto address = socket_address(data_dir);
    if (!address) return address.error();
    const std::string path = data_dir + "/" + kSocketFile;
    // Left by a holder that was killed; only a socket is cleared away.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return make_error(path + ": in the way, not a socket");
      (void)::unlink(path.c_str());
    }
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock.ok()) return make_error(errno_text("socket", errno));
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address->addr), sizeof(address->addr)) != 0) {
      return make_error(errno_text(path, errno));
    }
    // Requests are checked for their sender anyway; this keeps other users from even connecting.
    (void)::chmod(address->addr.sun_path, 0600);
    if (::listen(sock.get(), 4) != 0) return make_error(errno_text(path, errno));
    Fd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake.ok()) return make_error(errno_text("eventfd", errno));
    return std::unique_ptr<ForwardRequests>(
        std::make_unique<SocketListener>(std::move(sock), std::move(wake), data_dir, std::move(bring_forward)));
  }

  Result<void> ask_to_bring_forward(const std::string& data_dir, std::chrono::milliseconds patience) override {
    auto address = socket_address(data_dir);
    if (!address) return address.error();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!sock.ok()) return make_error(errno_text("socket", errno));
      if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address->addr), sizeof(address->addr)) == 0) {
        // Only the same user's program gets the request; anything else is not the holder.
        if (!same_user(sock.get())) return make_error(data_dir + "/" + kSocketFile + ": owned by another user");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!send_all(sock.get(), kRequest) ||
            !read_exactly(sock.get(), kAnswer, static_cast<int>(std::max<long long>(left.count(), kPeerTimeoutMs)))) {
          return make_error(ErrorKind::NoAnswer, "the running copy did not answer");
        }
        return {};
      }
      const int err = errno;
      // Not listening yet (still starting) or a socket its killed predecessor left.
      if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR) {
        return make_error(errno_text(data_dir + "/" + kSocketFile, err));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return make_error(ErrorKind::NoAnswer, "the running copy takes no requests");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

}  // namespace

std::unique_ptr<InstanceLocks> open_native_instance_locks() { return std::make_unique<LinuxInstanceLocks>(); }

}  // namespace quillon
