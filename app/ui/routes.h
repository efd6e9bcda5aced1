// The routes of the control server: what each path answers, apart from the connections that
// carry requests to them (control_server.h). Pure functions of a parsed request and the handler:
// no socket, no thread of their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/http.hpp>

#include "app/base/json.h"
#include "app/base/messages.h"
#include "app/ui/peer_policy.h"

namespace veltano {

// What the server asks of the controller, and the two folders it serves files from. Fixed when
// the server starts; called on the "ui-request" workers, several at once.
struct Handler {
  std::function<Json()> build_state;
  // GET /api/state answers this text when set (it must be dump_json_compact(build_state())),
  // else build_state's.
  std::function<std::string()> state_text;
  // The same text when one is made already and current, else none; must never build it nor
  // wait for long, as the server's I/O thread calls it. Empty: every state goes to a worker.
  std::function<std::shared_ptr<const std::string>()> ready_state_text;
  std::function<Json(const Json&)> handle_action;  // may throw: answered 500
  // The language of the server's own refusals; Hebrew when empty.
  std::function<Language()> language;
  std::filesystem::path web_dir;
  std::filesystem::path assets_dir;
  // GET /api/export: the settings file's bytes and the name to save them under; none answers
  // 404. POST /api/import: the body read as JSON (any value) to an action reply.
  std::function<std::pair<std::string, std::string>()> export_settings;
  std::function<Json(const Json&)> import_settings;
};

using HttpRequest = boost::beast::http::request<boost::beast::http::empty_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// What the head alone decides, before any body is read (on the server's I/O thread): the
// refusal of a method other than GET and POST (501), of a Host that is not the loopback name
// or a sender that is not our own page (403), or of a POST to a path that takes none (404);
// none when the request goes on to route. Touches neither the disk nor the handler.
std::optional<HttpResponse> check_head(const HttpRequest& req, int port);

// The answer to a request whose Content-Length the parser cannot read, or one past
// MAX_ACTION_BODY: 400 with the server's standard error page, before any byte of the body.
HttpResponse bad_request_page();

// Whether the request changes the bells or gives out the settings file: every POST (an action,
// the restore) and GET /api/export. A peer without the right to change gets 403 for it.
bool asks_to_change(const HttpRequest& req);

// The answer to a GET /api/state that passed check_head when the handler has its text ready:
// its head (with the text's Content-Length, no body) and the text itself, which goes out after
// the head without a copy (a peer that may not change gets a copy that says so). None otherwise.
// Neither touches the disk nor builds anything, so the I/O thread may call it.
struct ReadyAnswer {
  HttpResponse head;
  std::shared_ptr<const std::string> body;
};
std::optional<ReadyAnswer> answer_ready(const Handler& handler, const HttpRequest& req,
                                        const PeerRights& rights);

// The answer to a request that passed check_head, with its body, for a peer with `rights`: the
// routes of GET, or the action or restore. A peer that may not read gets 403 for everything;
// one that may not change gets 403 with {"ok": false, "error": <who may change the bells>} for
// what asks_to_change, before the handler hears of it, and its state document ends with
// "canChange": false. Reads files and calls the handler; throws where no rule answers (the
// server then closes the connection unanswered).
HttpResponse route(const Handler& handler, const HttpRequest& req, const std::string& body,
                   const PeerRights& rights);

// The state document's text as a peer that may not change sees it: "canChange": false
// appended as its last member. `text` is one JSON object.
std::string state_text_for_reader(std::string_view text);

// Pieces of the routing, exposed for tests.
std::string percent_decode(std::string_view text);  // %XX to bytes, then bad UTF-8 as U+FFFD
std::string mime_type_of(const std::filesystem::path& file);
std::string http_date(std::chrono::system_clock::time_point t);  // IMF-fixdate

}  // namespace veltano
