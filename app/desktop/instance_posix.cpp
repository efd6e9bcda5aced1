// POSIX socket calls of the single-instance guard.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/desktop/instance.h"
#include "app/desktop/instance_socket.h"

namespace veltano::instance_socket {

const std::uintptr_t INVALID = static_cast<std::uintptr_t>(-1);

namespace {

int fd_of(std::uintptr_t s) { return static_cast<int>(s); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, std::string(HOST).c_str(), &a.sin_addr);
  return a;
}

int poll_ms(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  return ms < 0 ? 0 : ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

}  // namespace

std::uintptr_t open_socket() {
  // Close-on-exec: the browser the program starts must not inherit the guard's port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  return static_cast<std::uintptr_t>(fd);
}

bool bind_and_listen(std::uintptr_t s, std::uint16_t port) {
  sockaddr_in a = loopback(port);
  if (::bind(fd_of(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  return ::listen(fd_of(s), 2) == 0;
}

Wait wait_readable(std::uintptr_t s, std::chrono::milliseconds limit) {
  pollfd p{fd_of(s), POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, poll_ms(limit));
  } while (n < 0 && errno == EINTR);
  if (n == 0) return Wait::timed_out;
  if (n < 0 || (p.revents & POLLNVAL)) return Wait::failed;
  return Wait::ready;  // readable, or hung up: the next call tells which
}

std::optional<std::uintptr_t> accept_one(std::uintptr_t s, bool& fatal) {
  fatal = false;
  int c = ::accept4(fd_of(s), nullptr, nullptr, SOCK_CLOEXEC);
  if (c >= 0) return static_cast<std::uintptr_t>(c);
  switch (errno) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
      return std::nullopt;
    default:
      // A socket that was shut down, or one the system no longer lets accept: waiting on it
      // again would only spin.
      fatal = true;
      return std::nullopt;
  }
}

std::string receive_once(std::uintptr_t s, std::size_t max) {
  std::string buf(max, '\0');
  ssize_t n;
  do {
    n = ::recv(fd_of(s), buf.data(), buf.size(), 0);
  } while (n < 0 && errno == EINTR);
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buf;
}

void close_socket(std::uintptr_t s) { ::close(fd_of(s)); }

void close_connection(std::uintptr_t s) {
  linger abort_on_close{1, 0};
  ::setsockopt(fd_of(s), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::close(fd_of(s));
}

void shutdown_socket(std::uintptr_t s) { ::shutdown(fd_of(s), SHUT_RDWR); }

bool connect_and_send(std::uint16_t port, const std::string& bytes,
                      std::chrono::milliseconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, poll_ms(limit));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  // Four bytes into an empty send buffer never block, so one send is the whole message.
  ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(bytes.size());
}

}  // namespace veltano::instance_socket
