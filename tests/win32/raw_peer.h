/*
 * Serves scripted HTTP answers to a client under test, one connection at a time, on one background
 * thread. The constructor opens the listening socket and starts that thread, which reads a
 * request, runs the handler and closes the connection before accepting the next. A handler blocked
 * in hang() therefore holds up later connections too, until release() or the destructor sets the
 * shared flag.
 */
#pragma once
// A loopback HTTP peer on bare Winsock for the transport's tests: it reads
// each request whole and lets the test write whatever answer it likes, or
// none at all.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quillon::testing {

class RawPeer {
 public:
  // Gets the request (head and body) and the connection to answer on.
  using Handler = std::function<void(const std::string& request, RawPeer& peer, SOCKET client)>;

  explicit RawPeer(Handler handler) : handler_(std::move(handler)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    // The bind left the port at 0, so the system picked a free one; url() needs the number read
    // back here.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen(listener_, 8);
    // Started last, so that serve() finds the listener and the members declared after thread_
    // ready.
    thread_ = std::thread([this] { serve(); });
  }
  ~RawPeer() {
    // The order matters: release() frees a handler in hang(), closing the listener makes accept()
    // fail so serve() returns, and only then can join() finish.
    release();
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  static bool send_all(SOCKET s, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const int n = ::send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Holds the answer back until release() or the peer's end.
  void hang() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [&] { return released_flag_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays set, so a later hang() returns at once.
    released_flag_ = true;
    released_.notify_all();
  }

 private:
  void serve() {
    for (;;) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string request;
      char buffer[4096];
      std::size_t wanted = std::string::npos;
      while (wanted == std::string::npos || request.size() < wanted) {
        const int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = request.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
          std::size_t length = 0;
          const std::size_t at = request.find("Content-Length: ");
          if (at != std::string::npos && at < end) length = std::stoul(request.substr(at + 16));
          // With the blank line found at 80 and a length of 5, the request is whole at 80 + 4 + 5
          // = 89 bytes.
          wanted = end + 4 + length;
        }
      }
      handler_(request, *this, client);
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool released_flag_ = false;
};

}  // namespace quillon::testing
