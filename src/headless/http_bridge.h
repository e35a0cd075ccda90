#pragma once
// The loopback HTTP bridge of quillon-headless: pages served from memory,
// commands as POST /invoke/<name>, events as a server-sent event stream.
// Commands and events need the session token in a header; every request must
// come from this origin. Pictures the back end wrote (previews, screenshots)
// are served from a few allowed folders as GET /local-file/<absolute path>,
// with the token in the query, since an <img> cannot send a header.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/http_server.h"
#include "common/dispatcher.h"

namespace quillon {

// 32 random bytes as 64 hex digits.
std::string random_token();

// Checks that decide whether a request may reach the back end; pure so they can be tested alone.
struct RequestGuard {
  std::string token;
  int port = 0;
  bool host_allowed(const std::string& host) const;
  bool origin_allowed(const std::string& origin) const;  // empty origin is allowed
  bool token_matches(const std::string& candidate) const;  // constant time
};

struct HttpBridgeOptions {
  HttpServerOptions server;
  std::size_t recent_events = 256;  // kept for subscribers that connect later
};

class HttpBridge {
 public:
  using Reply = std::function<void(CommandResult)>;
  // `reply` may be called on any thread, exactly once, possibly before invoke returns.
  using Invoke = std::function<void(const std::string& command, const Json& args, Reply reply)>;

  HttpBridge(Invoke invoke, std::string token, HttpBridgeOptions options = {});
  ~HttpBridge();
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // Binds 127.0.0.1 on `port` (0 picks a free one) for this process alone.
  // A port already taken fails as Exists ("address in use").
  Result<void> bind(int port);
  // Serves until stop(); runs on the calling thread.
  void run();
  void stop();

  // Sent to every open event stream and kept among the recent events.
  void emit(const std::string& event, const Json& payload);

  int port() const { return guard_.port; }
  const std::string& token() const { return guard_.token; }
  std::string page_url(const std::string& page = "index.html") const;
  // The folders /local-file/ may serve from (the temp and resource folders).
  void set_file_roots(std::vector<std::string> roots);

 private:
  struct Event {
    std::uint64_t id;
    std::string text;
  };

  void handle(const HttpServerRequest& request, std::shared_ptr<HttpResponder> responder);
  void handle_invoke(const HttpServerRequest& request, const std::string& command, std::shared_ptr<HttpResponder> responder);
  void handle_events(const HttpServerRequest& request, const std::shared_ptr<HttpResponder>& responder);
  static void handle_file(const HttpServerRequest& request, const std::shared_ptr<HttpResponder>& responder);
  void handle_local_file(const HttpServerRequest& request, const std::shared_ptr<HttpResponder>& responder);

  Invoke invoke_;
  RequestGuard guard_;
  HttpBridgeOptions options_;
  std::unique_ptr<HttpServer> server_;

  std::mutex roots_mutex_;
  std::vector<std::string> file_roots_;

  std::mutex events_mutex_;
  std::uint64_t last_event_id_ = 0;
  std::deque<Event> recent_;
  std::vector<std::shared_ptr<HttpStream>> streams_;
};

}  // namespace quillon
