#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// Whole file as bytes; nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

// Writes to a temporary file beside `path`, flushes it and renames it over
// `path`, so readers see the old file or the new one, never a half-written one.
bool write_file_atomic(const std::string& path, std::string_view content);

}  // namespace quillon
