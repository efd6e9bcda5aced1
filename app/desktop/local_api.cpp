// One bounded request over loopback, with Beast's own parser and an I/O context that runs for
// no longer than the caller's limit.
#include "app/desktop/local_api.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace veltano {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Sends one HTTP request over a fresh loopback connection and blocks the calling thread until the
// reply is whole or the time is up. Connect, write, head read and body read are chained: each
// handler starts the next step only on success, and an error leaves the context without work, so
// the run ends early. The handlers share the socket, buffer, parser and two result variables by
// reference, all locals that outlive the run.
std::optional<LocalReply> local_request(int port, bool post, std::string_view target,
                                        std::string_view body, std::chrono::milliseconds timeout,
                                        std::size_t max_body) {
  // Checked before the cast to unsigned short, which would wrap 65537 to port 1.
  if (port <= 0 || port > 65535) return std::nullopt;
  try {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    const tcp::endpoint to(asio::ip::make_address_v4("127.0.0.1"),
                           static_cast<unsigned short>(port));
    http::request<http::string_body> req(post ? http::verb::post : http::verb::get,
                                         std::string(target), 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::connection, "close");
    if (post) {
      req.set(http::field::content_type, "application/json");
      req.body() = std::string(body);
    }
    // Derives a POST's Content-Length from the body, so it must come after the body is set.
    req.prepare_payload();
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(max_body);
    parser.header_limit(16 * 1024);
    bool done = false;
    boost::system::error_code failure;
    socket.async_connect(to, [&](boost::system::error_code connected) {
      if (connected) {
        failure = connected;
        return;
      }
      http::async_write(socket, req, [&](boost::system::error_code sent, std::size_t) {
        if (sent) {
          failure = sent;
          return;
        }
        // The head first: a length over the limit is refused before any of the body is read
        // (Beast's own limit holds only for a body without one).
        http::async_read_header(
            socket, buffer, parser, [&](boost::system::error_code head, std::size_t) {
              if (!head && parser.content_length() && *parser.content_length() > max_body)
                head = http::error::body_limit;
              if (head) {
                failure = head;
                return;
              }
              // Continues with the same buffer and parser, since the head's read may already have
              // taken in bytes of the body.
              http::async_read(socket, buffer, parser,
                               [&](boost::system::error_code read, std::size_t) {
                                 failure = read;
                                 done = !read && parser.get().body().size() <= max_body;
                               });
            });
      });
    });
    // When the time runs out first, done is still false and the pending handlers are destroyed
    // uncalled along with ioc.
    ioc.run_for(timeout);
    if (!done || failure) return std::nullopt;
    LocalReply reply;
    // Any status counts as a reply: a 404 or 500 reaches the caller with its body, not as none.
    reply.status = parser.get().result_int();
    reply.body = std::move(parser.get().body());
    return reply;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace veltano
