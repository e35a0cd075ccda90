/*
 * Converts text between UTF-8 and UTF-16 in two passes each way, one to measure and one to fill;
 * empty input or a failed measurement gives an empty string.
 */
#include "platform/win32/wide_text.h"

#include "platform/win32/windows_lean.h"

namespace quillon {

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  // The length is passed explicitly, so the text needs no terminating null and the count includes
  // none.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace quillon
