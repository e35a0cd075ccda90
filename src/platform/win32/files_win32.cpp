// The Windows side of common/files.h: reading that refuses pipes, devices and
// folders without blocking, and temporaries created exclusively.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "common/files.h"
#include "platform/win32/wide_text.h"

namespace quillon {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Closes now, reporting the result.
  bool close() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

bool write_all(HANDLE h, std::string_view content) {
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, content.data(), chunk, &written, nullptr) || written == 0) return false;
    content.remove_prefix(written);
  }
  return true;
}

std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string out;
  for (int i = 0; i < 6; ++i) out += kChars[pick(gen)];
  return out;
}

}  // namespace

std::variant<std::string, ReadFailure> read_regular_file(const std::string& path, std::size_t max_bytes) {
  const std::wstring wide = widen(path);
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) {
      return ReadFailure::Missing;
    }
    // A folder cannot be opened this way; tell it apart from a locked file.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return ReadFailure::NotRegular;
    }
    return ReadFailure::Unreadable;
  }
  // Pipes and character devices (CON, NUL, COM1) are not files to read whole.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return ReadFailure::NotRegular;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return ReadFailure::Unreadable;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ReadFailure::NotRegular;
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > max_bytes) return ReadFailure::TooLarge;

  std::string out;
  out.resize(static_cast<std::size_t>(size));
  std::size_t have = 0;
  for (;;) {
    // The file may grow while it is read: keep going, but never past the limit.
    if (have == out.size()) {
      if (out.size() > max_bytes) return ReadFailure::TooLarge;
      out.resize(std::min(max_bytes + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - have, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file.get(), out.data() + have, want, &got, nullptr)) return ReadFailure::Unreadable;
    if (got == 0) break;
    have += got;
  }
  if (have > max_bytes) return ReadFailure::TooLarge;
  out.resize(have);
  return out;
}

bool write_file_atomic(const std::string& path, std::string_view content) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::wstring target_wide = widen(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring temp = widen(folder + "." + name + ".tmp-" + random_suffix());
    // CREATE_NEW: a name planted in the meantime, link or not, makes this attempt fail.
    Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    bool ok = write_all(file.get(), content) && FlushFileBuffers(file.get()) != 0;
    ok = file.close() && ok;
    // Replaces whatever entry `path` is, a symbolic link included, without following it.
    if (ok) ok = MoveFileExW(temp.c_str(), target_wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
  }
  return false;
}

}  // namespace quillon
