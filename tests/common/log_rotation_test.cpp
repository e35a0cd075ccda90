// The previous run's debug.log is kept as debug.log.1, and only a regular file
// is ever moved or opened.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/log.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::TempDir;
namespace fs = std::filesystem;

struct LogRotation : ::testing::Test {
  // Declared before path, whose initialiser uses it; members are initialised in declaration order.
  TempDir dir;
  std::string path = dir.file("debug.log");
  // The open log is shared by the whole process, so it is closed here even when a failed ASSERT
  // leaves a test early. This body runs before dir is destroyed.
  ~LogRotation() override { close_debug_log(); }

  // Opens, writes one line, closes.
  bool run(LogStart start, const std::string& line = "[test] this run") {
    const bool opened = open_debug_log(path, start);
    ::testing::internal::CaptureStderr();
    // Written even if opening failed, so the tests of refused paths also show that the line does
    // not land there.
    log_line(line);
    ::testing::internal::GetCapturedStderr();
    // Closed before returning, so callers read a finished file and the next run starts with no log
    // open.
    close_debug_log();
    return opened;
  }
};

TEST_F(LogRotation, EachStartKeepsOneGenerationAndAppendKeepsEverything) {
  struct Case {
    const char* name;
    const char* log_before;  // nullptr: no file
    const char* kept_before;
    LogStart start;
    std::string log_has;      // besides this run's line
    const char* kept_after;   // nullptr: no file
  };
  // In the third row "yesterday" moves to debug.log.1, "the day before" is gone, and debug.log
  // holds this run's line without the old text.
  const Case cases[] = {
      {"first run", nullptr, nullptr, LogStart::KeepPrevious, "", nullptr},
      {"previous run kept", "yesterday\n", nullptr, LogStart::KeepPrevious, "", "yesterday\n"},
      {"older generation replaced", "yesterday\n", "the day before\n", LogStart::KeepPrevious, "", "yesterday\n"},
      {"appending moves nothing", "yesterday\n", "the day before\n", LogStart::Append, "yesterday\n",
       "the day before\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    // Points run() at this row's own folder, so no row sees files left by another.
    path = d.file("debug.log");
    if (c.log_before) d.write("debug.log", c.log_before);
    if (c.kept_before) d.write("debug.log.1", c.kept_before);
    ASSERT_TRUE(run(c.start));
    const std::string log = d.read("debug.log");
    // An empty log_has matches anything, so for the KeepPrevious rows it is the "yesterday"
    // comparison below that proves the old text has left the log.
    EXPECT_EQ(log.rfind(c.log_has, 0), 0u) << log;
    EXPECT_NE(log.find("] [test] this run\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("yesterday") != std::string::npos, c.log_has.find("yesterday") != std::string::npos);
    if (c.kept_after) {
      EXPECT_EQ(d.read("debug.log.1"), c.kept_after);
    } else {
      EXPECT_FALSE(d.exists("debug.log.1"));
    }
  }
}

TEST_F(LogRotation, TheInstalledPathIsReportedWhileOpen) {
  ASSERT_TRUE(open_debug_log(path));
  EXPECT_EQ(debug_log_path(), path);
  close_debug_log();
  EXPECT_EQ(debug_log_path(), "");
}

TEST_F(LogRotation, ALogThatCannotBeMovedAsideIsAddedTo) {
  // A folder named debug.log.1 stands in the way of the rename.
  dir.write("debug.log", "yesterday\n");
  // A regular file cannot be renamed onto a folder, so the move fails and the old log must be kept
  // by appending to it.
  fs::create_directories(dir.file("debug.log.1"));
  ASSERT_TRUE(run(LogStart::KeepPrevious));
  EXPECT_EQ(dir.read("debug.log").rfind("yesterday\n", 0), 0u);
  EXPECT_TRUE(fs::is_directory(dir.file("debug.log.1")));
}

TEST_F(LogRotation, AFolderAtThePathIsLeftAlone) {
  fs::create_directories(path);
  for (LogStart start : {LogStart::KeepPrevious, LogStart::Append}) {
    EXPECT_FALSE(open_debug_log(path, start));
    EXPECT_EQ(debug_log_path(), "");
    EXPECT_TRUE(fs::is_directory(path));
    // The folder must not be rotated away as if it were a previous log.
    EXPECT_FALSE(dir.exists("debug.log.1"));
  }
}

#ifndef _WIN32
TEST_F(LogRotation, AFifoAtThePathNeitherHangsNorMoves) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  for (LogStart start : {LogStart::KeepPrevious, LogStart::Append}) {
    // Opening a FIFO for writing blocks until a reader appears, hence the separate thread and the
    // time limit.
    auto opening = std::async(std::launch::async, [&] { return open_debug_log(path, start); });
    if (opening.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << "opening blocked on the FIFO";
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);  // lets it go
      // The read end stays open until the stuck call has returned.
      opening.wait();
      if (fd >= 0) ::close(fd);
    }
    EXPECT_FALSE(opening.get());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
    EXPECT_FALSE(dir.exists("debug.log.1"));
  }
}

TEST_F(LogRotation, ALinkAtThePathIsNotFollowed) {
  dir.write("elsewhere.txt", "not a log\n");
  fs::create_symlink(dir.file("elsewhere.txt"), path);
  for (LogStart start : {LogStart::KeepPrevious, LogStart::Append}) {
    EXPECT_FALSE(run(start));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
    EXPECT_EQ(dir.read("elsewhere.txt"), "not a log\n");
    // symlink_status looks at the name itself, so a link moved here would be found whatever it
    // points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("debug.log.1"))));
  }
}

TEST_F(LogRotation, ALinkAtTheKeptNameIsReplacedNotWrittenThrough) {
  dir.write("elsewhere.txt", "not a log\n");
  fs::create_symlink(dir.file("elsewhere.txt"), dir.file("debug.log.1"));
  dir.write("debug.log", "yesterday\n");
  // The old log must take the link's place: copying into debug.log.1 through the link would
  // overwrite elsewhere.txt.
  ASSERT_TRUE(run(LogStart::KeepPrevious));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.file("debug.log.1"))));
  EXPECT_EQ(dir.read("debug.log.1"), "yesterday\n");
  EXPECT_EQ(dir.read("elsewhere.txt"), "not a log\n");
}
#endif

}  // namespace
}  // namespace quillon
