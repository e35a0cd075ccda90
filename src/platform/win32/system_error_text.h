#pragma once
// A Windows error code (GetLastError, or an HRESULT) as the text logs show:
// the system's message and the code.
#include <cstdint>
#include <string>

namespace quillon {

std::string system_error_text(std::uint32_t code);
// The calling thread's last error.
std::string last_error_text();

}  // namespace quillon
