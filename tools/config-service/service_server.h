#pragma once
// The HTTP server the service runs on: enough workers, deadlines per request, a deep
// listen queue, and a port no other process can share.
#include <httplib.h>

#include <string>

#include "service_limits.h"

namespace quillon::service {

class ServiceServer : public httplib::Server {
 public:
  explicit ServiceServer(ServiceLimits limits = {});

  struct Bound {
    int port = 0;       // the port listened on, 0 on failure
    std::string error;  // why it failed, in words
  };
  // Binds host:port for this process alone; port 0 takes any free port.
  Bound bind(const std::string& host, int port);

  const ServiceLimits& limits() const { return limits_; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  ServiceLimits limits_;
};

}  // namespace quillon::service
