/*
 * Holds one IPv4 TCP connection to a port on this machine, with blocking sends and polled reads. A
 * failed connect leaves fd_ at -1, which send() answers with false and receive() with Closed.
 * Neither closes the socket on an error; close() and the destructor do.
 */
#include <winsock2.h>

#include <algorithm>

#include "platform/loopback_connection.h"
#include "platform/win32/winsock_startup.h"

namespace quillon {
namespace {
SOCKET sock(std::intptr_t s) { return static_cast<SOCKET>(s); }
}  // namespace

LoopbackConnection::LoopbackConnection(int port) {
  if (!ensure_winsock()) return;
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return;
  fd_ = static_cast<std::intptr_t>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

LoopbackConnection::~LoopbackConnection() { close(); }

void LoopbackConnection::close() {
  if (fd_ >= 0) closesocket(sock(fd_));
  fd_ = -1;
}

bool LoopbackConnection::send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // The size parameter is an int, so a call offers at most 1 MiB; 2.5 MiB takes at least three
    // rounds.
    const int n = ::send(sock(fd_), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

LoopbackConnection::Read LoopbackConnection::receive(std::string& into, std::chrono::milliseconds wait) {
  if (fd_ < 0) return Read::Closed;
  WSAPOLLFD p{sock(fd_), POLLRDNORM, 0};
  // Zero milliseconds only checks, and a negative wait blocks without limit.
  const int ready = WSAPoll(&p, 1, static_cast<INT>(wait.count()));
  if (ready == 0) return Read::Timeout;
  if (ready < 0) return Read::Closed;
  char buf[16384];
  const int n = ::recv(sock(fd_), buf, sizeof buf, 0);
  // Zero means the peer closed its side.
  if (n <= 0) return Read::Closed;
  into.append(buf, static_cast<std::size_t>(n));
  return Read::Data;
}

}  // namespace quillon
