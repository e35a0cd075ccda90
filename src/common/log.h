#pragma once
// The two kinds of diagnostic line. Nothing is ever written to standard output.
// Control characters in a message are written escaped ("\n", "\r", "\t",
// "\x1b"), so every message stays one line of text; other bytes go unchanged.
#include <string>
#include <string_view>

namespace quillon {

// Standard error, and "[{unix_ms}] {message}" in debug.log while it is open.
void log_line(std::string_view message);

// Standard error only.
void console_line(std::string_view message);

enum class LogStart {
  // A new run: the previous run's log becomes "{path}.1" (replacing an older
  // one) and a fresh file is created.
  KeepPrevious,
  // A run that cannot be sure it is alone on the folder adds to what is there.
  Append,
};

// Opens the log file and installs it; false when none could be (log_line then
// writes to standard error only). Anything at `path` other than a regular
// file (a FIFO, a link, a folder) is neither moved, opened nor followed.
bool open_debug_log(const std::string& path, LogStart start = LogStart::KeepPrevious);

// The installed log file's path; empty while none is installed.
std::string debug_log_path();

// Detaches and closes the log file (tests run several start-ups in one process).
void close_debug_log();

}  // namespace quillon
