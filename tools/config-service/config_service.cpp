/*
 * Stores hero configurations and ticket-holding users in SQLite and serves them, along with
 * release files from disk, through handlers that mount installs on an HTTP server. The handlers
 * share one connection and one mutex in Impl through raw pointers, so the service must outlive
 * their use. A handler that needs a user calls authenticate first, which locks the mutex inside
 * user_for_ticket and lets it go, and then locks it again for its own statements. Authenticating
 * while holding the lock would deadlock. SQL failures throw from Statement and end as a 500
 * answer.
 */
#include "config_service.h"

#include <httplib.h>
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "state/rules.h"

namespace quillon::service {
namespace {

std::string to_hex(const unsigned char* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // The high four bits come first, so byte 0xA5 becomes "a5" and n bytes give 2n digits.
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// One prepared statement; every value reaches SQLite as a bound parameter.
class Statement {
 public:
  // A throw here skips the destructor, which leaks nothing because SQLite leaves stmt_ null when
  // preparing fails.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as the result of
    // ticket_hash may be bound and then vanish before step runs. Parameters count from 1, while
    // the result columns below count from 0.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, long long v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Constraint violations land here too, as does a lock still held by another connection when
    // the busy timeout ends.
    throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
  }
  long long integer(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) {
    // The text is fetched before its byte count, because fetching may convert the value and the
    // count must match the converted form. NULL reads as an empty string.
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p),
                                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before being freed; freeing null does
    // nothing.
    std::string text = err != nullptr ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + text);
  }
}

// Runs at every open, and IF NOT EXISTS leaves existing tables alone. The foreign_keys setting
// belongs to the connection rather than the database file; without it, deleting a configuration
// would not cascade to its config_downloads rows.
const char* kSchema = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  global_name TEXT NOT NULL,
  ticket_hash TEXT NOT NULL UNIQUE,
  is_admin INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS configs (
  id INTEGER PRIMARY KEY,
  owner INTEGER NOT NULL REFERENCES users(id),
  hero TEXT NOT NULL,
  name TEXT NOT NULL,
  rules_chill TEXT NOT NULL,
  rules_spend TEXT NOT NULL,
  is_public INTEGER NOT NULL,
  downloads INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  UNIQUE (owner, hero, name)
);
-- Who has fetched which configuration: a download counts once per user.
CREATE TABLE IF NOT EXISTS config_downloads (
  config INTEGER NOT NULL REFERENCES configs(id) ON DELETE CASCADE,
  user INTEGER NOT NULL REFERENCES users(id),
  PRIMARY KEY (config, user)
);
)sql";

// Release downloads are whole program builds, far past the settings-file limit.
constexpr std::size_t kReleaseFileLimit = std::size_t{512} << 20;

// The order is a contract: entry_from reads columns 0 to 8 by position, and the
// single-configuration route reads 4 and 9 directly. New columns belong at the end, or those
// indexes must move with them.
constexpr const char* kEntryColumns =
    "c.id, c.name, c.hero, c.downloads, c.is_public, c.created_at, u.global_name, c.rules_chill, c.rules_spend, c.owner";

Json entry_from(Statement& s, bool with_rules) {
  Json e = {{"id", s.integer(0)},        {"name", s.text(1)},       {"hero", s.text(2)},
            {"downloads", s.integer(3)}, {"is_public", s.integer(4)}, {"created_at", s.text(5)}};
  // The owner's name is given only with a public entry; for a private one the key is left out.
  if (e["is_public"] == 1) e["global_name"] = s.text(6);
  if (with_rules) {
    // Stored text that does not parse is delivered as null, so one bad row does not fail the
    // request.
    e["rules_chill"] = parse_json(s.text(7)).value_or(Json(nullptr));
    e["rules_spend"] = parse_json(s.text(8)).value_or(Json(nullptr));
  }
  return e;
}

void reply(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump_json(body), "application/json");
}
void fail(httplib::Response& res, int status, const std::string& error) { reply(res, status, Json{{"error", error}}); }

// Answers without reading the rest of the body: the connection cannot carry another request.
void close_unread(httplib::Response& res) { res.set_header("Connection", "close"); }

