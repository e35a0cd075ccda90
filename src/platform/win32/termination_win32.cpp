// Console control events as termination requests. The handler runs on a
// thread the system starts; it only sets an event the main loop waits on.
#include "platform/termination.h"
#include "platform/win32/windows_lean.h"

namespace quillon {
namespace {

HANDLE requested = nullptr;
LONG signal_number = 0;

BOOL WINAPI on_console_event(DWORD type) {
  InterlockedExchange(&signal_number, type == CTRL_C_EVENT ? 2 : 15);
  SetEvent(requested);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // Returning lets the system end the process at once: hold it while the
    // program winds down (it ends this thread by exiting).
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void block_termination_signals() {
  if (requested != nullptr) return;
  requested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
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
