#include "platform/win32/winsock_startup.h"

#include <winsock2.h>

namespace quillon {

bool ensure_winsock() {
  // Never cleaned up: sockets may be in use until the process ends.
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace quillon
