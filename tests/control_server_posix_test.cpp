// The Linux half of the control server: which threads it runs, read from /proc/self/task, and
// that idle connections cost it none.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/ui/control_server.h"
#include "support/http_client.h"

namespace veltano {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The names of this process's threads, one per thread.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

size_t count_named(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A handler whose state is {"ok":true} and whose actions answer {}.
Handler answering_ok() {
  Handler h;
  h.build_state = [] { return Json::object({{"ok", true}}); };
  h.handle_action = [](const Json&) { return Json::object(); };
  return h;
}

TEST(ControlServerThreads, TheIoThreadsAndTheWorkersThatCallTheHandler) {
  std::mutex m;
  std::vector<std::string> callers;
  Handler h;
  h.build_state = [&] {
    std::lock_guard<std::mutex> g(m);
    callers.push_back(current_thread_name());
    return Json::object({{"ok", true}});
  };
  h.handle_action = [&](const Json&) {
    std::lock_guard<std::mutex> g(m);
    callers.push_back(current_thread_name());
    return Json::object();
  };
  ControlServer server("127.0.0.1", 0, h);
  server.start();
  auto state = testing::http_exchange(server.port(),
                                      testing::http_request("GET", "/api/state", "127.0.0.1"));
  auto action = testing::http_exchange(
      server.port(), testing::http_request("POST", "/api/action", "127.0.0.1", {}, "{}"));
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body, "{\"ok\":true}");
  EXPECT_EQ(action.status, 200);
  auto names = thread_names();
  EXPECT_EQ(count_named(names, "ui-http"), io_thread_count());
  EXPECT_GE(io_thread_count(), 1u);
  EXPECT_LE(io_thread_count(), MAX_IO_THREADS);
  EXPECT_EQ(count_named(names, "ui-request"), REQUEST_WORKERS);
  EXPECT_EQ(callers, (std::vector<std::string>{"ui-request", "ui-request"}));
}

// Held connections that never send a byte: before, a thread each; now, a socket each, and past
// the cap the oldest go first. Thread counts are read while the server holds all it may.
TEST(ControlServerThreads, IdleConnectionsAddNoThreadAndPastTheCapTheOldestGo) {
  const size_t HELD = 300;
  static_assert(MAX_CONNECTIONS < 300);
  ControlServer server("127.0.0.1", 0, answering_ok());
  server.start();
  const auto target = testing::http_request("GET", "/api/state", "127.0.0.1");
  ASSERT_EQ(testing::http_exchange(server.port(), target).status, 200);
  const size_t threads = thread_names().size();

  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (size_t i = 0; i < HELD; ++i) {
    held.push_back(std::make_unique<tcp::socket>(ioc));
    held.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                       static_cast<unsigned short>(server.port())));
  }
  // The server closes the oldest, unanswered, as the newest arrive; once the last one to go has
  // gone, it has taken in every connection.
  const size_t closed = HELD - MAX_CONNECTIONS;
  for (size_t i = 0; i < closed; ++i) {
    char byte;
    boost::system::error_code ec;
    size_t n = held[i]->read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(n, 0u) << "connection " << i;
    EXPECT_EQ(ec, asio::error::eof) << "connection " << i;
  }
  EXPECT_EQ(thread_names().size(), threads);

  // An ordinary request is answered, on a connection of its own or on one of those held.
  EXPECT_EQ(testing::http_exchange(server.port(), target).status, 200);
  asio::write(*held.back(), asio::buffer(target));
  std::string answer;
  boost::system::error_code ec;
  char buf[4096];
  while (!ec) answer.append(buf, held.back()->read_some(asio::buffer(buf), ec));
  EXPECT_EQ(answer.substr(0, 13), "HTTP/1.0 200 ");
  EXPECT_EQ(thread_names().size(), threads);
}

// A connection of the test's own whose reads give up after 10 s: a listener that no longer
// accepts shows as an empty answer, not as a test that hangs.
int waiting_client() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval wait{10, 0};
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

bool connect_to(int fd, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// Sends `request` on a connected socket and reads until the server closes; closes the socket.
std::string exchange_on(int fd, const std::string& request) {
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Out of descriptors, every waiting accept fails at once; the listener must come back when
// descriptors are free again, with the connection that waited meanwhile answered.
TEST(ControlServerThreads, AcceptingResumesAfterTheDescriptorsRanOut) {
  ControlServer server("127.0.0.1", 0, answering_ok());
  server.start();
  const auto target = testing::http_request("GET", "/api/state", "127.0.0.1");
  ASSERT_EQ(testing::http_exchange(server.port(), target).status, 200);

  // Everything this test needs is opened before the limit falls: the client's socket and the
  // pipe that stands in for stderr, where the server reports the failed accept.
  const int client = waiting_client();
  ASSERT_GE(client, 0);
  int err_pipe[2];
  ASSERT_EQ(::pipe(err_pipe), 0);
  const int saved_stderr = ::dup(2);
  ::dup2(err_pipe[1], 2);
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  int highest = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(fd.path().filename().string()));
  rlimit low = before;
  low.rlim_cur = static_cast<rlim_t>(highest);  // the iterator's own descriptor is closed now
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Descriptors closed earlier left holes below the limit; filled, none is left to accept with.
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);

  const bool connected = connect_to(client, server.port());
  std::string reported;
  pollfd p{err_pipe[0], POLLIN, 0};
  while (connected && reported.find("accept failed") == std::string::npos &&
         ::poll(&p, 1, 10000) == 1) {
    char buf[256];
    ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    reported.append(buf, static_cast<size_t>(n));
  }
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  ::close(err_pipe[0]);
  ::close(err_pipe[1]);
  ASSERT_TRUE(connected);
  EXPECT_NE(reported.find("accept failed"), std::string::npos) << reported;

  EXPECT_EQ(exchange_on(client, target).rfind("HTTP/1.0 200", 0), 0u);
  // And the listener takes new connections as before, more than one waiting accept's worth.
  std::vector<int> more;
  for (int i = 0; i < 4; ++i) {
    more.push_back(waiting_client());
    ASSERT_TRUE(connect_to(more.back(), server.port()));
  }
  for (int fd : more) EXPECT_EQ(exchange_on(fd, target).rfind("HTTP/1.0 200", 0), 0u);
}

}  // namespace
}  // namespace veltano
