// The tray's loopback client against a listener of the test's own: an answer read whole, and
// none for a listener that is silent, answers too much or is not there.
#include "app/desktop/local_api.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <thread>

namespace veltano {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accepts one connection, reads its head and answers `reply` (none: stays silent until closed).
struct OneShot {
  asio::io_context ioc;
  // Port 0 lets the system pick a free port. The acceptor is already listening when its
  // constructor returns, so a client may connect before the thread reaches accept().
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  // Written by the thread, so a test may read it only after joining.
  std::string head;
  std::thread thread;

  explicit OneShot(std::optional<std::string> reply) {
    thread = std::thread([this, reply] {
      tcp::socket s = acceptor.accept();
      asio::streambuf in;
      boost::system::error_code ec;
      asio::read_until(s, in, "\r\n\r\n", ec);
      // read_until may take in bytes past the blank line, so this can also hold some or all of the
      // body.
      head.assign(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
      if (reply) {
        asio::write(s, asio::buffer(*reply), ec);
      } else {
        char byte;
        s.read_some(asio::buffer(&byte, 1), ec);  // until the client gives up
      }
    });
  }
  int port() const { return acceptor.local_endpoint().port(); }
  // Waits for the thread, which ends only after a client has connected, so each instance needs one
  // request or this blocks.
  ~OneShot() { thread.join(); }
};

TEST(LocalApi, ReadsTheAnswerAndSendsTheLoopbackHost) {
  OneShot server(std::string("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}"));
  const auto reply = local_request(server.port(), true, "/api/action", "{\"op\":\"ring\"}",
                                   std::chrono::seconds(5));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->body, "{\"ok\":true}");
  server.thread.join();
  // The destructor joins again, and joining a thread that is already joined throws, so an empty
  // one takes its place.
  server.thread = std::thread([] {});
  EXPECT_NE(server.head.find("POST /api/action HTTP/1.1"), std::string::npos) << server.head;
  EXPECT_NE(server.head.find("Host: 127.0.0.1:" + std::to_string(server.port())), std::string::npos)
      << server.head;
}

TEST(LocalApi, NoAnswerFromASilentATooLongOrAnAbsentListener) {
  {
    OneShot silent(std::nullopt);
    EXPECT_EQ(local_request(silent.port(), false, "/api/state", "", std::chrono::milliseconds(50)),
              std::nullopt);
  }
  {
    OneShot flood(std::string("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n") +
                  std::string(5000, 'x'));
    // The last argument caps the answer: a body of 5000 bytes does not fit in 4096.
    EXPECT_EQ(local_request(flood.port(), false, "/api/state", "", std::chrono::seconds(5), 4096),
              std::nullopt);
  }
  int free_port = 0;
  {
    OneShot gone(std::string("HTTP/1.1 204 No Content\r\n\r\n"));
    free_port = gone.port();
    EXPECT_TRUE(local_request(free_port, false, "/", "", std::chrono::seconds(5)));
    // The request has been answered, so accept() has returned and closing here does not race with
    // it. From now on the port refuses connections.
    gone.acceptor.close();
  }
  EXPECT_EQ(local_request(free_port, false, "/", "", std::chrono::seconds(5)), std::nullopt);
  EXPECT_EQ(local_request(0, false, "/", "", std::chrono::seconds(5)), std::nullopt);
}

}  // namespace
}  // namespace veltano
