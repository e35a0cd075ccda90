/*
 * Shows windows as browser processes in app mode, with the VirtualWebShell records as the wanted
 * state. Until serve supplies the address, showing a window changes only its record; serve then
 * starts a browser for those already visible. launch only starts the process: the watcher thread
 * later finds its top-level window and applies the record to it. From then on the hooks update the
 * record first and the real window second. The browser table, the address and the close handler
 * are used inside run_on_shell_thread, under the base's lock.
 */
#include "platform/win32/browser_shell.h"

#include "platform/win32/windows_lean.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "common/log.h"
#include "platform/win32/own_windows.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/wide_text.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

// Sets how soon a new browser window is picked up and a closed one noticed. The destructor may
// wait about this long for the watcher.
constexpr auto kWatchPeriod = 200ms;

HWND hwnd_of(void* p) { return static_cast<HWND>(p); }

// Carries the process id into EnumWindows and the match out; `found` stays null when no window
// fits.
struct Search {
  DWORD pid = 0;
  HWND found = nullptr;
};

// The browser's first visible top-level window that nothing owns: its app window.
BOOL CALLBACK match_app_window(HWND w, LPARAM param) {
  auto& s = *reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  // TRUE goes on to the next window, FALSE ends the enumeration at the first match.
  if (pid != s.pid || !IsWindowVisible(w) || GetWindow(w, GW_OWNER) != nullptr) return TRUE;
  s.found = w;
  return FALSE;
}

// A layered window is drawn with the alpha; an opaque one leaves the layering off.
void set_window_opacity(HWND hwnd, double opacity) {
  const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  if (opacity >= 1.0) {
    if ((ex & WS_EX_LAYERED) != 0) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
    return;
  }
  // The style must come first: SetLayeredWindowAttributes works only on a layered window.
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
  // The cast cuts off the fraction, so 0.5 is added to round: opacity 0.5 gives 127.5 + 0.5 = 128.
  const auto alpha = static_cast<BYTE>(std::clamp(opacity, 0.0, 1.0) * 255.0 + 0.5);
  SetLayeredWindowAttributes(hwnd, 0, alpha, LWA_ALPHA);
}

std::optional<std::string> existing_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return narrow(path);
}