// Both an empty hero and "all" in any letter case mean no filter. Handlers ask twice, once to add
// the SQL condition and once to bind its parameter, so the answer must depend on the text alone.
bool hero_filter_applies(const std::string& hero) {
  std::string lower = hero;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !hero.empty() && lower != "all";
}

std::optional<long long> parse_id(const std::string& text) {
  // Eighteen digits reach at most 999999999999999999, which fits a signed 64-bit number, so stoll
  // cannot overflow; nineteen digits could. Signs and spaces are refused, while "007" gives 7.
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoll(text);
}

// With dots and slashes excluded, the name stays a single folder below the release directory:
// "beta-2" passes and "../x" does not. The cast matters because isalnum is undefined for negative
// char values.
bool valid_channel(const std::string& channel) {
  return !channel.empty() && channel.size() <= 32 && std::all_of(channel.begin(), channel.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

// The rules fields hold JSON text ready for the database, either a rule list or the word null. A
// save without is_public keeps the 0 here and is private.
struct ConfigBody {
  std::string hero, name, rules_chill, rules_spend;
  long long is_public = 0;
};

// The body of a save, or the reason it is refused.
std::variant<ConfigBody, std::string> read_config_body(const std::string& text) {
  std::string error;
  auto doc = parse_json_strict(text, &error);
  if (!doc) return "body is not JSON: " + error;
  if (!doc->is_object()) return std::string("body must be a JSON object");
  static const char* known[] = {"hero", "name", "rules_chill", "rules_spend", "is_public"};
  for (const auto& item : doc->items()) {
    const std::string& key = item.key();
    // Unknown keys are refused so that a misspelt optional key is reported instead of quietly
    // falling back to its default.
    if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return key == k; }) == std::end(known)) {
      return "unknown key: " + key;
    }
  }
  ConfigBody body;
  auto hero = doc->find("hero");
  // Lengths are in bytes, so a hero written in two-byte UTF-8 characters may have at most 32 of
  // them.
  if (hero == doc->end() || !hero->is_string() || hero->get<std::string>().empty() ||
      hero->get<std::string>().size() > 64) {
    return std::string("hero must be a text of 1 to 64 bytes");
  }
  body.hero = hero->get<std::string>();
  auto name = doc->find("name");
  // Unlike hero, name must be present but may be empty.
  if (name == doc->end() || !name->is_string() || name->get<std::string>().size() > 64) {
    return std::string("name must be a text of at most 64 bytes");
  }
  body.name = name->get<std::string>();
  for (const char* key : {"rules_chill", "rules_spend"}) {
    auto it = doc->find(key);
    std::string& out = std::string(key) == "rules_chill" ? body.rules_chill : body.rules_spend;
    // An absent list and an explicit null are stored alike, as the text null, which also satisfies
    // the NOT NULL columns.
    if (it == doc->end() || it->is_null()) {
      out = "null";
      continue;
    }
    // The parsed rules serve only as a check and are dropped; what gets stored is the JSON value
    // itself, written out again.
    RuleSet rules;
    std::string rule_error;
    if (!it->is_array() || !read_rule_list(*it, rules, rule_error)) {
      return std::string(key) + " is not a rule list" + (rule_error.empty() ? "" : ": " + rule_error);
    }
    out = dump_json(*it);
  }
  auto is_public = doc->find("is_public");
  if (is_public != doc->end()) {
    auto v = json_unsigned(*is_public);
    if (!v || *v > 1) return std::string("is_public must be the number 0 or 1");
    body.is_public = static_cast<long long>(*v);
  }
  return body;
}

}  // namespace

// There is no key or salt, so equal tickets give equal hashes and a user can be found by comparing
// the column. The 32 bytes become 64 hex digits. Changing this function would orphan the tickets
// already stored.
std::string ticket_hash(const std::string& ticket) {
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(ticket.data()), ticket.size(), nullptr, 0);
  return to_hex(out, sizeof out);
}

struct ConfigService::Impl {
  sqlite3* db = nullptr;
  std::mutex mutex;  // one connection, one statement sequence at a time
  // When empty, the release routes answer 404.
  std::string release_dir;

};

