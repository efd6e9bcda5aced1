// Winsock calls of the single-instance guard. The listening socket takes the port for exclusive
// use, so no other program can bind it with SO_REUSEADDR and steal the "SHOW" signal.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <system_error>

#include "app/desktop/instance.h"
#include "app/desktop/instance_socket.h"

namespace veltano::instance_socket {

const std::uintptr_t INVALID = static_cast<std::uintptr_t>(INVALID_SOCKET);

namespace {

SOCKET sock_of(std::uintptr_t s) { return static_cast<SOCKET>(s); }

void start_winsock() {
  // WSAStartup counts its callers; one start for the life of the process is enough.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::system_error(started, std::system_category(), "WSAStartup");
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, std::string(HOST).c_str(), &a.sin_addr);
  return a;
}

timeval to_timeval(std::chrono::milliseconds limit) {
  auto ms = limit.count() < 0 ? 0 : limit.count();
  timeval tv;
  tv.tv_sec = static_cast<long>(ms / 1000);
  tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
  return tv;
}

SOCKET new_socket() {
  // Not inheritable: the browser the program starts must not keep the guard's port alive.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return s;
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  return s;
}

}  // namespace

std::uintptr_t open_socket() {
  start_winsock();
  SOCKET s = new_socket();
  if (s == INVALID_SOCKET)
    throw std::system_error(WSAGetLastError(), std::system_category(), "socket");
  return static_cast<std::uintptr_t>(s);
}

bool bind_and_listen(std::uintptr_t s, std::uint16_t port) {
  BOOL exclusive = TRUE;
  if (setsockopt(sock_of(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0)
    return false;
  sockaddr_in a = loopback(port);
  if (bind(sock_of(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  return listen(sock_of(s), 2) == 0;
}

Wait wait_readable(std::uintptr_t s, std::chrono::milliseconds limit) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(sock_of(s), &readable);
  timeval tv = to_timeval(limit);
  int n = select(0, &readable, nullptr, nullptr, &tv);
  if (n == 0) return Wait::timed_out;
  if (n == SOCKET_ERROR) return Wait::failed;
  return Wait::ready;
}

std::optional<std::uintptr_t> accept_one(std::uintptr_t s, bool& fatal) {
  fatal = false;
  SOCKET c = accept(sock_of(s), nullptr, nullptr);
  if (c != INVALID_SOCKET) {
    // An accepted socket inherits the listener's non-blocking mode; the single read below is
    // only made once select has found data, so blocking mode is not needed.
    return static_cast<std::uintptr_t>(c);
  }
  switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return std::nullopt;
    default:
      fatal = true;  // waiting again on a socket that cannot accept would only spin
      return std::nullopt;
  }
}

std::string receive_once(std::uintptr_t s, std::size_t max) {
  std::string buf(max, '\0');
  int n = recv(sock_of(s), buf.data(), static_cast<int>(buf.size()), 0);
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buf;
}

void close_socket(std::uintptr_t s) { closesocket(sock_of(s)); }

void close_connection(std::uintptr_t s) {
  linger abort_on_close{1, 0};
  setsockopt(sock_of(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
             sizeof abort_on_close);
  closesocket(sock_of(s));
}

void shutdown_socket(std::uintptr_t s) { shutdown(sock_of(s), SD_BOTH); }

bool connect_and_send(std::uint16_t port, const std::string& bytes,
                      std::chrono::milliseconds limit) {
  try {
    start_winsock();
  } catch (const std::system_error&) {
    return false;
  }
  SOCKET s = new_socket();
  if (s == INVALID_SOCKET) return false;
  struct Closer {
    SOCKET s;
    ~Closer() { closesocket(s); }
  } closer{s};
  sockaddr_in a = loopback(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // A refused or failed connect shows in the exception set, not as writable.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv = to_timeval(limit);
    int n = select(0, nullptr, &writable, &failed, &tv);
    if (n <= 0 || FD_ISSET(s, &failed) || !FD_ISSET(s, &writable)) return false;
  }
  int sent = send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
  return sent == static_cast<int>(bytes.size());
}

}  // namespace veltano::instance_socket
