// The program the process tests start. It tells how it was started:
//   process_child --args <file> <arguments...>  writes the arguments to <file>,
//                                               each ended by a NUL, as UTF-8
//   process_child --live <file> <text> <ms>     runs, as the program being updated,
//                                               until <file> holds <text>, then <ms> more
//   process_child /t <seconds> ...              waits, standing in for timeout.exe
//   process_child                               writes "<its own path>.ran"
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string read_file(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) out.append(buffer, got);
  CloseHandle(f);
  return out;
}

// Whole or not at all: written aside, then renamed into place.
bool write_file(const std::wstring& path, const std::string& content) {
  const std::wstring part = path + L".part";
  HANDLE f = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != 0 &&
                  written == content.size();
  CloseHandle(f);
  return ok && MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"--args" && argc > 2) {
    std::string out;
    for (int i = 3; i < argc; ++i) out += utf8(argv[i]) + '\0';
    return write_file(argv[2], out) ? 0 : 1;
  }
  if (mode == L"/t" && argc > 2) {
    Sleep(std::wcstoul(argv[2], nullptr, 10) * 1000);
    return 0;
  }
  if (mode == L"--live" && argc > 4) {
    const std::string text = utf8(argv[3]);
    for (int i = 0; i < 6000 && read_file(argv[2]).find(text) == std::string::npos; ++i) Sleep(20);
    Sleep(std::wcstoul(argv[4], nullptr, 10));
    return 0;
  }
  wchar_t self[MAX_PATH * 4] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return n > 0 && write_file(std::wstring(self, n) + L".ran", "ran") ? 0 : 1;
}
