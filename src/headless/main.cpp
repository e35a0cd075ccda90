// quillon-headless: the back end with its pages served to a browser on loopback.
#include "headless/served_program.h"
#include "platform/native.h"
#include "platform/termination.h"
#include "platform/virtual_shell.h"

using namespace quillon;

int main() {
  block_termination_signals();
  NativeSystem native = open_native_system();
  VirtualWebShell shell(native.env->executable_dir());
  return run_served_program(shell, native, ServedProgram{"headless", nullptr, nullptr});
}
