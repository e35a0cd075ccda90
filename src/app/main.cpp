// quillon: the desktop app. The back end with its pages in two web-view windows.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/log.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/process_linux.h"
#include "platform/x11/workers_x11.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"
#include "shell/shell_commands.h"
#include "shell/startup.h"
#include "shell/windows.h"

using namespace quillon;

int main() {
  if (!gtk_shell_init()) {
    console_line("[shell] cannot open the display");
    return 1;
  }

  LinuxEnvironment env;
  GioUrlOpener url_opener;
  LinuxProcessControl process_control;
  GtkWebShell shell(GtkWebShell::Options{temp_folder(env), env.executable_dir()});

  Dispatcher dispatcher;
  register_all_commands(dispatcher);
  // Page calls arrive only once the main loop runs, after start-up has set the state.
  // Quick commands run here on the GTK thread; network ones answer from their worker.
  std::unique_ptr<AppState> state;
  shell.set_command_handler([&](const std::string& command, const Json& args, Reply reply) {
    dispatcher.invoke_async(command, args, *state, std::move(reply));
  });

  if (auto err = shell.create_window(main_window_spec())) {
    console_line("[shell] cannot create the main window: " + *err);
    return 1;
  }

  StartupSeams seams;
  seams.start_workers = x11_worker_starter(env);
  seams.start_window_threads = window_threads(&shell);
  seams.configure_windows = configure_windows;
  state = run_startup(shell, env, seams);
  state->url_opener = &url_opener;
  state->process = &process_control;

  const int status = shell.run();
  close_debug_log();
  // Worker threads never stop and still hold the shell and the shared records;
  // end here rather than run destructors underneath them.
  std::fflush(nullptr);
  std::_Exit(status);
}
