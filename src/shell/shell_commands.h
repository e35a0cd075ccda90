#pragma once

namespace quillon {

class Dispatcher;

// get_game_state, save_settings, set_input_enabled, toggle_bot, open_url, dbg_sidebar_ver.
void register_shell_commands(Dispatcher& d);

// Every command the back end serves, each subsystem registering its own.
void register_all_commands(Dispatcher& d);

}  // namespace quillon
