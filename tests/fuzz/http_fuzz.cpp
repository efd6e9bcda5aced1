// Fuzzes the control server's request handling with raw bytes, in-process: each input goes
// through exchange_bytes, the parsing, routes and handler calls that the server's connections
// use, with the real controller behind them. Every input is answered with a well-formed
// HTTP/1.0 response or closed unanswered. One input in LOOPBACK_EVERY also goes to the running
// server over a real loopback connection and must be answered there the same way (answered or
// not, and with the same status line): that covers what only a connection does (the body read
// after the head, the answer's write, the drain), at a small share of the speed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/base/fileio.h"
#include "app/bells/player.h"
#include "app/holidays/store.h"
#include "app/settings/settings.h"
#include "app/ui/control_server.h"
#include "app/ui/main_window.h"
#include "fuzz_support.h"
#include "support/world.h"

using namespace veltano;
using namespace veltano::fuzz;

namespace {

struct HttpWorld : testing::World {
  HttpWorld() : World(scratch_dir() / "http") {
    std::signal(SIGPIPE, SIG_IGN);
    const auto res = dir / "resources";
    write_file(res / "web" / "index.html",
               "<!DOCTYPE html><link rel=\"stylesheet\" href=\"/app.css\">"
               "<script type=\"module\" src=\"/main.js\"></script>");
    write_file(res / "web" / "main.js", "// script\n");
    write_file(res / "web" / "app.css", "body{}\n");
    write_file(res / "assets" / "logo.png", "\x89PNG\r\n\x1a\n");
  }
};

HttpWorld& world() {
  static HttpWorld* w = new HttpWorld;  // lives to the end of the process, like the program's own
  return *w;
}

// Sends the bytes, half-closes, and reads the whole answer (empty when there was none).
std::string round_trip(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  FUZZ_CHECK(fd >= 0, "socket");
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's timer signal interrupts blocking calls; an interrupted connect goes on by itself.
  int err = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  if (err == EINTR) {
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, 10000) < 0 && errno == EINTR) {
    }
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  }
  if (err != 0) {
    std::fprintf(stderr, "connect: %s\n", std::strerror(err));
    FUZZ_CHECK(false, "connect");
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may close early, say after a head it refused
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) FUZZ_CHECK(false, "the server neither answered nor closed");
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

bool well_formed(const std::string& answer) {
  if (answer.empty()) return true;  // closed unanswered: allowed for requests no rule answers
  if (answer.rfind("HTTP/1.0 ", 0) != 0 || answer.size() < 12) return false;
  for (int i = 9; i < 12; ++i)
    if (answer[i] < '0' || answer[i] > '9') return false;
  const size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  // Every answer says how long its body is, and says it right.
  const std::string head = answer.substr(0, end + 2);
  const size_t at = head.find("\r\nContent-Length: ");
  if (at == std::string::npos) return false;
  const size_t length = std::stoul(head.substr(at + 18));
  return answer.size() - end - 4 == length;
}

constexpr unsigned LOOPBACK_EVERY = 64;

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned runs = 0;
  HttpWorld& w = world();
  static const Handler handler = w.window->make_handler();
  const int port = w.window->port();
  const std::string input = as_text(data, size);
  const Exchange in_process = exchange_bytes(handler, port, input);
  FUZZ_CHECK(well_formed(in_process.answer), "an answer that is not an HTTP/1.0 response");
  FUZZ_CHECK(in_process.answer.empty() || in_process.failure.empty(),
             "an answer together with a failure");
  ++runs;
  if (runs % 16 == 0) {
    const Exchange probe = exchange_bytes(
        handler, port,
        "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    if (probe.answer.rfind("HTTP/1.0 200 ", 0) != 0)
      std::fprintf(stderr, "probe answer: %.200s; failure: %s\n", probe.answer.c_str(),
                   probe.failure.c_str());
    FUZZ_CHECK(probe.answer.rfind("HTTP/1.0 200 ", 0) == 0, "the state is no longer answered");
  }
  if (runs % LOOPBACK_EVERY == 0) {
    const std::string answer = round_trip(port, input);
    FUZZ_CHECK(well_formed(answer), "an answer over the socket that is not an HTTP/1.0 response");
    if (status_line(answer) != status_line(in_process.answer))
      std::fprintf(stderr, "socket: %.120s\nin-process: %.120s\n", answer.c_str(),
                   in_process.answer.c_str());
    FUZZ_CHECK(status_line(answer) == status_line(in_process.answer),
               "the socket and the in-process exchange answer differently");
  }
  return 0;
}
