/*
 * Runs the shared file functions against the real Windows file system: reading with a size limit,
 * UTF-8 names, and atomic replacement. Each test works in its own TempDir.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "common/files.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using quillon::testing::TempDir;
using ReadOutcome = std::variant<std::string, ReadFailure>;

TEST(ReadRegularFileWin32, OnlyRegularFilesUpToTheLimit) {
  TempDir dir;
  dir.write("ten", "0123456789");
  dir.write("empty", "");
  fs::create_directories(dir.file("folder"));
  struct Case {
    std::string path;
    std::size_t limit;
    ReadOutcome expected;
  };
  // The limit is inclusive: ten bytes pass at 10 and fail at 9, and an empty file passes at 0. A
  // missing parent folder counts as Missing, just like a missing file.
  const Case cases[] = {
      {dir.file("ten"), 10, std::string("0123456789")},
      {dir.file("ten"), 9, ReadFailure::TooLarge},
      {dir.file("empty"), 0, std::string()},
      {dir.file("missing"), 10, ReadFailure::Missing},
      {dir.file("no-folder/x"), 10, ReadFailure::Missing},
      {dir.file("folder"), 10, ReadFailure::NotRegular},
      // A character device: NUL would read as empty, others never end.
      {"NUL", 10, ReadFailure::NotRegular},
  };
  for (const Case& c : cases) EXPECT_EQ(read_regular_file(c.path, c.limit), c.expected) << c.path;
}

TEST(ReadRegularFileWin32, NamesAreUtf8) {
  TempDir dir;
  const std::string name = "h\xC3\xA9ros.json";  // "héros.json"
  ASSERT_TRUE(write_file_atomic(dir.str() + "/" + name, "{}"));
  // Looks the name up through a Unicode path, since a write and read that both mangled it the same
  // way would still agree with each other.
  EXPECT_TRUE(fs::exists(fs::path(dir.str()) / fs::path(u8"h\u00e9ros.json")));
  EXPECT_EQ(read_regular_file(dir.str() + "/" + name, 10), ReadOutcome(std::string("{}")));
}

TEST(AtomicWriteWin32, ReplacesTheFileAndLeavesNoTemporary) {
  TempDir dir;
  // Longer than the new content, so a write that failed to truncate would leave a tail behind.
  dir.write("settings.json", "old and longer");
  ASSERT_TRUE(write_file_atomic(dir.file("settings.json"), "new"));
  EXPECT_EQ(dir.read("settings.json"), "new");
  // Backslashes too: paths built by Windows code use them.
  std::string backslashed = dir.file("other.json");
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  ASSERT_TRUE(write_file_atomic(backslashed, "x"));
  EXPECT_EQ(dir.read("other.json"), "x");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.str())) {
    ++entries;
    EXPECT_FALSE(is_atomic_write_temp(e.path().filename().string())) << e.path();
  }
  // Just settings.json and other.json; a leftover temporary would make it three.
  EXPECT_EQ(entries, 2);
  // The parent folder is not created on demand; the write reports failure instead.
  EXPECT_FALSE(write_file_atomic(dir.file("no-folder/x.json"), "x"));
}

}  // namespace
}  // namespace quillon
