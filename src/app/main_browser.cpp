// quillon.exe on Windows: the back end with its pages served on loopback and
// shown in two app-mode windows of the system's Microsoft Edge.
#include <memory>
#include <mutex>
#include <string>

#include "common/log.h"
#include "headless/served_program.h"
#include "platform/instance_lock.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "platform/termination.h"
#include "platform/win32/browser_shell.h"
#include "shell/startup.h"

using namespace quillon;

int main() {
  block_termination_signals();
  NativeSystem native = open_native_system();
  // Before anything touches the data folder: a second copy only asks the first for its window.
  auto locks = open_native_instance_locks();
  DataFolderClaim claim = claim_data_folder(*native.env, *locks);
  if (claim.outcome == DataFolderClaim::Outcome::Busy) return hand_over_to_running_copy(*locks, claim.data_dir);

  const auto browser = find_browser(*native.env);
  if (!browser) {
    console_line("[shell] Microsoft Edge was not found; set QUILLON_BROWSER to a Chromium-based browser");
    return 1;
  }
  BrowserWebShell shell(
      BrowserShellOptions{*browser, claim.data_dir + "/browser", native.env->executable_dir()});

  std::mutex commands_mutex;
  std::function<void(const std::string&)> run_command;
  // Closing the main window ends the program, through the same command as the page's close button.
  shell.set_closed_by_user_handler([&](const std::string& label) {
    std::lock_guard<std::mutex> l(commands_mutex);
    if (label == "main" && run_command) run_command("close_main_window");
  });

  ServedProgram program{"shell", nullptr, nullptr};
  program.serving = [&shell](const std::string& base_url, const std::string& token) { shell.serve(base_url, token); };
  // A later start brings the main window forward as the mini window's button
  // does, once there are commands to run it with.
  std::unique_ptr<ForwardRequests> forward_requests;
  program.commands = [&](std::function<void(const std::string&)> run) {
    const bool serving = static_cast<bool>(run);
    {
      std::lock_guard<std::mutex> l(commands_mutex);
      run_command = std::move(run);
    }
    if (!serving) {
      forward_requests.reset();  // outside the lock: a request under way takes it
      return;
    }
    forward_requests = take_forward_requests(*locks, claim.data_dir, [&] {
      std::lock_guard<std::mutex> l(commands_mutex);
      if (run_command) run_command("show_main_window");
    });
  };
  return run_served_program(shell, native, program);
}
