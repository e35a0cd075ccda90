#pragma once
// A program whose pages are served by the loopback bridge: quillon-headless,
// and on Windows the desktop app, whose windows show the same pages.
#include <functional>
#include <string>

namespace quillon {

class VirtualWebShell;
struct NativeSystem;

struct ServedProgram {
  // Starts the log lines of the program's own steps: "[headless]", "[shell]".
  std::string tag;
  // Called once the bridge listens, with its address ("http://127.0.0.1:port")
  // and the session token the pages need.
  std::function<void(const std::string& base_url, const std::string& token)> serving;
  // Given, once serving, a way to run a command without arguments as a page
  // would; given nothing again before the back end stops.
  std::function<void(std::function<void(const std::string& command)> run)> commands;
};

// Runs start-up on `shell` (its main window created first, as a window shell
// does from its configuration), serves until the shell exits or a termination
// request comes, then winds down. Returns the exit status.
int run_served_program(VirtualWebShell& shell, NativeSystem& native, const ServedProgram& program);

}  // namespace quillon
