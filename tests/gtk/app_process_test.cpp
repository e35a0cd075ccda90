// The real quillon executable on the test's private X server.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "gtk/x11_probe.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;
using quillon::testing::X11Probe;

bool wait_until(const std::function<bool()>& done, int timeout_ms = 40000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Runs a program with arguments, without a shell; its exit status.
int run_program(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct AppProcess : ::testing::Test {
  TempDir work;
  pid_t pid = -1;
  X11Probe x;

  // Leak checking runs on the program's own exit. Only two system libraries
  // are excused: fontconfig's font cache and JavaScriptCore keep blocks past
  // the end of any process that draws text in a web view.
  void launch() {
    std::filesystem::create_directories(work.file("appdata"));
    work.write("lsan.supp", "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n");
    const std::string lsan = "suppressions=" + work.file("lsan.supp");
    const std::string appdata = work.file("appdata");
    const std::string out = work.file("stdout"), err = work.file("stderr");
    pid = fork();
    if (pid == 0) {
      setenv("APPDATA", appdata.c_str(), 1);
      setenv("LSAN_OPTIONS", lsan.c_str(), 1);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      execl(QUILLON_APP_BINARY, QUILLON_APP_BINARY, nullptr);
      _exit(127);
    }
  }
  // Exit status once it ends within the time; nullopt while it still runs.
  std::optional<int> wait_exit(int timeout_ms) {
    std::optional<int> result;
    wait_until(
        [&] {
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) != pid) return false;
          result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          pid = -1;
          return true;
        },
        timeout_ms);
    return result;
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(AppProcess, StartsBothWindowsAndEndsWithItsLastWindow) {
  ASSERT_TRUE(x.ok());
  launch();
  ASSERT_TRUE(wait_until([&] {
    auto main = x.find("Quillon");
    auto mini = x.find("Quillon Mini");
    return main.size() == 1 && main[0].viewable && mini.size() == 1 && mini[0].viewable;
  })) << work.read("stderr");
  auto main = x.find("Quillon")[0];
  auto mini = x.find("Quillon Mini")[0];
  EXPECT_EQ(main.width, 1100);
  EXPECT_EQ(main.height, 685);
  EXPECT_TRUE(main.above);
  EXPECT_EQ(mini.width, 240);
  EXPECT_EQ(mini.height, 160);
  EXPECT_FALSE(mini.decorated);

  // The version label arrives after three seconds; the screenshot shows it.
  EXPECT_TRUE(wait_until([&] { return work.read("stderr").find("[setup] eval OK: beta-v2.6") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::filesystem::create_directories(QUILLON_ARTIFACT_DIR);
  const std::string shot = std::string(QUILLON_ARTIFACT_DIR) + "/quillon-desktop.png";
  EXPECT_EQ(run_program({"import", "-window", "root", shot}), 0);
  EXPECT_TRUE(std::filesystem::exists(shot));

  // Closing the main window through its frame leaves the process running with the mini window.
  x.request_close(main.id);
  ASSERT_TRUE(wait_until([&] { return x.find("Quillon").empty(); }));
  EXPECT_FALSE(wait_exit(500).has_value());
  x.request_close(mini.id);
  auto status = wait_exit(30000);
  ASSERT_TRUE(status.has_value()) << "still running after its last window closed";
  EXPECT_EQ(*status, 0) << work.read("stderr");

  EXPECT_EQ(work.read("stdout"), "");
  const std::string err = work.read("stderr");
  EXPECT_THAT(err, ::testing::HasSubstr("[mini] Mini window created at (940,585) size (240,160) on_top=true\n"));
  EXPECT_THAT(work.read("appdata/quillon/debug.log"), ::testing::HasSubstr("[setup] eval OK: beta-v2.6"));
  EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("LeakSanitizer")));
}

TEST_F(AppProcess, SignalsEndItCleanlyWithinTwoSeconds) {
  ASSERT_TRUE(x.ok());
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    launch();
    ASSERT_TRUE(wait_until([&] {
      auto mini = x.find("Quillon Mini");
      return mini.size() == 1 && mini[0].viewable;
    })) << work.read("stderr");
    kill(pid, sig);
    // The windows close and every thread stops within 2 s; the exit after that
    // (the leak check of this build) is given longer on a loaded machine.
    EXPECT_TRUE(wait_until([&] { return work.read("stderr").find("[shell] stopped\n") != std::string::npos; }, 2000))
        << "not stopped 2 s after the signal\n" << work.read("stderr");
    auto status = wait_exit(10000);
    ASSERT_TRUE(status.has_value()) << "still running 10 s after the signal\n" << work.read("stderr");
    EXPECT_EQ(*status, 0) << work.read("stderr");
    const std::string err = work.read("stderr");
    EXPECT_THAT(err, ::testing::HasSubstr("[shell] signal " + std::to_string(sig) + ", stopping\n"));
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("LeakSanitizer")));
  }
}

}  // namespace
}  // namespace quillon
