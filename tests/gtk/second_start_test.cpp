// A second start of the real quillon on the same data folder brings the first
// one's hidden main window forward and ends with status 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gtk/x11_probe.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::eventually;
using quillon::testing::TempDir;
using quillon::testing::X11Probe;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Each launch uses the same appdata folder, which is what lets the second process meet the first.
// running holds the children not yet reaped: launch adds a pid, wait_exit takes it out, and
// TearDown kills what is left, so a failed assertion leaves no process behind.
struct SecondStart : ::testing::Test {
  TempDir work;
  X11Probe x;
  std::vector<pid_t> running;

  pid_t launch(const std::string& name) {
    std::filesystem::create_directories(work.file("appdata"));
    work.write("lsan.supp", "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n");
    const std::string lsan = "suppressions=" + work.file("lsan.supp");
    const std::string appdata = work.file("appdata");
    const std::string err = work.file(name + ".stderr");
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("APPDATA", appdata.c_str(), 1);
      setenv("LSAN_OPTIONS", lsan.c_str(), 1);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(e, 2);
      execl(QUILLON_APP_BINARY, QUILLON_APP_BINARY, nullptr);
      // Reached only when execl fails. _exit ends the child without running the test program's own
      // exit handlers, and wait_exit then reports 127.
      _exit(127);
    }
    running.push_back(pid);
    return pid;
  }
  // Polls with WNOHANG, so a process that hangs costs the limit and not the whole test run. A
  // normal exit gives its own code, death by a signal gives 128 plus the signal number (SIGKILL,
  // 9, reads as 137), and nullopt means the time ran out with the pid still in running.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> result;
    eventually(
        [&] {
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) != pid) return false;
          result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          // The system may reuse a reaped pid, so TearDown must not signal it.
          std::erase(running, pid);
          return true;
        },
        limit);
    return result;
  }
  // Also false when there is no such window or more than one.
  bool main_viewable() {
    auto main = x.find("Quillon");
    return main.size() == 1 && main[0].viewable;
  }
  void TearDown() override {
    for (pid_t pid : running) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(SecondStart, BringsTheFirstOnesHiddenMainWindowForward) {
  ASSERT_TRUE(x.ok());
  work.write("appdata/quillon/ui_settings.json", R"({"window_mode": "mini"})");
  const pid_t first = launch("first");
  ASSERT_TRUE(eventually(
      [&] {
        auto mini = x.find("Quillon Mini");
        return mini.size() == 1 && mini[0].viewable;
      },
      40s))
      << work.read("first.stderr");
  // Without this, the later wait for a viewable main window would prove nothing.
  ASSERT_FALSE(main_viewable());

  const pid_t second = launch("second");
  auto status = wait_exit(second, 30s);
  ASSERT_TRUE(status.has_value()) << "the second start is still running\n" << work.read("second.stderr");
  EXPECT_EQ(*status, 0) << work.read("second.stderr");
  const std::string err = work.read("second.stderr");
  EXPECT_THAT(err, HasSubstr("[startup] Quillon is already running on this data folder\n"));
  EXPECT_THAT(err, HasSubstr("[startup] asked it to show its window\n"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("LeakSanitizer")));

  EXPECT_TRUE(eventually([&] { return main_viewable(); }, 20s)) << work.read("first.stderr");
  const std::string log = work.read("appdata/quillon/debug.log");
  EXPECT_THAT(log, HasSubstr("[startup] another start asked for the main window\n"));
  EXPECT_EQ(log.find("Quillon launching"), log.rfind("Quillon launching"));  // the second wrote nothing
  EXPECT_FALSE(work.exists("appdata/quillon/debug.log.1"));

  // The first is still the program: it ends as usual.
  kill(first, SIGTERM);
  // Status 0 means SIGTERM was handled; death by it would read as 143 (128 + 15).
  auto first_status = wait_exit(first, 30s);
  ASSERT_TRUE(first_status.has_value()) << work.read("first.stderr");
  EXPECT_EQ(*first_status, 0) << work.read("first.stderr");
}

}  // namespace
}  // namespace quillon
