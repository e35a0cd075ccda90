#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

// The bytes of standard padded Base64; spaces, tabs and line breaks anywhere are
// skipped. Nothing when any other character, a missing or misplaced "=", or
// stray bits in the last group make the text ambiguous.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quillon
