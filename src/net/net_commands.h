#pragma once

namespace quillon {

class Dispatcher;

// The configuration service and self-updater commands.
void register_net_commands(Dispatcher& d);

}  // namespace quillon