ConfigService::ConfigService(const std::string& db_path, std::string release_dir) : impl_(std::make_unique<Impl>()) {
  // A positive result means the library was already initialised, so only a negative one is an
  // error.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  impl_->release_dir = std::move(release_dir);
  if (sqlite3_open(db_path.c_str(), &impl_->db) != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and has to be closed.
    // The text is copied first because closing invalidates it.
    std::string err = impl_->db != nullptr ? sqlite3_errmsg(impl_->db) : "out of memory";
    sqlite3_close(impl_->db);
    impl_->db = nullptr;
    throw std::runtime_error("cannot open database " + db_path + ": " + err);
  }
  // Set before the schema runs, so that start-up also waits up to two seconds for a lock held by
  // another process.
  sqlite3_busy_timeout(impl_->db, 2000);
  exec(impl_->db, kSchema);
}

ConfigService::~ConfigService() {
  if (impl_ && impl_->db != nullptr) sqlite3_close(impl_->db);
}

// The 32 random bytes give a 64-digit ticket, returned only once the insert has succeeded, since
// step throws otherwise. Names are not unique: adding one twice creates two users with separate
// tickets.
std::string ConfigService::add_user(const std::string& global_name, bool is_admin) {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  const std::string ticket = to_hex(raw, sizeof raw);
  std::lock_guard<std::mutex> l(impl_->mutex);
  Statement s(impl_->db, "INSERT INTO users (global_name, ticket_hash, is_admin) VALUES (?, ?, ?)");
  s.bind(1, global_name).bind(2, ticket_hash(ticket)).bind(3, is_admin ? 1LL : 0LL).step();
  return ticket;
}

std::optional<User> ConfigService::user_for_ticket(const std::string& ticket) {
  // A request without the header arrives here as an empty ticket and needs no query.
  if (ticket.empty()) return std::nullopt;
  // The lock is declared before the statement, so the statement is finalised before the mutex is
  // released. The handlers below keep the same order.
  std::lock_guard<std::mutex> l(impl_->mutex);
  Statement s(impl_->db, "SELECT id, global_name, is_admin FROM users WHERE ticket_hash = ?");
  s.bind(1, ticket_hash(ticket));
  if (!s.step()) return std::nullopt;
  return User{s.integer(0), s.text(1), s.integer(2) != 0};
}

