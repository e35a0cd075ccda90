#pragma once
// Where the configuration and update services live and how long to wait for them.
#include <cstddef>
#include <string>

namespace quillon {

struct HttpTimeouts {
  long connect_ms = 5000;
  // Whole exchange of an API call.
  long request_ms = 15000;
  // All the requests of one command together; a single request never waits longer either.
  long command_ms = 20000;
  // An API answer longer than this is a failure; receiving stops once it is passed.
  std::size_t max_body_bytes = 16u << 20;
  // Downloads have no total limit; they fail when slower than this many bytes
  // a second for `low_speed_seconds`.
  long low_speed_bytes = 1024;
  long low_speed_seconds = 30;
};

struct ServiceSettings {
  std::string base_url;  // scheme and host, no trailing slash
  HttpTimeouts timeouts;
  // Raw 32-byte Ed25519 key that signs update downloads; empty when the build
  // has none, and then no download is ever installed.
  std::string update_public_key;
};

}  // namespace quillon
