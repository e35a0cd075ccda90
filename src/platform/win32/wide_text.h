#pragma once
// UTF-8 (the program's text everywhere) to and from the UTF-16 of Win32 calls.
#include <string>
#include <string_view>

namespace quillon {

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

}  // namespace quillon
