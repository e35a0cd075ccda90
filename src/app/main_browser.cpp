// quillon.exe on Windows: the back end with its pages served on loopback and
// shown in two app-mode windows of the system's Microsoft Edge.
#include <mutex>
#include <string>

#include "common/log.h"
#include "headless/served_program.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "platform/termination.h"
#include "platform/win32/browser_shell.h"

using namespace quillon;

int main() {
  block_termination_signals();
  NativeSystem native = open_native_system();
  const auto browser = find_browser(*native.env);
  if (!browser) {
    console_line("[shell] Microsoft Edge was not found; set QUILLON_BROWSER to a Chromium-based browser");
    return 1;
  }
  BrowserWebShell shell(
      BrowserShellOptions{*browser, appdata_folder(*native.env) + "/quillon/browser", native.env->executable_dir()});

  std::mutex commands_mutex;
  std::function<void(const std::string&)> run_command;
  // Closing the main window ends the program, through the same command as the page's close button.
  shell.set_closed_by_user_handler([&](const std::string& label) {
    std::lock_guard<std::mutex> l(commands_mutex);
    if (label == "main" && run_command) run_command("close_main_window");
  });

  ServedProgram program{"shell", nullptr, nullptr};
  program.serving = [&shell](const std::string& base_url, const std::string& token) { shell.serve(base_url, token); };
  program.commands = [&](std::function<void(const std::string&)> run) {
    std::lock_guard<std::mutex> l(commands_mutex);
    run_command = std::move(run);
  };
  return run_served_program(shell, native, program);
}
