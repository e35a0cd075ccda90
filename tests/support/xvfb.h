#pragma once
// A private X server for one test process: starts Xvfb on a free display
// (chosen by Xvfb itself through -displayfd), points DISPLAY at it, and stops
// it when destroyed. It can also be stopped and started again on the same
// display number, as a display server that goes away and comes back.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

namespace quillon::testing {

class Xvfb {
 public:
  // `restartable`: a display number far above the ones Xvfb picks for itself,
  // so no other test's server takes it over while this one is stopped.
  explicit Xvfb(const std::string& screen = "1920x1080x24", bool restartable = false) : screen_(screen) {
    if (restartable) {
      std::random_device random;
      for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
        start(":" + std::to_string(200 + random() % 800));
      }
    } else {
      start("");
    }
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
  }
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // Ends the server; its clients see their connections break.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  // A new server on the same display number; true once it accepts clients.
  bool restart() {
    stop();
    const std::string wanted = display_;
    start(wanted);
    return pid_ > 0 && display_ == wanted;
  }

 private:
  // `display` empty: let Xvfb pick a free number.
  void start(const std::string& display) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      std::string fd = std::to_string(fds[1]);
      const char* first = display.empty() ? "-displayfd" : display.c_str();
      if (display.empty()) {
        execlp("Xvfb", "Xvfb", first, fd.c_str(), "-screen", "0", screen_.c_str(), "-nolisten", "tcp", "+extension",
               "RANDR", "+extension", "DAMAGE", "+extension", "XTEST", "-noreset", nullptr);
      } else {
        execlp("Xvfb", "Xvfb", first, "-displayfd", fd.c_str(), "-screen", "0", screen_.c_str(), "-nolisten", "tcp",
               "+extension", "RANDR", "+extension", "DAMAGE", "+extension", "XTEST", "-noreset", nullptr);
      }
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    display_ = number.empty() ? std::string() : ":" + number;
    if (display_.empty() && pid_ > 0) stop();  // it gave up, on a display in use for one
  }

  std::string screen_;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace quillon::testing
