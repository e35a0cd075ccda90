#pragma once
// Winsock wants WSAStartup before any socket call; once per process is enough.
namespace quillon {

// True when Winsock is ready; later calls cost nothing.
bool ensure_winsock();

}  // namespace quillon
