#include "service_server.h"

#include <algorithm>

#include "deadline_stream.h"
#include "service_socket.h"

namespace quillon::service {
namespace {

// Set on the worker thread when a route answered "Connection: close", which the
// routes do when they refuse a body without reading it.
thread_local bool t_close_after_response = false;

}  // namespace

ServiceServer::ServiceServer(ServiceLimits limits) : limits_(limits) {
  const std::size_t workers = limits_.workers;
  new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  set_socket_options([](socket_t fd) { net::set_exclusive_listen_options(fd); });
  set_keep_alive_max_count(limits_.keep_alive_requests);
  set_keep_alive_timeout(limits_.keep_alive.count());
  set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.get_header_value("Connection") == "close") t_close_after_response = true;
  });
}

ServiceServer::Bound ServiceServer::bind(const std::string& host, int port) {
  Bound b;
  if (port == 0) {
    b.port = std::max(bind_to_any_port(host), 0);
  } else if (bind_to_port(host, port)) {
    b.port = port;
  }
  if (b.port == 0) {
    b.error = net::bind_failure(host, port);
    if (b.error.empty()) b.error = "the address cannot be listened on";
    return b;
  }
  net::raise_listen_backlog(svr_sock_);
  return b;
}

bool ServiceServer::process_and_close_socket(socket_t sock) {
  DeadlineStream strm(sock, limits_, [this] { return svr_sock_ == INVALID_SOCKET; });
  bool ok = true;
  bool refused_unread = false;
  // The first request gets as long to begin as it has to finish its headers.
  auto wait = limits_.header_deadline;
  for (std::size_t left = keep_alive_max_count_; left > 0 && strm.next_request(wait); --left) {
    wait = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.keep_alive);
    t_close_after_response = false;
    bool closed = false;
    ok = process_request(strm, left == 1, closed, [&strm](httplib::Request&) { strm.begin_body(); });
    refused_unread = t_close_after_response;
    if (!ok || closed || refused_unread || strm.failed()) break;
  }
  if (refused_unread && !strm.failed()) strm.drain();
  net::close_socket(sock);
  return ok;
}

}  // namespace quillon::service
