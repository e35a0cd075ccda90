#pragma once
// A small HTTP/1.1 server for loopback use: one thread watches every connection
// and reads requests with deadlines and size caps, a few workers run the
// handler, and a handler may answer later from any thread. Streams (server-sent
// events) stay with the watching thread and take no worker.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quillon {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpServerRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target up to '?'
  std::string query;   // after '?'
  std::vector<HttpHeader> headers;
  std::string body;    // chunked bodies arrive decoded

  // The first header of that name, compared without case; "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct HttpServerResponse {
  int status = 200;
  std::vector<HttpHeader> headers;  // the server adds Content-Length and Connection
  std::string body;
};

// The open end of a stream a handler started. Any thread may write.
class HttpStream {
 public:
  virtual ~HttpStream() = default;
  // Queues bytes for the client; false once the stream is closed (client gone,
  // fell too far behind, server stopped, or closed here).
  virtual bool write(std::string bytes) = 0;
  virtual bool is_open() const = 0;
  virtual void close() = 0;
};

// Completes one request, at once or later from any thread. Only the first of
// respond() and open_stream() counts; completing after the connection closed
// does nothing. A responder dropped without completing answers 500.
class HttpResponder {
 public:
  virtual ~HttpResponder() = default;
  virtual void respond(HttpServerResponse response) = 0;
  // Sends the status and headers with no length; the body is what the stream
  // writes until either side closes.
  virtual std::shared_ptr<HttpStream> open_stream(HttpServerResponse head) = 0;
};

struct HttpServerOptions {
  std::chrono::milliseconds head_timeout{5000};   // from the first byte to the end of the head
  std::chrono::milliseconds body_timeout{10000};  // from the end of the head to the end of the body
  std::chrono::milliseconds idle_timeout{30000};  // a keep-alive connection between requests
  std::chrono::milliseconds write_timeout{10000}; // a reply the client does not read
  std::size_t max_head = 16 * 1024;               // larger heads get 431
  std::size_t max_body = 1024 * 1024;             // larger bodies get 413
  std::size_t max_stream_backlog = 256 * 1024;    // unsent stream bytes before the stream is dropped
  std::size_t max_connections = 512;
  int workers = 4;
};

class HttpServer {
 public:
  using Handler = std::function<void(const HttpServerRequest&, std::shared_ptr<HttpResponder>)>;

  virtual ~HttpServer() = default;
  // Binds 127.0.0.1:port (0 picks a free port) for this process alone: a port
  // already taken fails as Exists.
  virtual Result<void> listen(int port) = 0;
  virtual int port() const = 0;
  // Serves on the calling thread until stop().
  virtual void run() = 0;
  // Any thread, also from inside a handler; run() then closes every connection and returns.
  virtual void stop() = 0;
};

std::unique_ptr<HttpServer> make_http_server(HttpServer::Handler handler, HttpServerOptions options = {});

// "Not Found" for 404 and so on; "" for codes it does not know.
std::string_view http_reason(int status);

}  // namespace quillon
