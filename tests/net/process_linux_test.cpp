/*
 * Checks that the Linux process control finds the running program, starts others with their
 * arguments intact and reports a missing one, and that the link text of a replaced executable
 * still yields its path.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/linux/process_linux.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

TEST(LinuxProcess, FindsItselfAndStartsDetachedPrograms) {
  LinuxProcessControl p;
  auto exe = p.executable_path();
  ASSERT_TRUE(exe);
  // Ties the test to the name of its binary: renaming the target breaks this line.
  EXPECT_EQ(std::filesystem::path(*exe).filename(), "test_net");
  EXPECT_TRUE(p.replaces_running_executable());

  quillon::testing::TempDir dir;
  const std::string marker = dir.file("started");
  // The argument reaches the program as one word, spaces and quotes included.
  ASSERT_TRUE(p.start_detached("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", "a 'b' \"c\"", marker}).ok());
  // Waits up to 500 × 10 ms = 5 s. The shell creates the file before printf fills it, so existence
  // alone is not enough.
  for (int i = 0; i < 500 && !(dir.exists("started") && !dir.read("started").empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(dir.read("started"), "a 'b' \"c\"");
  auto missing = p.start_detached(dir.file("no-such-program"), {});
  EXPECT_FALSE(missing.ok());
  if (!missing) {
    EXPECT_EQ(missing.kind(), ErrorKind::NotFound);
    EXPECT_NE(missing.message().find("no-such-program"), std::string::npos) << missing.message();
  }
}

TEST(LinuxProcess, ReplacedExecutableKeepsItsPath) {
  EXPECT_EQ(executable_path_from_link("/opt/q/quillon (deleted)"), "/opt/q/quillon");
  EXPECT_EQ(executable_path_from_link("/opt/q/quillon"), "/opt/q/quillon");
  // Here the suffix is the whole text, and cutting it off would leave an empty path.
  EXPECT_EQ(executable_path_from_link(" (deleted)"), " (deleted)");
}

}  // namespace
}  // namespace quillon
