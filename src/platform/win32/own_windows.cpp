/*
 * Keeps a process-wide list of windows, each with whether captures leave it out, and asks the
 * system for that exclusion. keep_out_of_capture() records every outcome through add_own_window(),
 * directly or by way of refused(), while readers take a copy from own_windows_snapshot(). One
 * mutex guards the list, so any thread may call in.
 */
#include "platform/win32/own_windows.h"

#include <algorithm>
#include <mutex>

#include "common/log.h"
#include "platform/win32/system_error_text.h"

namespace quillon {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<OwnWindow> windows;
};

Registry& registry() {
  static Registry r;
  return r;
}

void refused(HWND hwnd, const std::string& name, const std::string& why) {
  // Recorded as showing, so code that reads the list still counts the window as covering what lies
  // under it.
  add_own_window(hwnd, false);
  log_line("[capture] cannot keep window '" + name + "' out of the picture (" + why +
           "): its overlap holds the rotation");
}

}  // namespace

void add_own_window(HWND hwnd, bool excluded_from_capture) {
  if (hwnd == nullptr) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> l(r.mutex);
  auto it = std::find_if(r.windows.begin(), r.windows.end(), [hwnd](const OwnWindow& w) { return w.hwnd == hwnd; });
  // Updating in place keeps one entry per handle, so a second call replaces the first answer.
  if (it != r.windows.end()) {
    it->excluded_from_capture = excluded_from_capture;
  } else {
    r.windows.push_back({hwnd, excluded_from_capture});
  }
}

void remove_own_window(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard<std::mutex> l(r.mutex);
  std::erase_if(r.windows, [hwnd](const OwnWindow& w) { return w.hwnd == hwnd; });
}

std::vector<OwnWindow> own_windows_snapshot() {
  Registry& r = registry();
  std::lock_guard<std::mutex> l(r.mutex);
  return r.windows;
}

bool keep_out_of_capture(HWND hwnd, const std::string& name) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  // Only the process that made a window may set its affinity.
  if (pid != GetCurrentProcessId()) {
    refused(hwnd, name, "it belongs to another program");
    return false;
  }
  if (SetWindowDisplayAffinity(hwnd, WDA_EXCLUDEFROMCAPTURE) == 0) {
    // The error text is built before refused() runs, since its own calls could change the thread's
    // last error.
    refused(hwnd, name, "error " + last_error_text());
    return false;
  }
  // Before Windows 10 2004 the window may be blacked out in the picture
  // instead, which reads as wrongly as the window itself.
  DWORD now = WDA_NONE;
  if (GetWindowDisplayAffinity(hwnd, &now) == 0 || now != WDA_EXCLUDEFROMCAPTURE) {
    // Lifts whatever affinity was set, so the window matches the false that refused() records.
    SetWindowDisplayAffinity(hwnd, WDA_NONE);
    refused(hwnd, name, "the system shows it black in captures instead");
    return false;
  }
  add_own_window(hwnd, true);
  log_line("[capture] window '" + name + "' kept out of the picture");
  return true;
}

}  // namespace quillon
