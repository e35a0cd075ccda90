#include "common/local_files.h"

#include <algorithm>
#include <filesystem>

namespace quillon {
namespace {

bool inside(const std::filesystem::path& file, const std::filesystem::path& root) {
  // Component-wise, so "/tmp/a" does not count as inside "/tmp/ab" or the other way round.
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // trailing separator of the root
    if (f == file.end() || *f != *r) return false;
  }
  return f != file.end();
}

}  // namespace

std::optional<std::string> resolve_local_file(const std::string& requested, const std::vector<std::string>& roots) {
  namespace fs = std::filesystem;
  if (requested.empty() || requested.find('\0') != std::string::npos) return std::nullopt;
  fs::path path(requested);
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(real, ec) || ec) return std::nullopt;
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    fs::path real_root = fs::canonical(root, ec);
    if (ec) continue;
    if (inside(real, real_root)) return real.string();
  }
  return std::nullopt;
}

}  // namespace quillon
