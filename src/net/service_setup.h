#pragma once
// Where the configuration and update services live, from the environment and
// the settings file.
#include <string>

#include "state/service_settings.h"

namespace quillon {

class Environment;
struct AppState;

// QUILLON_SERVICE_URL, else `base_url` in "{data_dir}/service.json", else the
// address this build was configured with.
std::string service_base_url(const Environment& env, const std::string& data_dir);

// The update key this build was configured with (hex in the build setting).
std::string built_in_update_key();

// Reads the 64 hex digits of a key; empty when the text is not one.
std::string key_from_hex(const std::string& hex);

// Fills the service settings, the session ticket (QUILLON_TICKET) and the TEMP
// folder of a freshly started application.
void configure_network(AppState& st, const Environment& env);

// The settings configure_network installed last, for callers that hold no AppState.
ServiceSettings current_service_settings();

}  // namespace quillon
