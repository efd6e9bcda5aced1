// The steps of one HTTP exchange of the control server that its connections and the
// in-process exchange_bytes share: Beast's parser under the server's bounds, what a parse
// error means, what the head alone decides, and the routes' answer with its failures caught.
// Pure functions: no socket, no thread of their own.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/http.hpp>

#include "app/ui/peer_policy.h"
#include "app/ui/routes.h"

namespace veltano {

// The head of a request, its blank line included, must come within this many bytes.
inline constexpr std::uint32_t REQUEST_HEAD_LIMIT = 64 * 1024;

// The head is read first, alone: what it says decides whether the body is read at all; the
// body parser is then made from it.
using RequestHeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
using RequestBodyParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
// The state text kept ready goes out behind its head without a copy: the answer only points
// into the shared text, which the caller holds until the write is done.
using ReadyStateResponse = boost::beast::http::response<boost::beast::http::span_body<const char>>;

// Sets the server's bounds on a parser for a new request: the head within REQUEST_HEAD_LIMIT,
// a body of at most MAX_ACTION_BODY bytes (a longer Content-Length is refused as soon as the
// head is read, before any byte of the body).
void bound_parser(RequestHeadParser& parser);

// How a read of the head or the body ended, by its error.
enum class RequestReadEnd {
  done,
  gone,        // the client closed, stalled or was closed (or a socket error): nothing to answer
  bad_length,  // a Content-Length the parser cannot read, or one past the bound: 400
  malformed,   // anything else the parser refuses: reported, closed unanswered
};
RequestReadEnd read_end_of(const boost::beast::error_code& ec);
// The text a malformed request is reported with.
std::string malformed_request_text(const boost::beast::error_code& ec);

// What the head alone decides (on the server's I/O thread): an answer that needs neither the
// disk nor the handler, with the shared text as its body when it is the state kept ready; or
// whether the body is read before the request goes to the routes (not for a GET, nor for a
// change the peer may not make: that is refused without reading its body).
struct HeadDecision {
  std::optional<HttpResponse> answer;
  std::shared_ptr<const std::string> ready_text;
  bool read_body = false;
};
HeadDecision decide_on_head(const Handler& handler, const HttpRequest& req, int port,
                            const PeerRights& rights);

// The answer `head` with the ready text as its body; `text` must outlive the answer.
ReadyStateResponse ready_state_response(HttpResponse head, const std::string& text);

// Runs `fn`; what a failure where no rule answers says (for stderr), empty when it returned.
template <class Fn>
std::string failure_of_call(Fn&& fn) {
  try {
    fn();
    return {};
  } catch (const std::exception& e) {
    return *e.what() ? e.what() : "unknown failure";
  } catch (...) {
    return "unknown failure";
  }
}

// The routes' answer to a request whose head and body are read, or the failure that leaves it
// unanswered (then no answer).
struct RoutedAnswer {
  std::optional<HttpResponse> answer;
  std::string failure;
};
RoutedAnswer route_guarded(const Handler& handler, const HttpRequest& req, const std::string& body,
                           const PeerRights& rights);

}  // namespace veltano
