// quillon-headless: the back end with its pages served to a browser on loopback.
#include "common/log.h"
#include "headless/served_program.h"
#include "platform/instance_lock.h"
#include "platform/native.h"
#include "platform/termination.h"
#include "platform/virtual_shell.h"
#include "shell/startup.h"

using namespace quillon;

int main() {
  block_termination_signals();
  NativeSystem native = open_native_system();
  // Before anything else touches the data folder: a second copy leaves it alone.
  auto locks = open_native_instance_locks();
  DataFolderClaim claim = claim_data_folder(*native.env, *locks);
  if (claim.outcome == DataFolderClaim::Outcome::Busy) {
    console_line(kAlreadyRunningText);
    return 1;
  }
  VirtualWebShell shell(native.env->executable_dir());
  return run_served_program(shell, native, ServedProgram{"headless", nullptr, nullptr});
}
