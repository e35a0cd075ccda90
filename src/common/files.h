#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"

namespace quillon {

// Settings, calibration and rule files are a few kilobytes; anything past this
// is not one of ours and is not worth reading into memory.
inline constexpr std::size_t kSmallFileLimit = std::size_t{1} << 20;

enum class ReadFailure { Missing, NotRegular, TooLarge, Unreadable };
std::string describe(ReadFailure failure);

// Whole file as bytes, if `path` names a regular file of at most `max_bytes`.
// A FIFO, device or folder is refused without blocking; a symlink is followed.
std::variant<std::string, ReadFailure> read_regular_file(const std::string& path, std::size_t max_bytes);

// read_regular_file with a log line for a file that exists but is refused, so a
// caller falling back to defaults can tell the user why.
std::optional<std::string> read_file(const std::string& path, std::size_t max_bytes = kSmallFileLimit);

// read_file parsed as JSON (the program's strict reader). A file that exists
// but is not JSON gives nothing, with a log line naming it and the reason.
std::optional<Json> read_json_file(const std::string& path, std::size_t max_bytes = kSmallFileLimit);

// Writes to a new temporary file beside `path` (created exclusively under an
// unpredictable name, never through a link), flushes it to disk and renames it
// over `path`, so readers see the old file or the new one, never a half-written
// one. A symlink at `path` is replaced, not followed.
bool write_file_atomic(const std::string& path, std::string_view content);

// Renames `path` to "{path}.{tag}-{UTC time}" (with "-2", "-3", ... when that
// name is taken), never replacing another file. The new path, or empty when
// the file could not be moved.
std::string set_file_aside(const std::string& path, const std::string& tag);

// Before a settings file is replaced: when what is there does not read
// cleanly (`reads_cleanly` judges its text; a file that cannot be read at all
// never does), it is kept beside itself as set_file_aside names it, tagged
// "damaged", with a log line. Once replaced, the file reads cleanly, so a
// copy is kept once per damaged file, not on every write. False when the
// file could not be kept and so must not be replaced.
bool keep_damaged_file(const std::string& path, bool (*reads_cleanly)(std::string_view text));

// ".{name}.tmp-XXXXXX": the temporary file name write_file_atomic uses for `name`.
bool is_atomic_write_temp(std::string_view file_name);

// Removes temporaries left in `folder` by atomic writes that were interrupted:
// regular files with a temporary's name last written before `started`. Returns
// how many were removed.
std::size_t remove_stale_temp_files(const std::string& folder, std::filesystem::file_time_type started);

// The current UTC time to the second, "2024-05-01T18:30:00Z" (the form of a
// saved configuration's `saved_at`).
std::string utc_timestamp_now();

}  // namespace quillon
