#include "headless/http_bridge.h"

#include <httplib.h>

#include <chrono>
#include <random>

#include "common/embedded.h"

namespace quillon {
namespace {

constexpr const char* kTokenHeader = "X-Quillon-Token";
constexpr const char* kTokenCookie = "quillon_token";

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

std::string cookie_value(const std::string& cookies, const std::string& name) {
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    std::size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string part = cookies.substr(pos, end - pos);
    std::size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

std::string error_body(const std::string& text) { return dump_json(Json{{"error", text}}); }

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

bool RequestGuard::host_allowed(const std::string& host) const {
  const std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool RequestGuard::origin_allowed(const std::string& origin) const {
  if (origin.empty()) return true;
  const std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

bool RequestGuard::token_matches(const std::string& candidate) const {
  if (candidate.size() != token.size() || token.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(candidate[i] ^ token[i]);
  return diff == 0;
}

HttpBridge::HttpBridge(Invoke invoke, std::string token)
    : invoke_(std::move(invoke)), server_(std::make_unique<httplib::Server>()) {
  guard_.token = std::move(token);
  install_routes();
}

HttpBridge::~HttpBridge() { stop(); }

std::string HttpBridge::page_url(const std::string& page) const {
  return "http://127.0.0.1:" + std::to_string(guard_.port) + "/" + page + "?token=" + guard_.token;
}

int HttpBridge::bind(int port) {
  int bound = 0;
  if (port == 0) {
    bound = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  guard_.port = bound > 0 ? bound : 0;
  return guard_.port;
}

void HttpBridge::run() { server_->listen_after_bind(); }

void HttpBridge::stop() {
  {
    std::lock_guard<std::mutex> l(events_mutex_);
    stopping_ = true;
  }
  events_cv_.notify_all();
  if (server_) server_->stop();
}

void HttpBridge::emit(const std::string& event, const Json& payload) {
  std::string data = "data: " + dump_json(Json{{"event", event}, {"payload", payload}}) + "\n\n";
  {
    std::lock_guard<std::mutex> l(events_mutex_);
    for (auto& sub : subscribers_) sub->queue.push_back(data);
  }
  events_cv_.notify_all();
}

void HttpBridge::install_routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    auto refuse = [&](const char* why) {
      res.status = 403;
      res.set_content(error_body(why), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    };
    if (!guard_.host_allowed(req.get_header_value("Host"))) return refuse("forbidden host");
    if (!guard_.origin_allowed(req.get_header_value("Origin"))) return refuse("forbidden origin");
    std::string candidate = req.get_header_value(kTokenHeader);
    if (candidate.empty()) candidate = req.get_param_value("token");
    if (candidate.empty()) candidate = cookie_value(req.get_header_value("Cookie"), kTokenCookie);
    if (!guard_.token_matches(candidate)) return refuse("missing or wrong token");
    // Sub-resources of a page (scripts, styles) cannot carry the token themselves.
    res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + guard_.token + "; Path=/; HttpOnly; SameSite=Strict");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Post(R"(/invoke/([A-Za-z0-9_]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string command = req.matches[1];
    Json args = Json::object();
    if (!req.body.empty()) {
      std::string error;
      auto parsed = parse_json(req.body, &error);
      if (!parsed) {
        res.status = 400;
        res.set_content(error_body("invalid JSON arguments: " + error), "application/json");
        return;
      }
      args = std::move(*parsed);
    }
    CommandResult result;
    {
      std::lock_guard<std::mutex> l(invoke_mutex_);
      result = invoke_(command, args);
    }
    if (result.ok) {
      res.status = 200;
      res.set_content(dump_json(result.value), "application/json");
    } else {
      res.status = 400;
      res.set_content(error_body(result.error), "application/json");
    }
  });

  server_->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard<std::mutex> l(events_mutex_);
      subscribers_.push_back(sub);
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub](std::size_t, httplib::DataSink& sink) {
          std::deque<std::string> batch;
          {
            std::unique_lock<std::mutex> l(events_mutex_);
            events_cv_.wait_for(l, std::chrono::seconds(1), [&] { return stopping_ || !sub->queue.empty(); });
            if (stopping_) return false;
            batch.swap(sub->queue);
          }
          if (batch.empty()) batch.push_back(": keep-alive\n\n");
          for (const std::string& chunk : batch) {
            if (!sink.write(chunk.data(), chunk.size())) return false;
          }
          return true;
        },
        [this, sub](bool) {
          std::lock_guard<std::mutex> l(events_mutex_);
          subscribers_.remove(sub);
        });
  });

  server_->Get(R"(/(.*))", [](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.matches[1];
    if (path.empty()) path = "index.html";
    auto file = find_embedded(ui_assets(), path);
    if (!file) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_content(std::string(*file), mime_type(path));
  });
}

}  // namespace quillon
