#pragma once

namespace quillon {

class Dispatcher;

// set_hero: switching the current hero and its settings.
void register_hero_commands(Dispatcher& d);

}  // namespace quillon
