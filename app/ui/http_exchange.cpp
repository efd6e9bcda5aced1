// The shared steps of an exchange, and the whole of one in process (exchange_bytes).
#include "app/ui/http_exchange.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core.hpp>

#include "app/ui/control_server.h"

namespace veltano {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using Request = HttpRequest;
using Response = HttpResponse;

// Must be called before the head is read, since the limits apply during parsing. They carry over
// to the body parser made from this one.
void bound_parser(RequestHeadParser& parser) {
  parser.header_limit(REQUEST_HEAD_LIMIT);
  parser.body_limit(MAX_ACTION_BODY);
}

// The order matters: the codes tested by name belong to the same Beast category as the other parse
// errors, so they must be picked out before the category test. A head over its limit ends as
// malformed, while an error of another category, such as a socket's, ends as gone.
RequestReadEnd read_end_of(const beast::error_code& ec) {
  if (!ec) return RequestReadEnd::done;
  if (ec == http::error::bad_content_length || ec == http::error::body_limit)
    return RequestReadEnd::bad_length;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message)
    return RequestReadEnd::gone;
  // need_more serves only to name Beast's HTTP error category; the test matches any code in it.
  if (ec.category() == beast::error_code(http::error::need_more).category())
    return RequestReadEnd::malformed;
  return RequestReadEnd::gone;
}

std::string malformed_request_text(const beast::error_code& ec) {
  return "bad request: " + ec.message();
}

HeadDecision decide_on_head(const Handler& handler, const Request& req, int port,
                            const PeerRights& rights) {
  HeadDecision d;
  // The head check comes first, so a request it answers does not reach the ready state.
  d.answer = check_head(req, port);
  if (d.answer) return d;
  if (auto ready = answer_ready(handler, req, rights)) {
    d.answer = std::move(ready->head);
    d.ready_text = std::move(ready->body);
    return d;
  }
  // A change the peer may not make is refused without its body: nothing of it is read.
  const bool refused = !rights.read || (!rights.change && asks_to_change(req));
  // A refused change still goes on to the routes, only with an empty body. For example, a POST
  // that asks to change something from a peer with read but not change rights gives refused = true
  // and read_body = false.
  d.read_body = !refused && req.method() == http::verb::post;
  return d;
}

// Only the status line and fields are taken from the head; its own body is dropped.
ReadyStateResponse ready_state_response(Response head, const std::string& text) {
  return ReadyStateResponse(std::move(head.base()),
                            beast::span<const char>(text.data(), text.size()));
}

RoutedAnswer route_guarded(const Handler& handler, const Request& req, const std::string& body,
                           const PeerRights& rights) {
  RoutedAnswer out;
  out.failure = failure_of_call([&] { out.answer = route(handler, req, body, rights); });
  // Keeps the two results exclusive: either an answer and an empty failure, or a failure text and
  // no answer.
  if (!out.failure.empty()) out.answer.reset();
  return out;
}

namespace {

// The client's end of an in-process exchange for Beast's own reads and writes: the bytes it
// sent and then the end of its sending; and what the server writes back.
class BytesStream {
 public:
  // Keeps a view, not a copy: the bytes must outlive the stream.
  explicit BytesStream(std::string_view sent) : left_(sent) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    // The end is reported only once all bytes are handed out. Beast turns it into end_of_stream
    // before a message has begun and into partial_message in the middle of one.
    if (left_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    // Copies as much as the smaller side holds: with 10 bytes left and room for 4, n is 4 and 6
    // remain for the next read.
    const std::size_t n = asio::buffer_copy(buffers, asio::buffer(left_.data(), left_.size()));
    left_.remove_prefix(n);
    return n;
  }
  // Beast's stream requirements ask for a throwing form beside the error_code one, for reads and
  // writes alike.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    std::size_t n = 0;
    // One write may come as several buffers, such as head and body; they are appended in order and
    // all accepted, so there are no short writes.
    for (const auto& b : beast::buffers_range_ref(buffers)) {
      written.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    return write_some(buffers, ec);
  }

  std::string written;

 private:
  std::string_view left_;
};

// end_of_stream is let pass; another error is thrown and becomes the failure text in
// exchange_bytes.
template <class Message>
void write_to(BytesStream& stream, Message& answer) {
  beast::error_code ec;
  http::write(stream, answer, ec);
  if (ec && ec != http::error::end_of_stream) throw beast::system_error(ec);
}

// The steps of a connection in one go; what it answers, empty when it closes unanswered.
std::string exchange_in_process(const Handler& handler, int port, std::string_view received,
                                const PeerRights& rights) {
  // The stream and the buffer serve both reads, head and body.
  BytesStream stream(received);
  beast::flat_buffer buffer;
  RequestHeadParser head;
  bound_parser(head);
  beast::error_code ec;
  http::read_header(stream, buffer, head, ec);
  // How a read that did not end well ends the exchange: nothing for a client gone, the 400 page
  // for a bad length; a malformed request throws. None for a read that ended well.
  auto ended = [&](const beast::error_code& e) -> std::optional<std::string> {
    switch (read_end_of(e)) {
      case RequestReadEnd::gone:
        return std::string();
      case RequestReadEnd::malformed:
        throw std::runtime_error(malformed_request_text(e));
      case RequestReadEnd::bad_length: {
        Response bad = bad_request_page();
        write_to(stream, bad);
        return std::move(stream.written);
      }
      case RequestReadEnd::done:
        break;
    }
    return std::nullopt;
  };
  if (auto out = ended(ec)) return std::move(*out);
  HeadDecision d = decide_on_head(handler, head.get(), port, rights);
  // ready_text marks the kept state: its head is in d.answer and its body in the shared text. d
  // holds that text until the write is done, as the answer only points into it.
  if (d.answer && d.ready_text) {
    ReadyStateResponse ready = ready_state_response(std::move(*d.answer), *d.ready_text);
    write_to(stream, ready);
    return std::move(stream.written);
  }
  if (d.answer) {
    write_to(stream, *d.answer);
    return std::move(stream.written);
  }
  Request req;
  std::string body;
  if (!d.read_body) {
    req = head.release();
  } else {
    // The body parser takes over the parsed head. It must read through the same buffer, since
    // reading the head may already have pulled in bytes of the body.
    RequestBodyParser full(std::move(head));
    http::read(stream, buffer, full, ec);
    // A body cut short by the end of the received bytes is not taken for a client gone: with
    // Content-Length 10 and 4 bytes sent, the routes get those 4.
    if (ec != http::error::partial_message)
      if (auto out = ended(ec)) return std::move(*out);
    http::request<http::string_body> whole = full.release();
    req = Request(std::move(whole.base()));
    body = std::move(whole.body());
  }
  RoutedAnswer routed = route_guarded(handler, req, body, rights);
  // Thrown so that exchange_bytes reports a failure of the routes the same way as a malformed
  // request.
  if (!routed.answer) throw std::runtime_error(routed.failure);
  write_to(stream, *routed.answer);
  return std::move(stream.written);
}

}  // namespace

// Exceptions do not leave this call as long as they can be put in failure. When both answer and
// failure are empty, the exchange ended unanswered because the client was gone.
Exchange exchange_bytes(const Handler& handler, int port, std::string_view received,
                        const PeerRights& rights) {
  Exchange out;
  out.failure =
      failure_of_call([&] { out.answer = exchange_in_process(handler, port, received, rights); });
  if (!out.failure.empty()) out.answer.clear();
  return out;
}

}  // namespace veltano
