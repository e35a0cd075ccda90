/*
 * Turns a Windows error code into the system's message followed by the code in hex, or into the
 * code alone when the system has no text for it.
 */
#include "platform/win32/system_error_text.h"

#include "platform/win32/windows_lean.h"

#include <cstdio>

#include "platform/win32/wide_text.h"

namespace quillon {

std::string system_error_text(std::uint32_t code) {
  wchar_t* buf = nullptr;
  // No arguments are passed, so placeholders such as %1 must be left as they stand. The system
  // allocates the buffer, hence the LocalFree below.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring message = n > 0 && buf != nullptr ? std::wstring(buf, n) : std::wstring();
  if (buf != nullptr) LocalFree(buf);
  // The system's texts end in a full stop and a line break.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                              message.back() == L'.')) {
    message.pop_back();
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  if (message.empty()) return std::string("error ") + hex;
  return narrow(message) + " (" + hex + ")";
}

// Call it straight after the failure, before another API call replaces the code.
std::string last_error_text() { return system_error_text(GetLastError()); }

}  // namespace quillon
