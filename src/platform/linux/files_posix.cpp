// The POSIX side of common/files.h: reading that cannot block on a FIFO, and
// temporaries created exclusively.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "common/files.h"

namespace quillon {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the result (a delayed write error shows up here).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::variant<std::string, ReadFailure> read_regular_file(const std::string& path, std::size_t max_bytes) {
  // Non-blocking so that opening a FIFO returns at once; the type is then checked
  // on the descriptor itself, which cannot be swapped underneath us.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return errno == ENOENT || errno == ENOTDIR ? ReadFailure::Missing : ReadFailure::Unreadable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ReadFailure::Unreadable;
  if (!S_ISREG(st.st_mode)) return ReadFailure::NotRegular;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return ReadFailure::TooLarge;

  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    // The file may grow while it is read: keep going, but never past the limit.
    if (have == out.size()) {
      if (out.size() > max_bytes) return ReadFailure::TooLarge;
      out.resize(std::min(max_bytes + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    const ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadFailure::Unreadable;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return ReadFailure::TooLarge;
  out.resize(have);
  return out;
}

bool write_file_atomic(const std::string& path, std::string_view content) {
  const std::filesystem::path target(path);
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  // O_CREAT | O_EXCL underneath: a name planted in the meantime, link or not, makes this fail.
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  bool ok = write_all(fd.get(), content) && ::fsync(fd.get()) == 0;
  ok = fd.close() && ok;
  // rename replaces whatever entry `path` is, a symlink included, without following it.
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace quillon
