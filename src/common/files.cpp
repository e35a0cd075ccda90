#include "common/files.h"

#include <algorithm>

#include "common/log.h"

namespace quillon {
namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string describe(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::Missing:
      return "no such file";
    case ReadFailure::NotRegular:
      return "not a regular file";
    case ReadFailure::TooLarge:
      return "too large";
    case ReadFailure::Unreadable:
      return "cannot be read";
  }
  return "cannot be read";
}

std::optional<std::string> read_file(const std::string& path, std::size_t max_bytes) {
  auto result = read_regular_file(path, max_bytes);
  if (auto* text = std::get_if<std::string>(&result)) return std::move(*text);
  const ReadFailure failure = std::get<ReadFailure>(result);
  if (failure != ReadFailure::Missing) log_line("[files] ignoring " + path + ": " + describe(failure));
  return std::nullopt;
}

bool is_atomic_write_temp(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr std::size_t kRandom = 6;
  if (name.size() < 1 + 1 + kMark.size() + kRandom || name.front() != '.') return false;
  const std::string_view tail = name.substr(name.size() - kRandom);
  return name.substr(name.size() - kRandom - kMark.size(), kMark.size()) == kMark &&
         std::all_of(tail.begin(), tail.end(), is_alnum);
}

namespace {

// Earlier builds named their temporaries "{name}.tmp-{decimal number}".
bool is_legacy_temp(std::string_view name) {
  const std::size_t mark = name.rfind(".tmp-");
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view digits = name.substr(mark + 5);
  return !digits.empty() && digits.size() <= 10 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::size_t remove_stale_temp_files(const std::string& folder, std::filesystem::file_time_type started) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_atomic_write_temp(name) && !is_legacy_temp(name)) continue;
    std::error_code e;
    // symlink_status: a link with a temporary's name is not one of ours.
    if (!fs::is_regular_file(it->symlink_status(e)) || e) continue;
    const auto written = fs::last_write_time(it->path(), e);
    if (e || written >= started) continue;  // possibly another instance's write in progress
    if (fs::remove(it->path(), e) && !e) ++removed;
  }
  return removed;
}

}  // namespace quillon
