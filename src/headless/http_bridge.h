#pragma once
// The loopback HTTP bridge of quillon-headless: pages served from memory,
// commands as POST /invoke/<name>, events as a server-sent event stream.
// Every request must carry the session token and come from this origin.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/json.h"
#include "shell/dispatcher.h"

namespace httplib {
class Server;
}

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

class HttpBridge {
 public:
  using Invoke = std::function<CommandResult(const std::string& command, const Json& args)>;

  HttpBridge(Invoke invoke, std::string token);
  ~HttpBridge();
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // Binds 127.0.0.1 on `port` (0 picks a free one); the bound port, or 0 on failure.
  int bind(int port);
  // Serves until stop(); runs on the calling thread.
  void run();
  void stop();

  // Queued for every open event stream.
  void emit(const std::string& event, const Json& payload);

  int port() const { return guard_.port; }
  const std::string& token() const { return guard_.token; }
  std::string page_url(const std::string& page = "index.html") const;

 private:
  struct Subscriber {
    std::deque<std::string> queue;
  };
  void install_routes();

  Invoke invoke_;
  RequestGuard guard_;
  std::unique_ptr<httplib::Server> server_;
  std::mutex invoke_mutex_;  // commands run one at a time, as on a shell's event loop

  std::mutex events_mutex_;
  std::condition_variable events_cv_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
  bool stopping_ = false;
};

}  // namespace quillon
