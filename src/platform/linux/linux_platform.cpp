/*
 * Reads environment variables, finds the program's folder, opens URLs through GIO and collects
 * SIGINT and SIGTERM without a signal handler. The signals must be blocked before other threads
 * start, because new threads inherit the mask; a thread left unblocked could take the signal and
 * end the process. The two waits then pick up the pending signal in ordinary code.
 */
#include "platform/linux/linux_platform.h"

#include <gio/gio.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace quillon {

std::optional<std::string> LinuxEnvironment::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  // An unset variable gives nullopt, while one set to nothing gives an empty string.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> LinuxEnvironment::executable_dir() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path().string();
}

void GioUrlOpener::open_url(const std::string& url) {
  GError* error = nullptr;
  // The URL is one operand for the handler; no command line is built from it.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    if (error != nullptr) g_error_free(error);
  }
}

}  // namespace quillon

#include <signal.h>

namespace quillon {
namespace {
sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void block_termination_signals() {
  sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::optional<int> wait_for_termination_signal(std::chrono::milliseconds limit) {
  sigset_t set = termination_set();
  timespec wait{};
  // Splits the limit because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000
  // ns.
  wait.tv_sec = static_cast<time_t>(limit.count() / 1000);
  wait.tv_nsec = static_cast<long>(limit.count() % 1000) * 1000000L;
  const int sig = sigtimedwait(&set, nullptr, &wait);
  if (sig < 0) return std::nullopt;  // timed out or interrupted
  return sig;
}

int wait_for_termination_signal() {
  sigset_t set = termination_set();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace quillon
