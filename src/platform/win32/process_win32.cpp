#include "platform/win32/process_win32.h"

#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_lean.h"

namespace quillon {
namespace {

// Longest path the system hands out (with the \\?\ prefix).
constexpr std::size_t kLongestPath = 32768;

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::wstring> full_path(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring out(size, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), size, out.data(), nullptr);
  if (written == 0 || written >= size) return std::nullopt;
  out.resize(written);
  return out;
}

// CreateProcessW with an application name takes it as given (no search, no
// ".exe"), and without one it splits the command line at the first blank:
// the program is found here, once, and passed as the application name.
std::optional<std::wstring> find_program(const std::wstring& program) {
  if (program.empty()) return std::nullopt;
  const bool has_folder = program.find_first_of(L"\\/:") != std::wstring::npos;
  if (has_folder) {
    const std::size_t name = program.find_last_of(L"\\/:") + 1;
    const bool has_extension = program.find(L'.', name) != std::wstring::npos;
    for (const std::wstring& candidate : {program, has_extension ? std::wstring() : program + L".exe"}) {
      if (!candidate.empty() && is_file(candidate)) return full_path(candidate);
    }
    return std::nullopt;
  }
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        SearchPathW(nullptr, program.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < found.size()) {
      found.resize(n);
      break;
    }
    if (n > kLongestPath) return std::nullopt;
    found.assign(n, L'\0');
  }
  if (!is_file(found)) return std::nullopt;
  return found;
}

}  // namespace

std::wstring quote_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each is doubled, and the
    // quote itself escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows them too.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
  // The program's name ends at the next quote, with no escapes: a file name
  // cannot hold one.
  std::wstring line = L"\"" + std::wstring(program) + L"\"";
  for (const std::wstring& a : args) line += L" " + quote_argument(a);
  return line;
}

std::string Win32ProcessControl::batch_file_bytes(const std::string& text) const {
  const std::wstring wide = widen(text);
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

std::optional<std::string> Win32ProcessControl::executable_path() const {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::nullopt;
    // A full buffer means the path was cut short.
    if (n < path.size()) {
      path.resize(n);
      return narrow(path);
    }
    if (path.size() >= kLongestPath) return std::nullopt;
    path.resize(path.size() * 2);
  }
}

Result<void> Win32ProcessControl::start_detached(const std::string& program, const std::vector<std::string>& args) {
  const auto found = find_program(widen(program));
  if (!found) return make_error(ErrorKind::NotFound, program + ": no such program");
  std::vector<std::wstring> wide_args;
  wide_args.reserve(args.size());
  for (const std::string& a : args) wide_args.push_back(widen(a));
  std::wstring line = command_line(*found, wide_args);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No console of ours, no handles of ours, its own Ctrl+C group; out of our
  // job too where the job allows it, so that closing the job does not end it.
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  BOOL ok = CreateProcessW(found->c_str(), line.data(), nullptr, nullptr, FALSE, flags | CREATE_BREAKAWAY_FROM_JOB,
                           nullptr, nullptr, &startup, &info);
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {
    ok = CreateProcessW(found->c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &info);
  }
  if (!ok) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return make_error(missing ? ErrorKind::NotFound : ErrorKind::Failed, program + ": " + system_error_text(error));
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

}  // namespace quillon
