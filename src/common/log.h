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

// Creates or truncates the log file and installs it; false when it cannot be opened
// (log_line then writes to standard error only).
bool open_debug_log(const std::string& path);

// Detaches and closes the log file (tests run several start-ups in one process).
void close_debug_log();

}  // namespace quillon
