// The Linux half of the control server: which threads it runs, read from /proc/self/task, and
// that idle connections cost it none.
#include <pthread.h>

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
  Handler h;
  h.build_state = [] { return Json::object({{"ok", true}}); };
  h.handle_action = [](const Json&) { return Json::object(); };
  ControlServer server("127.0.0.1", 0, h);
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

}  // namespace
}  // namespace veltano
