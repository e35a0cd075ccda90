// config-service: the reference configuration and update service.
//   config-service [--db FILE] [--host ADDR] [--port N] [--releases DIR]
//   config-service [--db FILE] add-user NAME [--admin]   (prints the new ticket)
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "config_service.h"
#include "service_server.h"

namespace {

httplib::Server* g_server = nullptr;

void stop(int) {
  if (g_server != nullptr) g_server->stop();
}

int usage() {
  std::fprintf(stderr,
               "usage: config-service [--db FILE] [--host ADDR] [--port N] [--releases DIR]\n"
               "       config-service [--db FILE] add-user NAME [--admin]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string db = "config-service.db";
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string releases;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--db" || a == "--host" || a == "--port" || a == "--releases") {
      const char* v = value();
      if (v == nullptr) return usage();
      if (a == "--db") db = v;
      if (a == "--host") host = v;
      if (a == "--releases") releases = v;
      if (a == "--port") {
        char* end = nullptr;
        long p = std::strtol(v, &end, 10);
        if (*end != '\0' || p < 0 || p > 65535) return usage();
        port = static_cast<int>(p);
      }
    } else {
      rest.push_back(a);
    }
  }

  try {
    quillon::service::ConfigService service(db, releases);
    if (!rest.empty()) {
      if (rest[0] != "add-user" || rest.size() < 2 || rest.size() > 3) return usage();
      const bool admin = rest.size() == 3 && rest[2] == "--admin";
      if (rest.size() == 3 && !admin) return usage();
      // The ticket is shown once, to the operator who asked for it; only its hash is kept.
      std::printf("%s\n", service.add_user(rest[1], admin).c_str());
      return 0;
    }
    quillon::service::ServiceServer server;
    service.mount(server);
    g_server = &server;
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    // Port 0 takes any free port; the line below names it.
    auto bound = server.bind(host, port);
    if (bound.port == 0) {
      std::fprintf(stderr, "config-service: cannot listen on %s:%d: %s\n", host.c_str(), port, bound.error.c_str());
      return 1;
    }
    std::fprintf(stderr, "config-service: listening on http://%s:%d\n", host.c_str(), bound.port);
    server.listen_after_bind();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "config-service: %s\n", e.what());
    return 1;
  }
  return 0;
}
