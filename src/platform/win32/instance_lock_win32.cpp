// The instance lock on Windows: LockFileEx on "{data_dir}\quillon.lock", and a
// named event in the session's namespace that a later start sets to ask the
// holder for its main window. The event is named after the data folder's file
// identity, so every spelling of the folder's path meets the same one, and its
// default security lets only this user (and the system) open it.
#include "platform/win32/windows_lean.h"

#include <cstdio>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"

namespace quillon {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      if (h_ != nullptr) CloseHandle(h_);
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

class FileLock : public InstanceLock {
 public:
  explicit FileLock(Handle file) : file_(std::move(file)) {}

 private:
  Handle file_;  // closing it releases the lock
};

// "Local\quillon-show-{volume}-{file index}" of the data folder.
Result<std::wstring> event_name(const std::string& data_dir) {
  Handle dir(CreateFileW(widen(data_dir).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.ok()) return make_error(data_dir + ": " + last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(dir.get(), &info)) return make_error(data_dir + ": " + last_error_text());
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\quillon-show-%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
                info.nFileIndexLow);
  return std::wstring(name);
}

class EventListener : public ForwardRequests {
 public:
  EventListener(Handle request, Handle stop, std::function<void()> bring_forward)
      : request_(std::move(request)), stop_(std::move(stop)) {
    thread_ = std::thread([this, f = std::move(bring_forward)] {
      const HANDLE handles[2] = {stop_.get(), request_.get()};
      while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) f();
    });
  }
  ~EventListener() override {
    SetEvent(stop_.get());
    thread_.join();
  }

 private:
  Handle request_, stop_;
  std::thread thread_;
};

class Win32InstanceLocks : public InstanceLocks {
 public:
  Result<std::unique_ptr<InstanceLock>> lock(const std::string& data_dir) override {
    const std::string path = data_dir + "/" + kInstanceLockFile;
    // Shared opens, so a virus scanner reading the file is no second copy; the
    // lock below is what excludes. A reparse point is opened as itself, not followed.
    Handle file(CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.ok() && GetLastError() == ERROR_ACCESS_DENIED) {
      file = Handle(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    }
    if (!file.ok()) return make_error(path + ": " + last_error_text());
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return make_error(path + ": not a regular file");
    }
    OVERLAPPED at{};
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD err = GetLastError();
      if (err == ERROR_LOCK_VIOLATION || err == ERROR_SHARING_VIOLATION) {
        return make_error(ErrorKind::Exists, path + ": held by another process");
      }
      return make_error(path + ": " + system_error_text(err));
    }
    return std::unique_ptr<InstanceLock>(std::make_unique<FileLock>(std::move(file)));
  }

  Result<std::unique_ptr<ForwardRequests>> listen(const std::string& data_dir,
                                                  std::function<void()> bring_forward) override {
    auto name = event_name(data_dir);
    if (!name) return name.error();
    Handle request(CreateEventW(nullptr, FALSE, FALSE, name->c_str()));
    if (!request.ok()) return make_error("request event: " + last_error_text());
    Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop.ok()) return make_error("stop event: " + last_error_text());
    return std::unique_ptr<ForwardRequests>(
        std::make_unique<EventListener>(std::move(request), std::move(stop), std::move(bring_forward)));
  }

  Result<void> ask_to_bring_forward(const std::string& data_dir, std::chrono::milliseconds patience) override {
    auto name = event_name(data_dir);
    if (!name) return name.error();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      Handle request(OpenEventW(EVENT_MODIFY_STATE, FALSE, name->c_str()));
      if (request.ok()) {
        // This start is what the user just launched, so it may hand the
        // foreground on; the holder could not take it by itself.
        AllowSetForegroundWindow(ASFW_ANY);
        if (!SetEvent(request.get())) return make_error("request event: " + last_error_text());
        return {};
      }
      if (GetLastError() != ERROR_FILE_NOT_FOUND) return make_error("request event: " + last_error_text());
      if (std::chrono::steady_clock::now() >= deadline) {
        return make_error(ErrorKind::NoAnswer, "the running copy takes no requests");
      }
      Sleep(50);
    }
  }
};

}  // namespace

std::unique_ptr<InstanceLocks> open_native_instance_locks() { return std::make_unique<Win32InstanceLocks>(); }

}  // namespace quillon
