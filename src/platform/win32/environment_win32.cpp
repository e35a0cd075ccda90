/*
 * Gives the program its Windows surroundings: environment variables, the folder of its executable,
 * opening web links and the process-wide settings made at start. Text is UTF-16 towards the system
 * and is converted on the way in and out. Apart from those process-wide settings, the functions
 * keep no state between calls.
 */
#include "platform/win32/environment_win32.h"

#include "platform/win32/windows_lean.h"

#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cctype>
#include <string_view>

#include "platform/win32/process_win32.h"
#include "platform/win32/wide_text.h"

namespace quillon {

// Keeps an unset variable (nothing) apart from one set to an empty text.
std::optional<std::string> Win32Environment::get(const std::string& name) const {
  const std::wstring wide_name = widen(name);
  // A zero size is ambiguous, so the error code decides; clearing it first keeps an older error
  // from being mistaken for this call's.
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  // The value may change between the calls: ask until it fits.
  for (;;) {
    const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (got == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    // On success the count leaves out the terminator, otherwise it is the size needed including
    // it. For "abc" the first call gives 4 and this one 3; had the value grown to ten characters,
    // it would give 11 and the loop would retry with that.
    if (got < size) {
      value.resize(got);
      return narrow(value);
    }
    size = got;
    value.assign(size, L'\0');
  }
}

std::optional<std::string> Win32Environment::executable_dir() const {
  auto exe = Win32ProcessControl().executable_path();
  if (!exe) return std::nullopt;
  const auto slash = exe->find_last_of("\\/");
  if (slash == std::string::npos) return std::nullopt;
  return exe->substr(0, slash);
}

bool is_web_url(const std::string& url) {
  auto starts = [&](std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

void Win32UrlOpener::open_url(const std::string& url) {
  // Anything but a web address is dropped silently, since the shell would also open files and
  // programs.
  if (!is_web_url(url)) return;
  // The shell may hand the URL to COM servers; it asks for an apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring wide = widen(url);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Only a successful initialisation is balanced, including one that found COM already set up. It
  // fails when the thread already has another threading model, and that one must be left alone.
  if (SUCCEEDED(com)) CoUninitialize();
}

void prepare_process() {
  // Looked up at run time: older systems lack one or the other.
  using SetAppId = HRESULT(WINAPI*)(PCWSTR);
  if (HMODULE shell = LoadLibraryW(L"shell32.dll")) {
    if (auto set_id = reinterpret_cast<SetAppId>(
            reinterpret_cast<void*>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")))) {
      set_id(L"com.quillon.app");
    }
  }
  HMODULE user = GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set_context = user ? reinterpret_cast<SetContext>(
                                reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")))
                          : nullptr;
  // Per-monitor (version 2) where the system has it, else system-wide awareness.
  if (set_context == nullptr || !set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    SetProcessDPIAware();
  }
  // Binary mode keeps the C runtime from turning each "\n" written to stderr into "\r\n".
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace quillon
