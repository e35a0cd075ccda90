#pragma once
// UTF-8, as the rest of the program speaks it, to and from the UTF-16 of the
// Windows API.
#include <string>
#include <string_view>

namespace quillon {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace quillon
