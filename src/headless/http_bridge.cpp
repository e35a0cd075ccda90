/*
 * Serves the pages, runs commands and streams events over loopback HTTP. Every request enters
 * through handle(), which checks host and origin first, then the token where one is needed, and
 * picks a handler. Command results come back through a reply callback, while emit() writes events
 * to the open streams and keeps recent ones for later subscribers. The event state and the file
 * roots each have their own mutex. bind() must come before page_url() and run(), because it sets
 * the port that the guard compares with.
 */
#include "headless/http_bridge.h"

#include <cctype>
#include <exception>
#include <filesystem>
#include <iterator>
#include <random>
#include <string_view>
#include <utility>

#include "common/embedded.h"
#include "common/files.h"
#include "common/local_files.h"
#include "common/log.h"

namespace quillon {
namespace {

constexpr const char* kTokenHeader = "X-Quillon-Token";
constexpr std::string_view kLocalFilePrefix = "/local-file/";
// Full-screen pictures run to a few megabytes.
constexpr std::size_t kLocalFileLimit = std::size_t{64} << 20;

// Extensions are compared case-sensitively, so "a.PNG" falls through to application/octet-stream.
std::string mime_type(const std::string& path) {
  auto ends = [&](const char* ext) {
    std::string e(ext);
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".ttf")) return "font/ttf";
  return "application/octet-stream";
}

// Pages put "/" before every path, so a Windows path arrives as "/C:/...".
std::string file_path_from_url(std::string path) {
  // "/C:/a.png" becomes "C:/a.png" only where that is an absolute path, as on Windows; elsewhere
  // it stays an ordinary path below the root.
  const bool drive = path.size() > 3 && path[0] == '/' && std::isalpha(static_cast<unsigned char>(path[1])) &&
                     path[2] == ':' && path[3] == '/';
  if (drive && std::filesystem::path(path.substr(1)).is_absolute()) path.erase(0, 1);
  return path;
}

HttpServerResponse json_response(int status, std::string body) {
  return HttpServerResponse{status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, std::move(body)};
}

HttpServerResponse error_response(int status, const std::string& text) {
  return json_response(status, dump_json(Json{{"error", text}}));
}

// A name with a slash, dot or percent sign fails here, so it ends as "no such command" and never
// reaches invoke_.
bool is_command_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2F" and the like back to bytes; nothing for a broken escape.
std::optional<std::string> percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two digits must follow the percent sign: "%4" at the end is refused, while "%41" gives 4 *
    // 16 + 1 = 65, the letter "A".
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The first value of `key` in a query, as sent ("" when absent).
std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The key must be followed directly by "=", so "token2=x" does not match "token", and a key
    // without "=" is passed over.
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
      return std::string(pair.substr(key.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

std::optional<std::uint64_t> event_id(const std::string& text) {
  // The largest 19-digit number, 9999999999999999999, still fits in 64 unsigned bits; a twentieth
  // digit could overflow the sum below. An empty or malformed id gives nothing, and the client is
  // then treated as new.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

std::string random_token() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    auto byte = static_cast<unsigned>(rd() & 0xff);
    out += hex[byte >> 4];
    out += hex[byte & 0xf];
  }
  return out;
}

// The match is exact and includes the port, so a page that reaches this server under some other
// host name is turned away.
bool RequestGuard::host_allowed(const std::string& host) const {
  const std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool RequestGuard::origin_allowed(const std::string& origin) const {
  // Browsers leave Origin out of ordinary page loads and same-origin GETs, so demanding it would
  // block the program's own pages.
  if (origin.empty()) return true;
  const std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

bool RequestGuard::token_matches(const std::string& candidate) const {
  // An empty session token matches nothing; otherwise a request without a token would pass. The
  // loop below visits every byte and gathers the differences, so its duration does not tell where
  // the first mismatch is.
  if (candidate.size() != token.size() || token.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(candidate[i] ^ token[i]);
  return diff == 0;
}

HttpBridge::HttpBridge(Invoke invoke, std::string token, HttpBridgeOptions options)
    : invoke_(std::move(invoke)), options_(options) {
  guard_.token = std::move(token);
  // The server calls back through `this`, so the bridge must stay at one address for as long as
  // the server runs.
  server_ = make_http_server(
      [this](const HttpServerRequest& request, std::shared_ptr<HttpResponder> responder) {
        handle(request, std::move(responder));
      },
      options_.server);
}

HttpBridge::~HttpBridge() { stop(); }

std::string HttpBridge::page_url(const std::string& page) const {
  return "http://127.0.0.1:" + std::to_string(guard_.port) + "/" + page + "?token=" + guard_.token;
}

Result<void> HttpBridge::bind(int port) {
  auto bound = server_->listen(port);
  // Port 0 asks for a free port, so the real number is read back from the server. A failed bind
  // sets the port to 0 again.
  guard_.port = bound ? server_->port() : 0;
  return bound;
}

void HttpBridge::set_file_roots(std::vector<std::string> roots) {
  std::lock_guard<std::mutex> l(roots_mutex_);
  file_roots_ = std::move(roots);
}

void HttpBridge::run() { server_->run(); }

void HttpBridge::stop() { server_->stop(); }

void HttpBridge::emit(const std::string& event, const Json& payload) {
  // One lock covers numbering, writing and storing, so concurrent calls reach each stream in id
  // order and a new subscriber cannot slip in between.
  std::lock_guard<std::mutex> l(events_mutex_);
  const std::uint64_t id = ++last_event_id_;
  std::string text = "id: " + std::to_string(id) + "\ndata: " +
                     dump_json(Json{{"event", event}, {"payload", payload}}) + "\n\n";
  for (auto it = streams_.begin(); it != streams_.end();) {
    // A failed write removes the stream from the list; other streams still get the event.
    it = (*it)->write(text) ? std::next(it) : streams_.erase(it);
  }
  recent_.push_back(Event{id, std::move(text)});
  while (recent_.size() > options_.recent_events) recent_.pop_front();
}

void HttpBridge::handle(const HttpServerRequest& request, std::shared_ptr<HttpResponder> responder) {
  if (!guard_.host_allowed(request.header("Host"))) return responder->respond(error_response(403, "forbidden host"));
  if (!guard_.origin_allowed(request.header("Origin"))) {
    return responder->respond(error_response(403, "forbidden origin"));
  }
  const std::string& path = request.path;
  const bool is_invoke = path.rfind("/invoke/", 0) == 0;
  if (is_invoke || path == "/events") {
    // The token is checked before the method and the command name, so a caller without it gets the
    // same 403 for known and unknown commands.
    if (!guard_.token_matches(request.header(kTokenHeader))) {
      return responder->respond(error_response(403, "missing or wrong token"));
    }
    if (path == "/events") {
      if (request.method != "GET") return responder->respond(error_response(405, "use GET"));
      return handle_events(request, responder);
    }
    if (request.method != "POST") return responder->respond(error_response(405, "use POST"));
    const std::string command = path.substr(8);
    if (!is_command_name(command)) return responder->respond(error_response(404, "no such command"));
    return handle_invoke(request, command, std::move(responder));
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return responder->respond(error_response(405, "use GET"));
  }
  if (path.rfind(kLocalFilePrefix, 0) == 0) {
    if (!guard_.token_matches(query_value(request.query, "token"))) {
      return responder->respond(error_response(403, "missing or wrong token"));
    }
    return handle_local_file(request, responder);
  }
  handle_file(request, responder);
}

void HttpBridge::handle_invoke(const HttpServerRequest& request, const std::string& command,
                               std::shared_ptr<HttpResponder> responder) {
  // An empty body counts as an empty object, so a command without arguments can be posted with no
  // body.
  Json args = Json::object();
  if (!request.body.empty()) {
    std::string error;
    auto parsed = parse_json(request.body, &error);
    if (!parsed) return responder->respond(error_response(400, "invalid JSON arguments: " + error));
    args = std::move(*parsed);
  }
  // The callback owns a share of the responder, so the answer can be sent after this method has
  // returned and from another thread. A command that reports failure gives 400; an exception
  // thrown out of invoke_ gives 500.
  Reply reply = [responder](CommandResult result) {
    responder->respond(result.ok ? json_response(200, dump_json(result.value)) : error_response(400, result.error));
  };
  try {
    invoke_(command, args, std::move(reply));
  } catch (const std::exception& e) {
    responder->respond(error_response(500, e.what()));
  }
}

void HttpBridge::handle_events(const HttpServerRequest& request, const std::shared_ptr<HttpResponder>& responder) {
  auto stream = responder->open_stream(
      HttpServerResponse{200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}, ""});
  // A reconnecting client names the last event it saw and gets only later ones;
  // a new one gets the recent events.
  const auto since = event_id(request.header("Last-Event-ID"));
  // Held from reading the history until the stream is listed: an event emitted meanwhile has to
  // wait, so it is neither missed nor sent twice.
  std::lock_guard<std::mutex> l(events_mutex_);
  // A bare id first tells the client which events were sent before it connected.
  std::string backlog = "id: " + std::to_string(last_event_id_) + "\n\n";
  // Newest first, and no more than half a stream's backlog, so the replay alone
  // never gets the stream dropped.
  auto first = recent_.end();
  std::size_t bytes = 0;
  while (first != recent_.begin()) {
    const Event& e = *std::prev(first);
    // With Last-Event-ID 7 and events 5 to 10 kept, the walk stops at 7, and 8, 9 and 10 are
    // replayed oldest first. An event that would pass the byte limit also ends the walk instead of
    // being skipped, so the replayed run has no gaps.
    if ((since && e.id <= *since) || bytes + e.text.size() > options_.server.max_stream_backlog / 2) break;
    bytes += e.text.size();
    --first;
  }
  for (auto it = first; it != recent_.end(); ++it) backlog += it->text;
  if (stream->write(std::move(backlog))) streams_.push_back(std::move(stream));
}

void HttpBridge::handle_local_file(const HttpServerRequest& request,
                                   const std::shared_ptr<HttpResponder>& responder) {
  // The prefix's last slash stays: it starts the absolute path.
  const auto requested = percent_decoded(std::string_view(request.path).substr(kLocalFilePrefix.size() - 1));
  std::vector<std::string> roots;
  {
    std::lock_guard<std::mutex> l(roots_mutex_);
    // Copied so that the lock is not held during the path lookup and the file read.
    roots = file_roots_;
  }
  // A broken percent escape takes the same way out as a refused path; the log then shows the path
  // as it was sent.
  const auto real = requested ? resolve_local_file(file_path_from_url(*requested), roots) : std::nullopt;
  // Refused and missing look the same from outside: nothing tells which files exist.
  if (!real) {
    console_line("[headless] refused local file: " + requested.value_or(request.path));
    return responder->respond(HttpServerResponse{404, {{"Content-Type", "text/plain"}}, "not found"});
  }
  // The read can still fail after the path was accepted, for instance when the file has just been
  // deleted; that gives the same 404.
  auto content = read_file(*real, kLocalFileLimit);
  if (!content) return responder->respond(HttpServerResponse{404, {{"Content-Type", "text/plain"}}, "not found"});
  responder->respond(HttpServerResponse{
      200, {{"Content-Type", mime_type(*real)}, {"Cache-Control", "no-store"}}, std::move(*content)});
}

void HttpBridge::handle_file(const HttpServerRequest& request, const std::shared_ptr<HttpResponder>& responder) {
  std::string path = request.path.substr(1);
  // A request for "/" gets index.html. The path without its leading slash is the key into the
  // embedded assets, so nothing is read from disk here.
  if (path.empty()) path = "index.html";
  auto file = find_embedded(ui_assets(), path);
  if (!file) return responder->respond(HttpServerResponse{404, {{"Content-Type", "text/plain"}}, "not found"});
  responder->respond(HttpServerResponse{200, {{"Content-Type", mime_type(path)}}, std::string(*file)});
}

}  // namespace quillon
