/*
 * Registers the configuration commands and then the update commands with one dispatcher.
 */
#include "net/net_commands.h"

#include "net/config_client.h"
#include "net/updater.h"

namespace quillon {

void register_net_commands(Dispatcher& d) {
  register_config_commands(d);
  register_update_commands(d);
}

}  // namespace quillon
