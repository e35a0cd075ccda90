// The Linux instance lock and request channel, on real files and sockets.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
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
namespace fs = std::filesystem;

// Gives each test a fresh folder, with first usually playing the running program and second the
// one started later. Members initialise in declaration order, so dir must stay above data_dir,
// which is built from it.
struct LinuxInstanceLock : ::testing::Test {
  TempDir dir;
  std::string data_dir = dir.str();
  // Two objects, as two programs would each have one.
  std::unique_ptr<InstanceLocks> first = open_native_instance_locks();
  std::unique_ptr<InstanceLocks> second = open_native_instance_locks();
};

TEST_F(LinuxInstanceLock, OneHolderAtATimeAndTheLockGoesWithIt) {
  auto held = first->lock(data_dir);
  ASSERT_TRUE(held) << held.message();
  auto again = second->lock(data_dir);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.kind(), ErrorKind::Exists);

  // The refusal is per folder: the same object can lock another folder while data_dir is held.
  TempDir other;
  EXPECT_TRUE(second->lock(other.str()));

  // The arrow reaches the handle inside the result. Dropping it must free the folder although
  // first itself lives on.
  held->reset();
  EXPECT_TRUE(second->lock(data_dir));
}

TEST_F(LinuxInstanceLock, AKilledHolderLeavesTheLockFree) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // A real second process takes the lock and reports over the pipe only after trying, so the
  // parent cannot look too early.
  const pid_t child = ::fork();
  if (child == 0) {
    auto locks = open_native_instance_locks();
    auto held = locks->lock(data_dir);
    const char byte = held ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    // Never leaving this block keeps the handle alive and its destructor from running.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so a child that dies early gives 0 here instead of a
  // read that never returns.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');
  EXPECT_EQ(first->lock(data_dir).kind(), ErrorKind::Exists);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL lets the child run no cleanup, so the lock must fall with the process; waitpid has
  // made sure it is gone.
  EXPECT_TRUE(first->lock(data_dir));
}

TEST_F(LinuxInstanceLock, OnlyARegularFileIsUsedAndNothingHangs) {
  struct Case {
    const char* name;
    // Returns void because ASSERT_EQ, used in the fifo case, leaves the function without a value.
    std::function<void(const std::string& path)> plant;
  };
  const Case cases[] = {
      {"link", [&](const std::string& p) { fs::create_symlink(dir.file("target"), p); }},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const std::string& p) { fs::create_directories(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string path = d.file(kInstanceLockFile);
    c.plant(path);
    // Opening a FIFO can block until a peer appears, so lock() runs on another thread and a hang
    // shows as a missed wait.
    auto locking = std::async(std::launch::async, [&] { return first->lock(d.str()); });
    ASSERT_EQ(locking.wait_for(10s), std::future_status::ready) << "lock() blocked";
    auto result = locking.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.kind(), ErrorKind::Failed) << result.message();
    // The planted link points at a file that does not exist; locking through it could have created
    // that file.
    EXPECT_FALSE(fs::exists(dir.file("target")));
  }
}

TEST_F(LinuxInstanceLock, AReadOnlyFolderStillLocksThroughAnExistingFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  { auto made = first->lock(data_dir); }
  ::chmod(data_dir.c_str(), 0500);
  ::chmod(dir.file(kInstanceLockFile).c_str(), 0400);
  // The block above made the lock file while the folder was writable. Now the folder is 0500 and
  // the file 0400, so locking has to work without creating or writing anything.
  auto held = first->lock(data_dir);
  EXPECT_TRUE(held) << held.message();
  EXPECT_EQ(second->lock(data_dir).kind(), ErrorKind::Exists);
  ::chmod(data_dir.c_str(), 0700);
}

