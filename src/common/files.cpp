/*
 * Reads small files with logged refusals, keeps damaged files before they are replaced, clears
 * leftover temporaries and formats UTC time. The readers build on read_regular_file: read_file
 * turns its failures into an empty result, and read_json_file parses what read_file returns. The
 * damaged-file helpers share one naming scheme, built from the path, a tag and the current time.
 */
#include "common/files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/log.h"

namespace quillon {
namespace {

// ASCII only and independent of the locale, unlike std::isalnum, which also must not be given a
// negative char.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "20241218T081800Z": no characters a file name could trip on.
std::string compact_utc_now() {
  std::string out;
  for (char c : utc_timestamp_now()) {
    if (c != '-' && c != ':') out += c;
  }
  return out;
}

// A name beside `path` that nothing holds yet.
std::string unused_name_beside(const std::string& path, const std::string& tag) {
  const std::string base = path + "." + tag + "-" + compact_utc_now();
  std::error_code ec;
  std::string candidate = base;
  // symlink_status looks at the link itself, so even a dangling link counts as a taken name. The
  // first clash gives "-2", the next "-3".
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n) {
    candidate = base + "-" + std::to_string(n);
  }
  return candidate;
}

}  // namespace

// An empty return means the rename failed.
std::string set_file_aside(const std::string& path, const std::string& tag) {
  const std::string aside = unused_name_beside(path, tag);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  return ec ? std::string() : aside;
}

// Returns true when the file may be replaced: it is missing, it reads cleanly, or a copy has been
// kept. The caller should ask before writing, since afterwards the old content is gone.
bool keep_damaged_file(const std::string& path, bool (*reads_cleanly)(std::string_view text)) {
  constexpr const char* kTag = "damaged";
  auto result = read_regular_file(path, kSmallFileLimit);
  std::string aside;
  if (auto* text = std::get_if<std::string>(&result)) {
    if (reads_cleanly(*text)) return true;
    aside = unused_name_beside(path, kTag);
    // Readable text is copied, so the original stays at `path` until the caller replaces it.
    // Content that could not be read cannot be copied, so the other branch renames the file
    // itself.
    if (!write_file_atomic(aside, *text)) aside.clear();
  } else {
    if (std::get<ReadFailure>(result) == ReadFailure::Missing) return true;
    aside = set_file_aside(path, kTag);
  }
  if (aside.empty()) {
    log_line("[files] " + path + " did not read cleanly and could not be kept aside; it is left as it is");
    return false;
  }
  log_line("[files] " + path + " did not read cleanly; kept it as " + aside + " before replacing it");
  return true;
}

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
  // A missing file gives nothing silently; the other failures are logged.
  if (failure != ReadFailure::Missing) log_line("[files] ignoring " + path + ": " + describe(failure));
  return std::nullopt;
}

std::optional<Json> read_json_file(const std::string& path, std::size_t max_bytes) {
  auto text = read_file(path, max_bytes);
  // read_file has already logged a refusal, so no second line is needed.
  if (!text) return std::nullopt;
  std::string error;
  auto doc = parse_json(*text, &error);
  if (!doc) log_line("[files] ignoring " + path + ": not JSON (" + error + ")");
  return doc;
}

bool is_atomic_write_temp(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr std::size_t kRandom = 6;
  // The shortest match has 13 characters: a dot, one character of name, ".tmp-" and six random
  // ones, as in ".a.tmp-Ab3dE9". Checking the length first also keeps the substr offsets below
  // from wrapping round.
  if (name.size() < 1 + 1 + kMark.size() + kRandom || name.front() != '.') return false;
  const std::string_view tail = name.substr(name.size() - kRandom);
  return name.substr(name.size() - kRandom - kMark.size(), kMark.size()) == kMark &&
         std::all_of(tail.begin(), tail.end(), is_alnum);
}

namespace {

// Earlier builds named their temporaries "{name}.tmp-{decimal number}".
bool is_legacy_temp(std::string_view name) {
  // The last mark counts, and something must stand before it. "a.tmp-123" matches, while
  // ".tmp-123" and "a.tmp-12x" do not.
  const std::size_t mark = name.rfind(".tmp-");
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view digits = name.substr(mark + 5);
  return !digits.empty() && digits.size() <= 10 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// A folder that cannot be opened gives 0. Trouble with a single entry is held in its own error
// code, so that file is skipped and the scan goes on.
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

std::string utc_timestamp_now() {
  using namespace std::chrono;
  // Flooring to seconds and then to days splits the time into a calendar date and a remainder
  // since midnight. At 18:30:00 the remainder is 66600 seconds, which hh_mm_ss breaks into 18, 30
  // and 0.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{now - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  return buf;
}

}  // namespace quillon
