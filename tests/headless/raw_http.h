#pragma once
// Requests written by hand over a LoopbackConnection, and the answers read back,
// so tests control every byte the server sees.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/loopback_connection.h"

namespace quillon::testing {

struct RawResponse {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  bool has_header(const std::string& name_colon) const { return head.find("\r\n" + name_colon) != std::string::npos; }
  std::string header(const std::string& name) const {
    auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// Reads one answer with a Content-Length body (or, with none, up to the close);
// answers to HEAD have no body. `buffer` keeps bytes of later answers on the same connection.
inline std::optional<RawResponse> read_response(LoopbackConnection& conn, std::string& buffer,
                                                std::chrono::milliseconds wait = std::chrono::seconds(5),
                                                bool head_only = false) {
  const auto until = std::chrono::steady_clock::now() + wait;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  };
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (left().count() <= 0 || conn.receive(buffer, left()) == LoopbackConnection::Read::Closed) return std::nullopt;
  }
  RawResponse r;
  r.head = buffer.substr(0, end);
  buffer.erase(0, end + 4);
  if (r.head.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
  r.status = std::stoi(r.head.substr(9, 3));
  const std::string length = r.header("Content-Length");
  if (head_only) return r;
  if (length.empty()) {
    conn.wait_closed(buffer, left());
    r.body = std::move(buffer);
    buffer.clear();
    return r;
  }
  const std::size_t n = std::stoul(length);
  while (buffer.size() < n) {
    if (left().count() <= 0 || conn.receive(buffer, left()) == LoopbackConnection::Read::Closed) return std::nullopt;
  }
  r.body = buffer.substr(0, n);
  buffer.erase(0, n);
  return r;
}

inline std::string request_text(const std::string& method, const std::string& target, int port,
                                const std::vector<std::pair<std::string, std::string>>& headers = {},
                                const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& h : headers) has_host = has_host || h.first == "Host";
  if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// One request on a fresh connection.
inline std::optional<RawResponse> round_trip(int port, const std::string& text,
                                           std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  LoopbackConnection conn(port);
  if (!conn.connected() || !conn.send(text)) return std::nullopt;
  std::string buffer;
  return read_response(conn, buffer, wait);
}

}  // namespace quillon::testing
