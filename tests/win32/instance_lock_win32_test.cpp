// The Windows instance lock and request event, on real files and kernel objects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "platform/instance_lock.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using quillon::testing::eventually;
using quillon::testing::TempDir;

// Members are built top to bottom: data_dir needs dir, and the folder is removed only after both
// lock objects are gone.
struct Win32InstanceLock : ::testing::Test {
  TempDir dir;
  std::string data_dir = dir.str();
  // Two objects, as two programs would each have one.
  std::unique_ptr<InstanceLocks> first = open_native_instance_locks();
  std::unique_ptr<InstanceLocks> second = open_native_instance_locks();
};

TEST_F(Win32InstanceLock, OneHolderAtATimeAndTheLockGoesWithIt) {
  auto held = first->lock(data_dir);
  ASSERT_TRUE(held) << held.message();
  auto again = second->lock(data_dir);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.kind(), ErrorKind::Exists) << again.message();

  TempDir other;
  // The returned lock is a temporary released at the end of this statement; it shows that locks on
  // different folders do not exclude each other.
  EXPECT_TRUE(second->lock(other.str()));

  // Dropping the held object is what frees the folder, so the second object can take it next.
  held->reset();
  EXPECT_TRUE(second->lock(data_dir));
}

TEST_F(Win32InstanceLock, AFolderAtTheLockFilesNameIsNoLock) {
  // A directory takes the lock file's name, so the file cannot be opened. That must give Failed,
  // not Exists, which would mean another holder.
  std::filesystem::create_directories(dir.file(kInstanceLockFile));
  auto held = first->lock(data_dir);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.kind(), ErrorKind::Failed);
}

TEST_F(Win32InstanceLock, ARequestReachesTheListenerWhateverTheFoldersSpelling) {
  // Declared before the listener, whose callback refers to it, so it is destroyed after it.
  std::atomic<int> asked{0};
  auto listening = first->listen(data_dir, [&] { ++asked; });
  ASSERT_TRUE(listening) << listening.message();

  std::string backslashed = data_dir;
  for (char& c : backslashed) {
    if (c == '/') c = '\\';
  }
  int expected = 0;
  for (const std::string& spelling : {data_dir, backslashed + "\\", data_dir + "/."}) {
    SCOPED_TRACE(spelling);
    ASSERT_TRUE(second->ask_to_bring_forward(spelling, 5s));
    ++expected;
    // The callback may run a little after the ask returns, so the count is polled. Equality also
    // catches a request counted twice.
    EXPECT_TRUE(eventually([&] { return asked.load() == expected; }));
  }

  TempDir other;
  auto unheard = second->ask_to_bring_forward(other.str(), 100ms);
  ASSERT_FALSE(unheard);
  EXPECT_EQ(unheard.kind(), ErrorKind::NoAnswer);

  // Ends the listening; the same folder that answered before must now time out, and the count must
  // stay at 3.
  listening->reset();
  unheard = second->ask_to_bring_forward(data_dir, 100ms);
  ASSERT_FALSE(unheard);
  EXPECT_EQ(unheard.kind(), ErrorKind::NoAnswer);
  EXPECT_EQ(asked.load(), expected);
}

TEST_F(Win32InstanceLock, AnAskerWaitsForAHolderStillStarting) {
  std::atomic<int> asked{0};
  // A future from std::async waits in its destructor, so a failed assertion below can hold the
  // test until the ask ends, at its 20 s limit.
  auto asking = std::async(std::launch::async, [&] { return second->ask_to_bring_forward(data_dir, 20s); });
  // Still waiting after 200 ms proves that the ask began before there was a listener and did not
  // give up.
  EXPECT_EQ(asking.wait_for(200ms), std::future_status::timeout);
  auto listening = first->listen(data_dir, [&] { ++asked; });
  ASSERT_TRUE(listening) << listening.message();
  ASSERT_EQ(asking.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(asking.get());
  EXPECT_TRUE(eventually([&] { return asked.load() == 1; }));
}

}  // namespace
}  // namespace quillon
