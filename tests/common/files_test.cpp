/*
 * Runs the file helpers against real files, links, FIFOs and folders, and checks what they return,
 * what they leave on disk and what they print to stderr. The read tests build on each other:
 * read_regular_file gives a reason for each refusal, read_file answers nullopt and logs some of
 * them, and read_json_file also refuses text that does not parse. The remaining tests change a
 * folder: they set files aside, replace one atomically and clear out old temporaries.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

#include "support/temp_dir.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using quillon::testing::TempDir;
using namespace std::chrono_literals;

// Reads on another thread; a FIFO that blocks the read is opened for writing
// (and closed) so the test fails instead of hanging.
std::variant<std::string, ReadFailure> read_guarded(const std::string& path, std::size_t limit) {
  // The lambda borrows path and limit, which is sound because get() below waits for the thread
  // before this function returns.
  auto reading = std::async(std::launch::async, [&] { return read_regular_file(path, limit); });
  if (reading.wait_for(5s) == std::future_status::timeout) {
    ADD_FAILURE() << "reading " << path << " blocked";
    // With O_NONBLOCK this open cannot hang in its turn: it fails if no reader has the FIFO open.
    // Closing the descriptor then gives the blocked reader its end of file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return reading.get();
}

TEST(ReadRegularFile, OnlyRegularFilesUpToTheLimit) {
  TempDir dir;
  dir.write("ten", "0123456789");
  dir.write("empty", "");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.file("folder"));
  fs::create_symlink(dir.file("ten"), dir.file("link"));

  using Result = std::variant<std::string, ReadFailure>;
  struct Case {
    std::string path;
    std::size_t limit;
    Result expected;
  };
  // The limit is inclusive: ten bytes pass at 10 and are TooLarge at 9. Links are followed to
  // their target, and a path that runs through a regular file (ten/below) counts as Missing.
  const Case cases[] = {
      {dir.file("ten"), 10, std::string("0123456789")},
      {dir.file("ten"), 9, ReadFailure::TooLarge},
      {dir.file("empty"), 10, std::string()},
      {dir.file("link"), 10, std::string("0123456789")},
      {dir.file("fifo"), 10, ReadFailure::NotRegular},
      {dir.file("folder"), 10, ReadFailure::NotRegular},
      {"/dev/zero", 10, ReadFailure::NotRegular},
      {dir.file("missing"), 10, ReadFailure::Missing},
      {dir.file("ten/below"), 10, ReadFailure::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    EXPECT_EQ(read_guarded(c.path, c.limit), c.expected);
  }
}

TEST(ReadRegularFile, FilesThatReportNoSizeAreReadToTheirEnd) {
  // Files under /proc report a size of 0 although they have content, so a reader that relied on
  // the size would return an empty string here and miss the limit of 16 below.
  auto self = read_regular_file("/proc/self/status", kSmallFileLimit);
  ASSERT_TRUE(std::holds_alternative<std::string>(self));
  EXPECT_NE(std::get<std::string>(self).find("Pid:"), std::string::npos);
  EXPECT_EQ(read_regular_file("/proc/self/status", 16), (std::variant<std::string, ReadFailure>(ReadFailure::TooLarge)));
}

TEST(ReadFile, RefusedFilesAreLoggedMissingOnesAreNot) {
  TempDir dir;
  // One byte over the default limit: refused by the first read, accepted by the third, which
  // raises the limit by that byte.
  dir.write("big", std::string(kSmallFileLimit + 1, ' '));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_file(dir.file("big")), std::nullopt);
  EXPECT_EQ(read_file(dir.file("missing")), std::nullopt);
  EXPECT_EQ(read_file(dir.file("big"), kSmallFileLimit + 1), std::string(kSmallFileLimit + 1, ' '));
  // The whole output is compared, so the missing file and the accepted read must have added
  // nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[files] ignoring " + dir.file("big") + ": too large\n");
}

TEST(ReadJsonFile, FilesThatAreNotJsonAreLoggedByName) {
  TempDir dir;
  dir.write("good.json", R"({"a": 1})");
  dir.write("bad.json", "{ half");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(read_json_file(dir.file("good.json")), Json::parse(R"({"a": 1})"));
  EXPECT_EQ(read_json_file(dir.file("bad.json")), std::nullopt);
  EXPECT_EQ(read_json_file(dir.file("missing.json")), std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 is a starts-with test. The parser's own message follows the bracket and
  // is not pinned down.
  EXPECT_EQ(err.rfind("[files] ignoring " + dir.file("bad.json") + ": not JSON (", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(SetAside, NamesAreNeverReused) {
  TempDir dir;
  std::vector<std::string> aside;
  for (const char* content : {"one", "two", "three"}) {
    dir.write("f.json", content);
    // The same name and reason three times in quick succession, so a name built from a coarse
    // clock alone would collide and lose content.
    aside.push_back(set_file_aside(dir.file("f.json"), "unreadable"));
    ASSERT_FALSE(aside.back().empty());
    EXPECT_EQ(aside.back().rfind(dir.file("f.json.unreadable-"), 0), 0u) << aside.back();
  }
  EXPECT_FALSE(dir.exists("f.json"));
  // Cuts off the folder and its slash, because dir.read takes a name inside the folder.
  EXPECT_EQ(dir.read(aside[0].substr(dir.str().size() + 1)), "one");
  EXPECT_EQ(dir.read(aside[1].substr(dir.str().size() + 1)), "two");
  EXPECT_EQ(dir.read(aside[2].substr(dir.str().size() + 1)), "three");
  EXPECT_EQ(set_file_aside(dir.file("missing"), "unreadable"), "");
}

TEST(AtomicWrite, ALinkAtTheTargetIsReplacedNotFollowed) {
  TempDir dir;
  dir.write("victim", "precious");
  fs::create_symlink(dir.file("victim"), dir.file("settings.json"));
  ASSERT_TRUE(write_file_atomic(dir.file("settings.json"), "new"));
  // A write through the link would have put "new" here and left settings.json a link.
  EXPECT_EQ(dir.read("victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(dir.file("settings.json")));
  EXPECT_EQ(dir.read("settings.json"), "new");
}

TEST(AtomicWrite, TheFileIsTheUsersAlone) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.file("picture.jpg"), "x"));
  const fs::perms p = fs::status(dir.file("picture.jpg")).permissions();
  // Only group and other bits are tested: mode 0600 leaves none, while 0644 would leave 0044 and
  // fail.
  EXPECT_EQ(p & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST(TempNames, WhatCountsAsAnAtomicWriteTemporary) {
  struct Case {
    const char* name;
    bool temp;
  };
  // A match needs a leading dot, a name that is not empty, then .tmp- and six letters or digits.
  // "..tmp-abcdef" fails because nothing stands between the first dot and .tmp-.
  for (const Case& c : {Case{".ui_settings.json.tmp-aZ09xY", true}, Case{".a.tmp-000000", true},
                        Case{"ui_settings.json.tmp-aZ09xY", false}, Case{".ui_settings.json.tmp-aZ09x", false},
                        Case{".ui_settings.json.tmp-aZ0.xY", false}, Case{"..tmp-abcdef", false},
                        Case{".tmp-abcdef", false}, Case{"calibration.json", false}}) {
    EXPECT_EQ(is_atomic_write_temp(c.name), c.temp) << c.name;
  }
}

TEST(StaleTemps, OnlyOldRegularTemporariesAreRemoved) {
  TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  const auto old = now - 1h;
  // The time is set after the write, which would otherwise reset it.
  auto make = [&](const std::string& name, fs::file_time_type when) {
    dir.write(name, "x");
    fs::last_write_time(dir.file(name), when);
  };
  make(".calibration.json.tmp-Ab12Cd", old);
  make("ui_settings.json.tmp-3141592653", old);  // the naming of earlier builds
  make(".ui_settings.json.tmp-Zz99zz", now + 1s);  // another instance may be writing it
  make("calibration.json", old);
  make("notes.tmp-abcdef", old);
  make(".x.tmp-abcde", old);
  make("victim", old);
  // Seen through the link this is an old regular file with a matching name, so it survives only if
  // the link itself is examined.
  fs::create_symlink(dir.file("victim"), dir.file(".link.tmp-abcdef"));
  fs::create_directory(dir.file(".folder.tmp-abcdef"));
  // Aged like the others, so that being a folder is the one reason to keep it.
  fs::last_write_time(dir.file(".folder.tmp-abcdef"), old);

  EXPECT_EQ(remove_stale_temp_files(dir.str(), now), 2u);
  for (const char* gone : {".calibration.json.tmp-Ab12Cd", "ui_settings.json.tmp-3141592653"}) {
    EXPECT_FALSE(dir.exists(gone)) << gone;
  }
  for (const char* kept : {".ui_settings.json.tmp-Zz99zz", "calibration.json", "notes.tmp-abcdef", ".x.tmp-abcde",
                           "victim", ".link.tmp-abcdef", ".folder.tmp-abcdef"}) {
    EXPECT_TRUE(fs::symlink_status(dir.file(kept)).type() != fs::file_type::not_found) << kept;
  }
  EXPECT_EQ(remove_stale_temp_files(dir.file("no-such-folder"), now), 0u);
}

}  // namespace
}  // namespace quillon
