#pragma once
// Commands that change the mode, the burst sequence and the cooldown-held abilities.
namespace quillon {

class Dispatcher;

void register_rule_commands(Dispatcher& d);

}  // namespace quillon