std::optional<std::string> registered_edge() {
  wchar_t path[MAX_PATH * 2] = {};
  DWORD size = sizeof path;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    // The call overwrites `size` with the length in bytes, so it is set again for each root.
    size = sizeof path;
    if (RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", nullptr,
                     RRF_RT_REG_SZ, nullptr, path, &size) == ERROR_SUCCESS) {
      // An entry whose file is gone does not end the search; the machine-wide key is tried after
      // the user's.
      if (auto found = existing_file(path)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

// The first hit wins: the environment's choice, taken as it is without looking for the file, then
// the registered Edge, then the usual install folders.
std::optional<std::string> find_browser(const Environment& env) {
  if (auto chosen = env.get("QUILLON_BROWSER"); chosen && !chosen->empty()) return chosen;
  if (auto edge = registered_edge()) return edge;
  for (const char* folder : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    auto base = env.get(folder);
    if (!base || base->empty()) continue;
    if (auto found = existing_file(widen(*base + "\\Microsoft\\Edge\\Application\\msedge.exe"))) return found;
  }
  return std::nullopt;
}

// One started browser. It owns the process handle, while `window` belongs to the other process and
// stays null until watch finds it. Destroying the entry does not end the process.
struct BrowserWebShell::Browser {
  HANDLE process = nullptr;
  DWORD pid = 0;
  HWND window = nullptr;
  ~Browser() {
    if (window != nullptr) remove_own_window(window);
    if (process != nullptr) CloseHandle(process);
  }
};

BrowserWebShell::BrowserWebShell(BrowserShellOptions options)
    : VirtualWebShell(options.resource_dir), options_(std::move(options)) {
  // Browsers started here end with this process, even when it crashes.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  // The limit acts when the last handle to the job closes, which Windows also does for a crashed
  // process. Without a job the browsers still start, but are not tied to this process.
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    job_ = job;
  }
  // Started last, because watch runs at once on its own thread and needs the rest of the object
  // ready.
  watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

BrowserWebShell::~BrowserWebShell() {
  // The watcher must be gone before the table is emptied. It is joined without the lock, which it
  // needs to finish its pass.
  watcher_.request_stop();
  if (watcher_.joinable()) watcher_.join();
  run_on_shell_thread([this] {
    for (auto& [label, browser] : browsers_) {
      // Posted, not sent, so the lock is not held while the browser reacts.
      if (browser->window != nullptr) PostMessageW(browser->window, WM_CLOSE, 0, 0);
    }
    browsers_.clear();
  });
  // Closing the job ends the browsers in it that have not yet acted on WM_CLOSE.
  if (job_ != nullptr) CloseHandle(static_cast<HANDLE>(job_));
}

void BrowserWebShell::serve(const std::string& base_url, const std::string& token) {
  run_on_shell_thread([this, base_url, token] {
    base_url_ = base_url;
    token_ = token;
    // Catches up on windows shown before the address was known. Browsers already running keep the
    // address they were started with, since launch skips their labels.
    for (auto& [label, window] : windows_) {
      if (window.visible) launch(window);
    }
  });
}

void BrowserWebShell::set_closed_by_user_handler(std::function<void(const std::string&)> handler) {
  // Capturing the parameter by reference works only because this shell runs the task before
  // run_on_shell_thread returns.
  run_on_shell_thread([this, &handler] { closed_by_user_ = std::move(handler); });
}

void BrowserWebShell::exit(int status) {
  run_on_shell_thread([this] {
    for (auto& [label, browser] : browsers_) {
      if (browser->window != nullptr) PostMessageW(browser->window, WM_CLOSE, 0, 0);
    }
  });
  // Outside the task above, because the base's exit takes the same lock itself.
  VirtualWebShell::exit(status);
}

// Runs under the lock. A label that already has a browser is skipped, so repeated shows start one
// process. A failed start is only logged and leaves no entry, so the next show tries again.
void BrowserWebShell::launch(const VirtualWindow& window) {
  if (base_url_.empty() || browsers_.count(window.label) != 0) return;
  const std::string url = base_url_ + "/" + window.page + "?token=" + token_;
  // Each window gets its own profile. With a shared one, a second browser would hand its page to
  // the running process and quit, and its process id would lead to no window.
  const std::string profile = options_.profile_folder + "\\" + window.label;
  std::error_code ec;
  std::filesystem::create_directories(widen(profile), ec);
  const std::vector<std::wstring> args = {
      widen("--app=" + url),
      widen("--user-data-dir=" + profile),
      widen("--window-size=" + std::to_string(window.size.width) + "," + std::to_string(window.size.height)),
      widen("--window-position=" + std::to_string(window.position.x) + "," + std::to_string(window.position.y)),
      L"--no-first-run",
      L"--no-default-browser-check",
  };
  // CreateProcessW may write into the command line, so it needs a modifiable buffer.
  std::wstring command = command_line(widen(options_.browser), args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so nothing it starts escapes the job.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &info)) {
    log_line("[shell] cannot start the browser for window '" + window.label + "': " + options_.browser);
    return;
  }
  if (job_ != nullptr) AssignProcessToJobObject(static_cast<HANDLE>(job_), info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  auto browser = std::make_unique<Browser>();
  // The open handle also keeps Windows from reusing the process id, which the window search relies
  // on.
  browser->process = info.hProcess;
  browser->pid = info.dwProcessId;
  browsers_.emplace(window.label, std::move(browser));
  log_line("[shell] browser started for window '" + window.label + "'");
}

// Null both when no browser runs and when its window has not been found yet; the hooks then leave
// the real window for later.
void* BrowserWebShell::window_of(const std::string& label) {
  auto it = browsers_.find(label);
  return it == browsers_.end() ? nullptr : it->second->window;
}

// Brings the browser's window to what the program's record says.
void BrowserWebShell::apply(const VirtualWindow& w, void* p) {
  HWND hwnd = hwnd_of(p);
  // The record holds the inner size, SetWindowPos wants the outer one. If the style adds 8 pixels
  // on each side, a width of 800 becomes -8..808, so 816.
  RECT outer{0, 0, w.size.width, w.size.height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
  SetWindowPos(hwnd, w.always_on_top ? HWND_TOPMOST : HWND_NOTOPMOST, w.position.x, w.position.y,
               outer.right - outer.left, outer.bottom - outer.top, SWP_NOACTIVATE);
  set_window_opacity(hwnd, w.opacity);
  if (!w.visible) {
    ShowWindow(hwnd, SW_HIDE);
  } else {
    // Both variants show the window without activating it, so a browser that finishes starting
    // does not take the focus.
    ShowWindow(hwnd, w.minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
  }
}

// Each pass updates the table under the lock and collects the closed labels; logging and reporting
// follow once the lock is released, so the handler may call the shell.
void BrowserWebShell::watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::this_thread::sleep_for(kWatchPeriod);
    std::vector<std::string> closed;
    std::function<void(const std::string&)> report;
    run_on_shell_thread([this, &closed, &report] {
      report = closed_by_user_;
      // erase returns the next entry, so the branches that erase skip the increment at the end.
      for (auto it = browsers_.begin(); it != browsers_.end();) {
        Browser& b = *it->second;
        VirtualWindow* record = find(it->first);
        if (b.window == nullptr) {
          Search search{b.pid, nullptr};
          EnumWindows(match_app_window, reinterpret_cast<LPARAM>(&search));
          if (search.found != nullptr) {
            b.window = search.found;
            // Another program's window showing our pages: the capture must know it.
            keep_out_of_capture(b.window, it->first);
            if (record != nullptr) apply(*record, b.window);
          } else if (WaitForSingleObject(b.process, 0) == WAIT_OBJECT_0) {
            // The process ended before a window was found, which counts as closed too. The zero
            // timeout above only polls, so the lock is not held for waiting.
            closed.push_back(it->first);
            it = browsers_.erase(it);
            continue;
          }
        } else if (!IsWindow(b.window)) {
          // The window's disappearance decides, whether or not the process still runs.
          closed.push_back(it->first);
          it = browsers_.erase(it);
          continue;
        } else if (record != nullptr && record->visible && !IsIconic(b.window)) {
          // The user moves and sizes the window: the record follows, so that
          // what is saved at exit is where the window was.
          RECT r{};
          // Minimized windows are left out because Windows parks them far off the screen, and that
          // position would end up in the record.
          if (GetWindowRect(b.window, &r)) record->position = {r.left, r.top};
        }
        ++it;
      }
      for (const std::string& label : closed) {
        // The record stays, only hidden, so the label remains valid and a later show starts a new
        // browser.
        if (VirtualWindow* record = find(label)) record->visible = false;
      }
    });
    for (const std::string& label : closed) {
      log_line("[shell] window '" + label + "' was closed");
      if (report) report(label);
    }
  }
}

Result<void> BrowserWebShell::close_impl(VirtualWindow& window) {
  // The base hook goes first, here and in the other hooks, so that a set failure leaves the real
  // window untouched.
  if (auto done = VirtualWebShell::close_impl(window); !done) return done;
  auto it = browsers_.find(window.label);
  if (it != browsers_.end()) {
    if (it->second->window != nullptr) {
      PostMessageW(it->second->window, WM_CLOSE, 0, 0);
    } else {
      // With no window found yet there is nothing to post WM_CLOSE to, so the process is ended
      // directly.
      TerminateProcess(it->second->process, 0);
    }
    // Removed at once, so the watcher does not report this close as the user's.
    browsers_.erase(it);
  }
  return {};
}

Result<void> BrowserWebShell::show_impl(VirtualWindow& window) {
  if (auto done = VirtualWebShell::show_impl(window); !done) return done;
  if (HWND hwnd = hwnd_of(window_of(window.label))) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
  } else {
    // Does nothing if the browser is still starting; the watcher then shows the window, as the
    // record is now visible.
    launch(window);
  }
  return {};
}

Result<void> BrowserWebShell::hide_impl(VirtualWindow& window) {
  if (auto done = VirtualWebShell::hide_impl(window); !done) return done;
  // Only hidden: the browser and its page keep running, and show brings back the same window.
  if (HWND hwnd = hwnd_of(window_of(window.label))) ShowWindow(hwnd, SW_HIDE);
  return {};
}

Result<void> BrowserWebShell::minimize_impl(VirtualWindow& window) {
  if (auto done = VirtualWebShell::minimize_impl(window); !done) return done;
  if (HWND hwnd = hwnd_of(window_of(window.label))) ShowWindow(hwnd, SW_MINIMIZE);
  return {};
}

Result<void> BrowserWebShell::focus_impl(VirtualWindow& window) {
  if (auto done = VirtualWebShell::focus_impl(window); !done) return done;
  if (HWND hwnd = hwnd_of(window_of(window.label))) SetForegroundWindow(hwnd);
  return {};
}

Result<void> BrowserWebShell::set_size_impl(VirtualWindow& window, Size inner) {
  if (auto done = VirtualWebShell::set_size_impl(window, inner); !done) return done;
  // Goes through apply because the inner size must be converted to an outer one; the record
  // already respects the minimum.
  if (HWND hwnd = hwnd_of(window_of(window.label))) apply(window, hwnd);
  return {};
}

Result<void> BrowserWebShell::set_position_impl(VirtualWindow& window, Point outer) {
  if (auto done = VirtualWebShell::set_position_impl(window, outer); !done) return done;
  if (HWND hwnd = hwnd_of(window_of(window.label))) {
    // The flags make the null window and the zero size ignored, so only the position changes.
    SetWindowPos(hwnd, nullptr, outer.x, outer.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return {};
}

Result<void> BrowserWebShell::set_always_on_top_impl(VirtualWindow& window, bool on_top) {
  if (auto done = VirtualWebShell::set_always_on_top_impl(window, on_top); !done) return done;
  if (HWND hwnd = hwnd_of(window_of(window.label))) {
    SetWindowPos(hwnd, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  return {};
}

Result<void> BrowserWebShell::set_opacity_impl(VirtualWindow& window, double opacity) {
  if (auto done = VirtualWebShell::set_opacity_impl(window, opacity); !done) return done;
  if (HWND hwnd = hwnd_of(window_of(window.label))) set_window_opacity(hwnd, opacity);
  return {};
}

Result<void> BrowserWebShell::start_drag_impl(VirtualWindow& window) {
  // The move message below is posted, so the loop runs in the browser's own thread and this call
  // returns without waiting for the drag.
  if (auto done = VirtualWebShell::start_drag_impl(window); !done) return done;
  // The page asked while its button is down: the window's own move loop takes over.
  if (HWND hwnd = hwnd_of(window_of(window.label))) PostMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
  return {};
}

// Prefers the real rectangle; without a window, or while it is minimized, the recorded position
// answers.
std::optional<Point> BrowserWebShell::outer_position_impl(VirtualWindow& window) {
  RECT r{};
  if (HWND hwnd = hwnd_of(window_of(window.label)); hwnd != nullptr && !IsIconic(hwnd) && GetWindowRect(hwnd, &r)) {
    return Point{r.left, r.top};
  }
  return VirtualWebShell::outer_position_impl(window);
}

std::optional<Size> BrowserWebShell::outer_size_impl(VirtualWindow& window) {
  RECT r{};
  if (HWND hwnd = hwnd_of(window_of(window.label)); hwnd != nullptr && !IsIconic(hwnd) && GetWindowRect(hwnd, &r)) {
    // Measured with the real frame, while the fallback adds the base's configured frame to the
    // recorded size.
    return Size{r.right - r.left, r.bottom - r.top};
  }
  return VirtualWebShell::outer_size_impl(window);
}

std::optional<bool> BrowserWebShell::is_visible_impl(VirtualWindow& window) {
  if (HWND hwnd = hwnd_of(window_of(window.label))) return IsWindowVisible(hwnd) != FALSE;
  return VirtualWebShell::is_visible_impl(window);
}

std::optional<bool> BrowserWebShell::is_minimized_impl(VirtualWindow& window) {
  // The user can minimize the window without the record changing, so a known window is asked
  // directly.
  if (HWND hwnd = hwnd_of(window_of(window.label))) return IsIconic(hwnd) != FALSE;
  return VirtualWebShell::is_minimized_impl(window);
}

}  // namespace quillon
