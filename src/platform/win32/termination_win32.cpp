// Console control events, and for the windowed program the end of the
// session, as termination requests. Both arrive on threads of their own and
// only set an event the main loop waits on.
#include "platform/termination.h"
#include "platform/win32/windows_lean.h"

#include <thread>

namespace quillon {
namespace {

HANDLE requested = nullptr;
LONG signal_number = 0;

void request(LONG number) {
  InterlockedExchange(&signal_number, number);
  SetEvent(requested);
}

BOOL WINAPI on_console_event(DWORD type) {
  request(type == CTRL_C_EVENT ? 2 : 15);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // Returning lets the system end the process at once: hold it while the
    // program winds down (it ends this thread by exiting).
    Sleep(INFINITE);
  }
  return TRUE;
}

LRESULT CALLBACK session_window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYENDSESSION) return TRUE;
  if (msg == WM_ENDSESSION && wp != FALSE) {
    request(15);
    // The session ends once this returns: wait while the program saves and exits.
    Sleep(5000);
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// A program without a console learns of a log-off or shut-down only through a
// top-level window; this one is never shown.
void watch_session_end() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = session_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuillonSessionWatch";
  RegisterClassW(&wc);
  if (CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr) ==
      nullptr) {
    return;
  }
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
}

}  // namespace

void block_termination_signals() {
  if (requested != nullptr) return;
  requested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  std::thread(watch_session_end).detach();
}

std::optional<int> wait_for_termination_signal(std::chrono::milliseconds limit) {
  if (requested == nullptr) return std::nullopt;
  if (WaitForSingleObject(requested, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  return static_cast<int>(InterlockedCompareExchange(&signal_number, 0, 0));
}

int wait_for_termination_signal() {
  for (;;) {
    if (auto sig = wait_for_termination_signal(std::chrono::milliseconds(INFINITE - 1))) return *sig;
  }
}

}  // namespace quillon
