// Claiming the data folder before start-up: the holder keeps the previous log
// and opens a fresh one, a second copy touches nothing, and a copy that cannot
// lock adds to the log rather than moving it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "common/log.h"
#include "platform/fake/fake_instance_lock.h"
#include "platform/fake/fake_platform.h"
#include "platform/virtual_shell.h"
#include "shell/startup.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using Outcome = DataFolderClaim::Outcome;

// The claims in a test share one FakeInstanceLocks, so a second claim in the same process meets
// the first one's lock as another copy would. APPDATA points into a temporary folder, and data_dir
// repeats the path a claim is expected to derive from it.
struct InstanceClaim : ::testing::Test {
  TempDir appdata;
  FakeEnvironment env;
  FakeInstanceLocks locks;
  std::string data_dir;

  InstanceClaim() {
    env.vars["APPDATA"] = appdata.str();
    data_dir = appdata.str() + "/quillon";
  }
  // The debug log belongs to the process, not to the fixture, so one left open would carry over
  // into the next test. A destructor's body runs before the members are destroyed, so the log is
  // closed while its folder still exists.
  ~InstanceClaim() override { close_debug_log(); }

  // Hands back what the claim printed when err is given and drops it otherwise. GoogleTest allows
  // one stderr capture at a time, so a caller must not be capturing already.
  DataFolderClaim claim(std::string* err = nullptr) {
    ::testing::internal::CaptureStderr();
    DataFolderClaim c = claim_data_folder(env, locks);
    const std::string out = ::testing::internal::GetCapturedStderr();
    if (err) *err = out;
    return c;
  }
};

TEST_F(InstanceClaim, TheHolderKeepsThePreviousLogAndStartUpWritesTheFreshOne) {
  appdata.write("quillon/debug.log", "yesterday's problem\n");
  DataFolderClaim first = claim();
  ASSERT_EQ(first.outcome, Outcome::Held);
  EXPECT_EQ(first.data_dir, data_dir);
  EXPECT_TRUE(locks.held(data_dir));
  EXPECT_EQ(appdata.read("quillon/debug.log.1"), "yesterday's problem\n");
  EXPECT_EQ(debug_log_path(), data_dir + "/debug.log");

  // Start-up keeps the log the claim opened: nothing is moved a second time.
  VirtualWebShell shell;
  ::testing::internal::CaptureStderr();
  // The same env leads start-up to the folder just claimed. A second move would put the claim's
  // fresh log into debug.log.1, so finding yesterday's text there afterwards shows that none took
  // place.
  auto state = run_startup(shell, env);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[logger] initialized at " + data_dir + "/debug.log\n"));
  EXPECT_EQ(appdata.read("quillon/debug.log.1"), "yesterday's problem\n");
  EXPECT_THAT(appdata.read("quillon/debug.log"), HasSubstr("[startup] Quillon launching"));
}

TEST_F(InstanceClaim, ASecondCopyTouchesNothingAndTheFirstsEndFreesTheFolder) {
  appdata.write("quillon/debug.log", "yesterday\n");
  DataFolderClaim first = claim();
  ASSERT_EQ(first.outcome, Outcome::Held);
  ::testing::internal::CaptureStderr();
  // Puts a line into the open log, so that emptying, moving or adding to it during the second
  // claim would show in the comparison with log_then.
  log_line("[test] the first copy runs");
  ::testing::internal::GetCapturedStderr();
  const std::string log_then = appdata.read("quillon/debug.log");

  std::string err;
  DataFolderClaim second = claim(&err);
  EXPECT_EQ(second.outcome, Outcome::Busy);
  EXPECT_EQ(second.lock, nullptr);
  EXPECT_EQ(err, "");  // the caller says what happened
  EXPECT_EQ(appdata.read("quillon/debug.log"), log_then);
  EXPECT_EQ(appdata.read("quillon/debug.log.1"), "yesterday\n");
  EXPECT_EQ(debug_log_path(), data_dir + "/debug.log");  // still the first's

  // Another folder is another program.
  FakeEnvironment elsewhere;
  elsewhere.vars["APPDATA"] = appdata.str() + "/other";
  // The first claim's log is closed before the claim on the other folder, which as a holder opens
  // a log of its own. The claim returned there is a temporary and ends with its statement.
  close_debug_log();
  EXPECT_EQ(claim_data_folder(elsewhere, locks).outcome, Outcome::Held);

  // Only the lock is dropped while the rest of first lives on, so it is the lock object that keeps
  // the folder taken. The same claim that was Busy above is now Held.
  first.lock.reset();
  EXPECT_EQ(claim().outcome, Outcome::Held);
}

TEST_F(InstanceClaim, AnUnusableLockAddsToTheLogAndSaysSo) {
  appdata.write("quillon/debug.log", "another copy's line\n");
  // Makes the fake refuse with this text, which is then followed into the claim's error, the log
  // file and stderr.
  locks.lock_failure = "quillon.lock: not a regular file";
  std::string err;
  DataFolderClaim c = claim(&err);
  EXPECT_EQ(c.outcome, Outcome::Unlocked);
  EXPECT_EQ(c.error, "quillon.lock: not a regular file");
  EXPECT_FALSE(appdata.exists("quillon/debug.log.1"));
  const std::string log = appdata.read("quillon/debug.log");
  // rfind with position 0 can match only at the start, so a result of 0 means the other copy's
  // line still opens the file and the new text comes after it.
  EXPECT_EQ(log.rfind("another copy's line\n", 0), 0u);
  EXPECT_THAT(log, HasSubstr("[startup] cannot lock the data folder (quillon.lock: not a regular file); another copy "
                             "of Quillon may be running on it\n"));
  EXPECT_THAT(err, HasSubstr("[startup] cannot lock the data folder"));
}

TEST_F(InstanceClaim, ASecondDesktopStartBringsTheFirstForward) {
  DataFolderClaim first = claim();
  std::atomic<int> shown{0};
  ::testing::internal::CaptureStderr();
  // The returned object keeps the listener going, so it has to outlive the hand-over below.
  // Resetting it later is what leaves the second start without an answer.
  auto requests = take_forward_requests(locks, data_dir, [&] { ++shown; });
  ASSERT_NE(requests, nullptr);
  const int status = hand_over_to_running_copy(locks, data_dir);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shown.load(), 1);
  EXPECT_THAT(err, HasSubstr(std::string(kAlreadyRunningText) + "\n"));
  EXPECT_THAT(appdata.read("quillon/debug.log"), HasSubstr("[startup] another start asked for the main window\n"));

  // Nobody listening any more: the second start says so and fails.
  requests.reset();
  ::testing::internal::CaptureStderr();
  // Passing 10 ms replaces the default limit, which keeps the expected failure short. The
  // unchanged count afterwards shows that the callback did not run again.
  EXPECT_EQ(hand_over_to_running_copy(locks, data_dir, std::chrono::milliseconds(10)), 1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[startup] could not ask it to show its window: "));
  EXPECT_EQ(shown.load(), 1);
}

TEST_F(InstanceClaim, RequestsThatCannotBeTakenAreLoggedNotFatal) {
  DataFolderClaim first = claim();
  // Occupies the folder's listener first and holds it to the end of the test, so
  // take_forward_requests finds it taken and has to report that with a null result.
  auto taken = locks.listen(data_dir, [] {});
  ASSERT_TRUE(taken);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(take_forward_requests(locks, data_dir, [] {}), nullptr);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[startup] a second start cannot bring this window forward: "));
}

}  // namespace
}  // namespace quillon
