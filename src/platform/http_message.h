#pragma once
// HTTP/1.1 on the wire: an incremental request reader with size caps, and the
// text of responses. No I/O here; the server feeds it what it reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http_server.h"

namespace quillon {

class HttpRequestParser {
 public:
  enum class State { Head, Body, Done, Failed };

  HttpRequestParser(std::size_t max_head, std::size_t max_body);

  // Consumes bytes of the current request and returns how many it used. It
  // stops at the end of a request, so bytes of a pipelined next one stay with
  // the caller for after take().
  std::size_t feed(std::string_view data);

  State state() const { return state_; }
  bool started() const { return started_; }
  // When Failed: the status to answer (400, 413, 431, 501, 505) and why.
  int error_status() const { return error_status_; }
  const std::string& error() const { return error_; }
  // The head asked for "100 Continue" and the body has not begun.
  bool wants_continue() const;
  bool keep_alive() const { return keep_alive_; }

  // The finished request; the parser is ready for the next one.
  HttpServerRequest take();

 private:
  enum class Chunk { Size, Data, DataEnd, Trailer };

  std::size_t feed_head(std::string_view data);
  std::size_t feed_body(std::string_view data);
  std::size_t feed_chunked(std::string_view data);
  void parse_head();
  void fail(int status, std::string why);
  void reset();

  std::size_t max_head_;
  std::size_t max_body_;
  State state_ = State::Head;
  bool started_ = false;
  int error_status_ = 0;
  std::string error_;

  std::string head_;
  HttpServerRequest request_;
  bool keep_alive_ = true;
  bool expect_continue_ = false;
  bool chunked_ = false;
  std::uint64_t body_left_ = 0;  // sized bodies; the current chunk when chunked

  Chunk chunk_ = Chunk::Size;
  std::string line_;  // chunk size line or trailer line so far
  std::size_t trailer_bytes_ = 0;
};

// The whole answer: status line, headers with Content-Length and Connection, body
// (left out for HEAD requests, which still get the length).
std::string response_text(const HttpServerResponse& response, bool keep_alive, bool head_only = false);
// Status line and headers of a stream: no length, the connection closes at its end.
std::string stream_head_text(const HttpServerResponse& head);

}  // namespace quillon