TEST_F(LinuxInstanceLock, ARequestReachesTheListenerOnItsOwnThread) {
  std::atomic<int> asked{0};
  std::promise<std::thread::id> where;
  auto listening = first->listen(data_dir, [&] {
    // A promise takes a value once and throws on the second try, so only the first request records
    // its thread.
    if (asked++ == 0) where.set_value(std::this_thread::get_id());
  });
  ASSERT_TRUE(listening) << listening.message();
  EXPECT_EQ(fs::status(dir.file("quillon.sock")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(second->ask_to_bring_forward(data_dir, 5s));
  EXPECT_EQ(asked.load(), 1);  // answered only once carried out
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
  ASSERT_TRUE(second->ask_to_bring_forward(data_dir, 5s));
  EXPECT_EQ(asked.load(), 2);

  listening->reset();
  // symlink_status looks at the name itself, so even a dangling link would count as left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("quillon.sock"))));
  auto unheard = second->ask_to_bring_forward(data_dir, 100ms);
  ASSERT_FALSE(unheard);
  EXPECT_EQ(unheard.kind(), ErrorKind::NoAnswer);
}

TEST_F(LinuxInstanceLock, AnAskerWaitsForAHolderStillStarting) {
  // A socket left by a killed holder refuses connections until the next holder replaces it.
  {
    // Bound and closed without listen(): the name stays in the folder, but connecting to it is
    // refused.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir.file("quillon.sock");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(s);
  }
  std::atomic<int> asked{0};
  auto asking = std::async(std::launch::async, [&] { return second->ask_to_bring_forward(data_dir, 20s); });
  // Still waiting after 200 ms shows that a refused connection is retried, not reported at once.
  EXPECT_EQ(asking.wait_for(200ms), std::future_status::timeout);
  auto listening = first->listen(data_dir, [&] { ++asked; });
  ASSERT_TRUE(listening) << listening.message();
  ASSERT_EQ(asking.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(asking.get());
  EXPECT_EQ(asked.load(), 1);
}

TEST_F(LinuxInstanceLock, AnythingButTheOneRequestIsDropped) {
  std::atomic<int> asked{0};
  auto listening = first->listen(data_dir, [&] { ++asked; });
  ASSERT_TRUE(listening);
  // A different word, a repeated one, nothing at all and a fragment. Shutting down the sending
  // side afterwards lets the listener see where the input ends.
  for (const std::string junk : {"hide\n", "showshowshow\n", "", "sho"}) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir.file("quillon.sock");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    if (!junk.empty()) {
      ASSERT_EQ(::send(s, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
    }
    ::shutdown(s, SHUT_WR);
    char answer[8];
    // recv gives 0 for an orderly close and -1 for a reset; either way no answer byte arrived.
    EXPECT_LE(::recv(s, answer, sizeof(answer), 0), 0) << junk;  // closed unanswered
    ::close(s);
  }
  EXPECT_EQ(asked.load(), 0);
  // The listener must outlive the junk and still serve a proper request.
  EXPECT_TRUE(second->ask_to_bring_forward(data_dir, 5s));
  EXPECT_EQ(asked.load(), 1);
}

TEST_F(LinuxInstanceLock, SomethingElseAtTheSocketsNameIsLeftAlone) {
  dir.write("quillon.sock", "mine");
  // Unlike a leftover socket, which is replaced, a regular file makes listen() fail and keeps its
  // content.
  auto listening = first->listen(data_dir, [] {});
  EXPECT_FALSE(listening);
  EXPECT_EQ(dir.read("quillon.sock"), "mine");
}

TEST_F(LinuxInstanceLock, AFolderTooDeepForASocketAddressStillWorks) {
  std::string deep = data_dir;
  while (deep.size() < 200) deep += "/a-rather-long-folder-name";
  // sun_path holds 108 bytes on Linux, so a path of 200 or more cannot be passed as it is, yet
  // listener and asker must still meet at the socket in this folder.
  fs::create_directories(deep);
  auto held = first->lock(deep);
  ASSERT_TRUE(held);
  std::atomic<int> asked{0};
  auto listening = first->listen(deep, [&] { ++asked; });
  ASSERT_TRUE(listening) << listening.message();
  EXPECT_TRUE(fs::exists(fs::symlink_status(deep + "/quillon.sock")));
  ASSERT_TRUE(second->ask_to_bring_forward(deep, 5s));
  EXPECT_TRUE(eventually([&] { return asked.load() == 1; }));
}

}  // namespace
}  // namespace quillon
