/*
 * Works out the service address and update key, stores them in the application's state and keeps a
 * second copy behind a mutex. configure_network fills both, and current_service_settings hands out
 * the copy. Until configure_network has run, that copy holds the values set at build time.
 */
#include "net/service_setup.h"

#include <mutex>

#include "common/files.h"
#include "common/json.h"
#include "platform/platform.h"
#include "state/app_state.h"

#ifndef QUILLON_DEFAULT_SERVICE_URL
#define QUILLON_DEFAULT_SERVICE_URL "http://127.0.0.1:8787"
#endif
#ifndef QUILLON_UPDATE_PUBLIC_KEY
#define QUILLON_UPDATE_PUBLIC_KEY ""
#endif

namespace quillon {
namespace {

std::mutex g_current_mutex;
ServiceSettings g_current = [] {
  ServiceSettings s;
  s.base_url = QUILLON_DEFAULT_SERVICE_URL;
  s.update_public_key = built_in_update_key();
  return s;
}();

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string service_base_url(const Environment& env, const std::string& data_dir) {
  // A variable that is set but empty counts as unset, and the search goes on to the file.
  if (auto v = env.get("QUILLON_SERVICE_URL"); v && !v->empty()) return without_trailing_slashes(*v);
  if (auto doc = read_json_file(data_dir + "/service.json")) {
    if (doc->is_object()) {
      auto it = doc->find("base_url");
      if (it != doc->end() && it->is_string() && !it->get<std::string>().empty()) {
        return without_trailing_slashes(it->get<std::string>());
      }
    }
  }
  return without_trailing_slashes(QUILLON_DEFAULT_SERVICE_URL);
}

std::string key_from_hex(const std::string& hex) {
  if (hex.size() != 64) return {};
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]);
    int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    // Two digits make one byte: "a0" gives 10 * 16 + 0 = 160.
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string built_in_update_key() { return key_from_hex(QUILLON_UPDATE_PUBLIC_KEY); }

void configure_network(AppState& st, const Environment& env) {
  st.service.base_url = service_base_url(env, st.data_dir);
  st.service.update_public_key = built_in_update_key();
  st.temp_dir = temp_folder(env);
  // The ticket is left as it is when the variable is not set.
  if (auto ticket = env.get("QUILLON_TICKET")) *st.session_ticket.lock() = *ticket;
  std::lock_guard<std::mutex> l(g_current_mutex);
  g_current = st.service;
}

ServiceSettings current_service_settings() {
  std::lock_guard<std::mutex> l(g_current_mutex);
  // Returned by value, so the caller's copy stays the same if configure_network runs again.
  return g_current;
}

}  // namespace quillon
