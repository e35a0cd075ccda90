#pragma once
// A plain TCP connection to 127.0.0.1, for tests and tools that speak HTTP by
// hand (slow clients, malformed requests, raw streams).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

class LoopbackConnection {
 public:
  explicit LoopbackConnection(int port);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Everything or false.
  bool send(std::string_view bytes);
  enum class Read { Data, Timeout, Closed };
  // Waits up to `wait` for bytes and appends what arrived to `into`; Closed when
  // the peer closed or reset the connection.
  Read receive(std::string& into, std::chrono::milliseconds wait);
  // Reads until the peer closes or `wait` ends; true when it closed.
  bool wait_closed(std::string& into, std::chrono::milliseconds wait);
  void close();

 private:
  std::intptr_t fd_ = -1;  // a descriptor or a Winsock SOCKET
};

}  // namespace quillon
