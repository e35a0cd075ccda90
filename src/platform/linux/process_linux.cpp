/*
 * Finds the path of the running program and starts programs that live on without it. The path is
 * cleaned of the kernel's deletion mark, so passing it to start_detached after an update runs the
 * new build.
 */
#include "platform/linux/process_linux.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace quillon {

std::string executable_path_from_link(std::string link) {
  const std::string suffix = " (deleted)";
  // "/opt/q (deleted)" has 16 characters and loses the last 10, leaving "/opt/q". A link that is
  // nothing but the suffix is kept, so the result is not emptied.
  if (link.size() > suffix.size() && link.compare(link.size() - suffix.size(), suffix.size(), suffix) == 0) {
    link.resize(link.size() - suffix.size());
  }
  return link;
}

std::optional<std::string> LinuxProcessControl::executable_path() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return executable_path_from_link(exe.string());
}

Result<void> LinuxProcessControl::start_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // argv only borrows the strings, so program and args must last until posix_spawn returns. The
  // cast is needed by its signature.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return make_error(program + ": " + std::strerror(rc));
  // Own session: the child survives our exit and any signal sent to our group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc == 0) return {};
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  return make_error(rc == ENOENT ? ErrorKind::NotFound : ErrorKind::Failed, program + ": " + std::strerror(rc));
}

}  // namespace quillon
