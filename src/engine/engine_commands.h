#pragma once

namespace quillon {

class Dispatcher;

// get_hero_abilities, get_icon_data, save_slot_mapping, get_slot_mappings,
// get_settings.
void register_engine_commands(Dispatcher& d);

}  // namespace quillon
