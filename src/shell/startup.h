#pragma once
// The start-up hook: from the shell handing over control to a running back end.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/instance_lock.h"
#include "state/app_state.h"

namespace quillon {

class Environment;
class WebShell;

// "{APPDATA}/quillon", the folder every file of the program lives in.
std::string data_folder(const Environment& env);

// Whether this process is the one program on its data folder. Decided first
// thing, before anything in the folder is written.
struct DataFolderClaim {
  enum class Outcome {
    Held,      // the lock is ours: the previous log was kept and a fresh one opened
    Busy,      // another copy holds it: nothing of the folder was touched
    Unlocked,  // the lock file cannot be used: running anyway, adding to the log
  };
  Outcome outcome = Outcome::Unlocked;
  std::string data_dir;
  std::unique_ptr<InstanceLock> lock;  // held for the process's life when Held
  std::string error;                   // why, when Unlocked
};

// Creates the data folder, takes its lock and, unless another copy holds it,
// opens debug.log (start-up then keeps that one).
DataFolderClaim claim_data_folder(const Environment& env, InstanceLocks& locks);

// The line a second start writes to standard error.
inline constexpr const char* kAlreadyRunningText = "[startup] Quillon is already running on this data folder";

// A second start of the desktop app: asks the running copy to bring its main
// window forward. The exit status: 0 once asked, 1 when it could not be reached.
int hand_over_to_running_copy(InstanceLocks& locks, const std::string& data_dir,
                              std::chrono::milliseconds patience = std::chrono::seconds(10));

// The holder's side of it: `bring_forward` for every later start, until the
// returned handle goes (nothing, with a log line, when requests cannot be taken).
std::unique_ptr<ForwardRequests> take_forward_requests(InstanceLocks& locks, const std::string& data_dir,
                                                       std::function<void()> bring_forward);

// Things start-up starts that live outside the shell's own code: the worker
// threads (decision loop, input sender, capture, hotkeys) and the windows.
// An empty function skips that step.
struct StartupSeams {
  std::function<void(AppState&)> start_workers;
  std::function<void(AppState&)> start_window_threads;
  std::function<void(AppState&, const UiSettings&)> configure_windows;
};

// Runs every start-up step and returns the registered application state.
// No step can fail: missing folders and files fall back to defaults.
std::unique_ptr<AppState> run_startup(WebShell& shell, const Environment& env, const StartupSeams& seams = {});

}  // namespace quillon
