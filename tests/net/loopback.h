#pragma once
// An HTTP server on 127.0.0.1 at a free port, running for the life of the object.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace quillon::testing {

class LoopbackServer {
 public:
  httplib::Server server;

  LoopbackServer() = default;
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Call after the routes are installed.
  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    // The socket listens from here on; early requests wait in its queue.
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // A stop() that comes before the accept loop runs would be lost.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    release();
    if (thread_.joinable()) {
      server.stop();
      thread_.join();
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // For handlers that must hang: blocks until release() (or the server stops).
  void hang() {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait(l, [&] { return released_; });
  }
  void release() {
    std::lock_guard<std::mutex> l(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

}  // namespace quillon::testing
