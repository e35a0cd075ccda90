#pragma once
// Reference configuration service: the HTTP API the client speaks, on SQLite.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service_limits.h"

struct sqlite3;
namespace httplib {
class Server;
}

namespace quillon::service {

struct User {
  long long id = 0;
  std::string global_name;
  bool is_admin = false;
};

class ConfigService {
 public:
  // Opens (creating when needed) the database; throws std::runtime_error on failure.
  explicit ConfigService(const std::string& db_path, std::string release_dir = {});
  ~ConfigService();
  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  // Creates a user and returns their new ticket; only its hash is stored.
  std::string add_user(const std::string& global_name, bool is_admin);
  std::optional<User> user_for_ticket(const std::string& ticket);

  // Installs the routes and the body size limit on `server`.
  void mount(httplib::Server& server);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Hex BLAKE2b-256 of a ticket, the form tickets are stored in.
std::string ticket_hash(const std::string& ticket);

}  // namespace quillon::service
