#include "common/log.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace quillon {
namespace {

std::mutex g_sink_mutex;
std::FILE* g_sink = nullptr;
std::string g_sink_path;

// Messages carry text from outside (service answers, file names, page
// arguments): a line feed in one must not start a forged line, nor a NUL turn
// the log into a binary file.
void append_escaped(std::string& out, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(ch);
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
}

void write_stderr_line(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  append_escaped(line, message);
  line.push_back('\n');
  // One call per line: glibc locks the stream per call, so lines from threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Windows' C runtime buffers stderr when it is a file or a pipe.
  std::fflush(stderr);
}

long long unix_ms_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<long long>(ms);
}

}  // namespace

void console_line(std::string_view message) { write_stderr_line(message); }

void log_line(std::string_view message) {
  write_stderr_line(message);
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (g_sink == nullptr) return;
  const std::string ms = std::to_string(unix_ms_now());
  std::string line;
  line.reserve(ms.size() + message.size() + 4);
  line.push_back('[');
  line.append(ms);
  line.append("] ");
  append_escaped(line, message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), g_sink);
  std::fflush(g_sink);
}

namespace {

// Exclusive creation: a link or FIFO planted after the check fails the open
// instead of being followed. (Windows' runtime knows no "x"; neither kind of
// file turns up there unasked.)
#ifdef _WIN32
constexpr const char* kCreateMode = "wb";
#else
constexpr const char* kCreateMode = "wbx";
#endif

// The previous run's log moved aside; false when it is still where it was.
bool move_to_previous(const std::string& path) {
  namespace fs = std::filesystem;
  const std::string previous = path + ".1";
  std::error_code ec;
  fs::rename(path, previous, ec);
  if (!ec) return true;
  // Not every runtime renames over an existing file.
  if (fs::is_regular_file(fs::symlink_status(previous, ec)) && fs::remove(previous, ec)) {
    fs::rename(path, previous, ec);
    return !ec;
  }
  return false;
}

std::FILE* open_log_file(const std::string& path, LogStart start) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  const bool present = fs::exists(status);
  if (present && !fs::is_regular_file(status)) return nullptr;
  if (start == LogStart::Append) return std::fopen(path.c_str(), "ab");
  // A log that cannot be moved aside is added to rather than lost.
  if (present && !move_to_previous(path)) return std::fopen(path.c_str(), "ab");
  return std::fopen(path.c_str(), kCreateMode);
}

}  // namespace

bool open_debug_log(const std::string& path, LogStart start) {
  std::FILE* f = open_log_file(path, start);
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (g_sink != nullptr) std::fclose(g_sink);
  g_sink = f;
  g_sink_path = f != nullptr ? path : std::string();
  return f != nullptr;
}

std::string debug_log_path() {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  return g_sink_path;
}

void close_debug_log() {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  if (g_sink != nullptr) std::fclose(g_sink);
  g_sink = nullptr;
  g_sink_path.clear();
}

}  // namespace quillon
