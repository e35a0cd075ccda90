#pragma once
#include <string>

namespace quillon {

inline constexpr const char* kVersionText = "v2.6";

// Channel named by "{data_dir}/channel_mode.json"; "stable" when the file is
// missing or does not name one as a string.
std::string read_update_channel(const std::string& data_dir);

// "canary-v2.6", "debug-v2.6", else "beta-v2.6".
std::string update_label(const std::string& channel);

}  // namespace quillon
