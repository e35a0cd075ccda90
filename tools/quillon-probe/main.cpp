// quillon-probe: prints what Quillon reads from screenshots of the game.
#include <iostream>
#include <string>
#include <vector>

#include "capture/probe_tool.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
  quillon::LinuxEnvironment env;
  std::vector<std::string> args(argv + 1, argv + argc);
  return quillon::run_probe(args, quillon::appdata_folder(env) + "/quillon/game-data/heroes", std::cout, std::cerr);
}
