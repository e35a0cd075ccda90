/*
 * Runs resolve_local_file over a table of paths built from three temporary folders, two of which
 * are passed as roots while the third stays outside. Links are laid in both directions, so the
 * table shows that the target's place decides and not the link's. The last checks cover the form
 * of the returned path and root lists that can match nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/local_files.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

TEST(LocalFiles, OnlyFilesInsideTheRootsResolve) {
  quillon::testing::TempDir temp, res, outside;
  temp.write("shot.jpg", "jpg");
  res.write("game-data/heroes/Tariq/a.png", "png");
  outside.write("secret.txt", "secret");
  temp.write("sub/x", "");
  // A neighbour whose name starts with the root's name is not inside it.
  std::filesystem::create_directories(temp.str() + "-sibling");
  std::ofstream(temp.str() + "-sibling/f") << "f";
  std::filesystem::create_symlink(outside.file("secret.txt"), temp.file("link.txt"));
  std::filesystem::create_symlink(temp.file("shot.jpg"), outside.file("in.jpg"));

  // The empty root must not act as a prefix of every path: /etc/passwd and the relative name below
  // are refused with it in the list.
  const std::vector<std::string> roots{temp.str(), res.str(), ""};
  struct Case {
    std::string path;
    bool allowed;
  };
  // In the last case the explicit length of 12 keeps the zero byte after the 11 characters of the
  // path, which a plain literal would lose.
  const Case cases[] = {
      {temp.file("shot.jpg"), true},
      {res.file("game-data/heroes/Tariq/a.png"), true},
      {temp.str() + "/sub/../shot.jpg", true},
      {outside.file("in.jpg"), true},  // a link from outside to a file inside: the target counts
      {outside.file("secret.txt"), false},
      {temp.str() + "/../" + std::filesystem::path(outside.str()).filename().string() + "/secret.txt", false},
      {temp.file("link.txt"), false},  // a link inside that leads out
      {temp.str() + "-sibling/f", false},
      {temp.file("missing.jpg"), false},
      {temp.file("sub"), false},  // a folder
      {"shot.jpg", false},        // relative
      {"", false},
      {"/etc/passwd", false},
      {std::string("/etc/passwd\0", 12), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_local_file(c.path, roots).has_value(), c.allowed) << c.path;
  }
  // The result is the canonical path, with the ".." step already resolved, not the text passed in.
  EXPECT_EQ(resolve_local_file(temp.str() + "/sub/../shot.jpg", roots),
            std::filesystem::canonical(temp.file("shot.jpg")).string());
  EXPECT_FALSE(resolve_local_file(temp.file("shot.jpg"), {}).has_value());
  EXPECT_FALSE(resolve_local_file(temp.file("shot.jpg"), {"/nonexistent-root"}).has_value());
}

}  // namespace
}  // namespace quillon
