#pragma once
// Where the configuration and update services live and how long to wait for them.
#include <string>

#include "net/http_client.h"

namespace quillon {

class Environment;
struct AppState;

struct ServiceSettings {
  std::string base_url;  // scheme and host, no trailing slash
  HttpTimeouts timeouts;
  // Raw 32-byte Ed25519 key that signs update downloads; empty when the build
  // has none, and then no download is ever installed.
  std::string update_public_key;
};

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