void ConfigService::mount(httplib::Server& server) {
  Impl* impl = impl_.get();
  ConfigService* self = this;
  server.set_payload_max_length(kMaxBodyBytes);
  // The exception's text stays out of the answer, so clients do not see SQL errors or paths.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    fail(res, 500, "internal error");
  });

  // On failure the 401 is already written, so callers only have to return.
  auto authenticate = [self](const httplib::Request& req, httplib::Response& res) -> std::optional<User> {
    auto user = self->user_for_ticket(req.get_header_value("X-Ticket"));
    if (!user) fail(res, 401, "missing or unknown ticket");
    return user;
  };

  server.Get("/v1/configs", [impl](const httplib::Request& req, httplib::Response& res) {
    const std::string hero = req.get_param_value("hero");
    std::lock_guard<std::mutex> l(impl->mutex);
    std::string sql = std::string("SELECT ") + kEntryColumns +
                      " FROM configs c JOIN users u ON u.id = c.owner WHERE c.is_public = 1";
    // Only fixed text is joined into the SQL; the hero itself is bound. SQLite's lower folds ASCII
    // letters on both sides.
    if (hero_filter_applies(hero)) sql += " AND lower(c.hero) = lower(?1)";
    sql += " ORDER BY c.downloads DESC, c.id";
    Statement s(impl->db, sql.c_str());
    if (hero_filter_applies(hero)) s.bind(1, hero);
    // Starting from an explicit array makes an empty result print as [] rather than null.
    Json list = Json::array();
    while (s.step()) list.push_back(entry_from(s, false));
    reply(res, 200, Json{{"configs", list}});
  });

  // Routes are tried in the order they are registered, so this one must stay ahead of the
  // single-configuration pattern, which would take "mine" for an id and answer 404.
  server.Get("/v1/configs/mine", [impl, authenticate](const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req, res);
    if (!user) return;
    const std::string hero = req.get_param_value("hero");
    std::lock_guard<std::mutex> l(impl->mutex);
    std::string sql = std::string("SELECT ") + kEntryColumns +
                      " FROM configs c JOIN users u ON u.id = c.owner WHERE c.owner = ?1";
    if (hero_filter_applies(hero)) sql += " AND lower(c.hero) = lower(?2)";
    sql += " ORDER BY c.id";
    Statement s(impl->db, sql.c_str());
    s.bind(1, user->id);
    if (hero_filter_applies(hero)) s.bind(2, hero);
    Json list = Json::array();
    while (s.step()) list.push_back(entry_from(s, false));
    reply(res, 200, Json{{"configs", list}});
  });

  server.Get("/v1/configs/default/(.+)", [impl](const httplib::Request& req, httplib::Response& res) {
    const std::string hero = req.matches[1];
    std::lock_guard<std::mutex> l(impl->mutex);
    // Several administrators may each own a default for the hero; the highest id wins, so of rows
    // 4 and 9 it is 9 that is served.
    Statement s(impl->db, (std::string("SELECT ") + kEntryColumns +
                           " FROM configs c JOIN users u ON u.id = c.owner"
                           " WHERE u.is_admin = 1 AND c.name = 'default' AND lower(c.hero) = lower(?1)"
                           " ORDER BY c.id DESC LIMIT 1")
                              .c_str());
    s.bind(1, hero);
    if (!s.step()) return fail(res, 404, "no default configuration for this hero");
    reply(res, 200, Json{{"config", entry_from(s, true)}});
  });

  server.Get("/v1/configs/([^/]+)", [impl, authenticate](const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req, res);
    if (!user) return;
    auto id = parse_id(req.matches[1]);
    if (!id) return fail(res, 404, "no such configuration");
    std::lock_guard<std::mutex> l(impl->mutex);
    Statement s(impl->db, (std::string("SELECT ") + kEntryColumns +
                           " FROM configs c JOIN users u ON u.id = c.owner WHERE c.id = ?1")
                              .c_str());
    s.bind(1, *id);
    // Someone else's private configuration looks exactly like a missing one.
    if (!s.step() || (s.integer(9) != user->id && s.integer(4) != 1)) {
      return fail(res, 404, "no such configuration");
    }
    Json config = entry_from(s, true);
    if (s.integer(9) != user->id) {
      // The primary key on (config, user) turns a repeated fetch into an ignored insert that
      // changes no rows. With downloads at 4, another user's first fetch makes it 5 and their
      // second leaves it at 5. An owner's own fetches are not counted.
      Statement seen(impl->db, "INSERT OR IGNORE INTO config_downloads (config, user) VALUES (?1, ?2)");
      seen.bind(1, *id).bind(2, user->id).step();
      // The change count describes the connection's latest write, so it is read before another
      // statement runs and while the lock is held.
      if (sqlite3_changes(impl->db) == 1) {
        Statement up(impl->db, "UPDATE configs SET downloads = downloads + 1 WHERE id = ?1");
        up.bind(1, *id).step();
        // The entry was built before the update, so its count is raised by hand to match the row.
        config["downloads"] = config["downloads"].get<long long>() + 1;
      }
    }
    reply(res, 200, Json{{"config", config}});
  });

  // The ticket and the size are checked before the body is taken in, whatever its framing.
  server.Post("/v1/configs", [impl, authenticate](const httplib::Request& req, httplib::Response& res,
                                                  const httplib::ContentReader& content) {
    auto user = authenticate(req, res);
    if (!user) return close_unread(res);
    std::string text;
    // A chunked request has no Content-Length and reads as 0 here, which leaves the limit to the
    // running count below.
    bool too_large = req.get_header_value<std::uint64_t>("Content-Length") > kMaxBodyBytes;
    if (!too_large) {
      const bool whole = content([&](const char* data, std::size_t n) {
        // The size is tested before appending, so text never grows past the limit: with 262000
        // bytes held, a 4096-byte piece would make 266096, above 262144, and returning false stops
        // the reader.
        too_large = text.size() + n > kMaxBodyBytes;
        if (!too_large) text.append(data, n);
        return !too_large;
      });
      if (!whole && !too_large) {
        fail(res, 400, "body could not be read");
        return close_unread(res);
      }
    }
    if (too_large) {
      fail(res, 413, "body larger than 256 KiB");
      return close_unread(res);
    }
    // The body has been read whole by now, so a refusal for its content can leave the connection
    // open. Parsing also happens before the lock, so it does not hold up other requests.
    auto parsed = read_config_body(text);
    if (auto* error = std::get_if<std::string>(&parsed)) return fail(res, 400, *error);
    const ConfigBody& body = std::get<ConfigBody>(parsed);
    std::lock_guard<std::mutex> l(impl->mutex);
    // The lock covers both the search and the write, so two saves of one name through this service
    // cannot both insert. The match is exact in letter case, unlike the list filters: "Axe" and
    // "axe" are separate rows.
    Statement find(impl->db, "SELECT id FROM configs WHERE owner = ?1 AND hero = ?2 AND name = ?3");
    find.bind(1, user->id).bind(2, body.hero).bind(3, body.name);
    if (find.step()) {
      const long long id = find.integer(0);
      // Overwriting keeps the id, the creation time and the download count.
      Statement up(impl->db, "UPDATE configs SET rules_chill = ?1, rules_spend = ?2, is_public = ?3 WHERE id = ?4");
      up.bind(1, body.rules_chill).bind(2, body.rules_spend).bind(3, body.is_public).bind(4, id).step();
      return reply(res, 200, Json{{"id", id}});
    }
    Statement ins(impl->db,
                  "INSERT INTO configs (owner, hero, name, rules_chill, rules_spend, is_public, created_at)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
    ins.bind(1, user->id).bind(2, body.hero).bind(3, body.name).bind(4, body.rules_chill).bind(5, body.rules_spend);
    ins.bind(6, body.is_public).step();
    reply(res, 201, Json{{"id", sqlite3_last_insert_rowid(impl->db)}});
  });

  server.Delete("/v1/configs/([^/]+)", [impl, authenticate](const httplib::Request& req, httplib::Response& res) {
    auto user = authenticate(req, res);
    if (!user) return;
    auto id = parse_id(req.matches[1]);
    if (!id) return fail(res, 404, "no such configuration");
    std::lock_guard<std::mutex> l(impl->mutex);
    // The owner is part of the condition, so another user's configuration changes no rows and gets
    // the same 404 as a missing one.
    Statement del(impl->db, "DELETE FROM configs WHERE id = ?1 AND owner = ?2");
    del.bind(1, *id).bind(2, user->id).step();
    if (sqlite3_changes(impl->db) == 0) return fail(res, 404, "no such configuration");
    reply(res, 200, Json{{"ok", true}});
  });

  // Release files: {release_dir}/version.json and, per channel, {release_dir}/{channel}/ with
  // launcher, launcher.sig, launcher.manifest and launcher.manifest.sig, served byte for byte.
  server.Get("/v1/version", [impl](const httplib::Request&, httplib::Response& res) {
    auto text = impl->release_dir.empty() ? std::nullopt : read_file(impl->release_dir + "/version.json");
    if (!text) return fail(res, 404, "no releases");
    res.set_content(*text, "application/json");
  });
  // Builds one handler per file name. The handler keeps only the pointer, so the name must outlive
  // it, as a string literal does.
  auto release_file = [impl](const char* file) {
    return [impl, file](const httplib::Request& req, httplib::Response& res) {
      const std::string channel = req.get_param_value("channel");
      // The channel names a folder: only plain names, never a path.
      if (!valid_channel(channel)) return fail(res, 400, "bad channel");
      // The empty check comes first because the joined path would otherwise start at the root of
      // the file system.
      auto bytes = impl->release_dir.empty() ? std::nullopt : read_file(impl->release_dir + "/" + channel + "/" + file, kReleaseFileLimit);
      if (!bytes) return fail(res, 404, "no release on this channel");
      res.set_content(*bytes, "application/octet-stream");
    };
  };
  server.Get("/v1/download/launcher", release_file("launcher"));
  server.Get("/v1/download/launcher.sig", release_file("launcher.sig"));
  server.Get("/v1/download/launcher.manifest", release_file("launcher.manifest"));
  server.Get("/v1/download/launcher.manifest.sig", release_file("launcher.manifest.sig"));
}

}  // namespace quillon::service
