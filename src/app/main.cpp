// quillon: the desktop app. The back end with its pages in two web-view windows.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/workers.h"
#include "common/dispatcher.h"
#include "common/log.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/instance_lock.h"
#include "platform/native.h"
#include "platform/termination.h"
#include "shell/shell_commands.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "state/app_state.h"

using namespace quillon;

int main() {
  // Before GTK starts threads of its own, so that they all leave these signals to us.
  block_termination_signals();
  NativeSystem native = open_native_system();
  const Environment& env = *native.env;
  // Before anything touches the data folder: a second copy only asks the first for its window.
  auto locks = open_native_instance_locks();
  DataFolderClaim claim = claim_data_folder(env, *locks);
  if (claim.outcome == DataFolderClaim::Outcome::Busy) return hand_over_to_running_copy(*locks, claim.data_dir);

  if (!gtk_shell_init()) {
    console_line("[shell] cannot open the display");
    return 1;
  }
  GtkWebShell shell(GtkWebShell::Options{temp_folder(env), env.executable_dir()});

  Dispatcher dispatcher;
  register_all_commands(dispatcher);
  // Page calls arrive only once the main loop runs, after start-up has set the state.
  // Quick commands run here on the GTK thread; network ones answer from their worker.
  std::unique_ptr<AppState> state;
  shell.set_command_handler([&](const std::string& command, const Json& args, Reply reply) {
    dispatcher.invoke_async(command, args, *state, std::move(reply));
  });

  if (auto created = shell.create_window(main_window_spec()); !created) {
    console_line("[shell] cannot create the main window: " + created.message());
    return 1;
  }

  StartupSeams seams;
  seams.start_workers = worker_starter(env, open_native_devices());
  seams.start_window_threads = window_threads(&shell);
  seams.configure_windows = configure_windows;
  state = run_startup(shell, env, seams);
  state->url_opener = native.url_opener.get();
  state->process = native.process.get();
  // The shell carries the calls over to its own thread.
  auto forward_requests = take_forward_requests(*locks, claim.data_dir, [&shell] {
    (void)shell.show(kMainWindow);
    (void)shell.focus(kMainWindow);
  });

  // SIGTERM and SIGINT end the app as closing its last window does.
  std::jthread signals([&shell](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (auto sig = wait_for_termination_signal(std::chrono::milliseconds(100))) {
        console_line("[shell] signal " + std::to_string(*sig) + ", stopping");
        shell.exit(0);
        return;
      }
    }
  });

  const int status = shell.run();
  forward_requests.reset();
  return wind_down(signals, state, status);
}
