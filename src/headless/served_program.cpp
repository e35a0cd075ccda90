#include "headless/served_program.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "app/exit_watchdog.h"
#include "app/workers.h"
#include "common/dispatcher.h"
#include "common/log.h"
#include "headless/http_bridge.h"
#include "headless/serve_command.h"
#include "platform/native.h"
#include "platform/termination.h"
#include "shell/shell_commands.h"
#include "shell/startup.h"
#include "platform/virtual_shell.h"
#include "shell/windows.h"
#include "state/app_state.h"

namespace quillon {
namespace {

int requested_port(const Environment& env) {
  auto text = env.get("QUILLON_PORT");
  if (!text || text->empty()) return 0;
  char* end = nullptr;
  long port = std::strtol(text->c_str(), &end, 10);
  if (*end != '\0' || port < 1 || port > 65535) return -1;
  return static_cast<int>(port);
}

}  // namespace

int run_served_program(VirtualWebShell& shell, NativeSystem& native, const ServedProgram& program) {
  const Environment& env = *native.env;
  const std::string tag = "[" + program.tag + "] ";
  // The main window exists before start-up, as a shell creates it from its configuration.
  (void)shell.create_window(main_window_spec());

  Dispatcher dispatcher;
  register_all_commands(dispatcher);

  std::unique_ptr<AppState> state;
  std::mutex serial;  // quick commands one at a time, as on a shell's event loop
  HttpBridge bridge(
      [&](const std::string& command, const Json& args, HttpBridge::Reply reply) {
        serve_command(dispatcher, *state, serial, command, args, std::move(reply));
      },
      random_token());
  shell.set_event_sink([&](const std::string& event, const Json& payload) { bridge.emit(event, payload); });

  // Listening from the start: a start-up step stuck on a file must not make the
  // process deaf to a stop request.
  std::atomic<bool> serving{false};
  std::jthread signals([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto sig = wait_for_termination_signal(std::chrono::milliseconds(100));
      if (!sig) continue;
      console_line(tag + "signal " + std::to_string(*sig) + ", stopping");
      if (serving.load()) {
        bridge.stop();
        return;
      }
      // Still starting, perhaps stuck on a file: nothing is served or saved
      // yet, so there is nothing to wind down and no way to wait for start-up.
      force_exit(0);
    }
  });

  const int port = requested_port(env);
  if (port < 0) {
    console_line(tag + "QUILLON_PORT must be a port number between 1 and 65535");
    return 2;
  }

  StartupSeams seams;
  seams.start_workers = worker_starter(env, open_native_devices());
  seams.start_window_threads = window_threads(nullptr);
  seams.configure_windows = configure_windows;
  state = run_startup(shell, env, seams);
  state->url_opener = native.url_opener.get();
  state->process = native.process.get();
  bridge.set_file_roots({state->temp_dir, state->resource_dir});

  if (auto bound = bridge.bind(port); !bound) {
    console_line(tag + "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + bound.message());
    stop_back_end(*state);
    return 1;
  }

  int exit_status = 0;
  shell.set_exit_handler([&](int status) {
    exit_status = status;
    bridge.stop();
  });

  serving = true;
  std::thread server([&] { bridge.run(); });
  console_line(bridge.page_url());
  if (program.serving) program.serving("http://127.0.0.1:" + std::to_string(bridge.port()), bridge.token());
  if (program.commands) {
    program.commands([&](const std::string& command) {
      serve_command(dispatcher, *state, serial, command, Json::object(), [command, tag](CommandResult result) {
        if (!result.ok) console_line(tag + command + " failed: " + result.error);
      });
    });
  }

  server.join();
  // Taken back before the state goes.
  if (program.commands) program.commands(nullptr);
  return wind_down(signals, state, exit_status);
}

}  // namespace quillon
