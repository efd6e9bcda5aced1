// The control server: the accept loop, the exchange on one connection, and the routes.
#include "app/ui/control_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/app.h"
#include "app/base/fileio.h"
#include "app/base/threads.h"
#include "app/base/unicode.h"

namespace veltano {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

constexpr std::size_t HEAD_LIMIT = 64 * 1024;
// A request body holds one small object; deeper nesting than this is refused as invalid, so no
// later walk over the value (a dump, a destructor) can run out of stack.
constexpr int JSON_DEPTH_LIMIT = 64;
// After the answer, what the client still sends is read and dropped for at most this long.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = 4 * 1024 * 1024;

using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

struct Connection {
  asio::io_context ioc{1};
  tcp::socket socket{ioc};
};

// Beast of this Boost speaks boost::string_view.
std::string_view sv(beast::string_view s) { return std::string_view(s.data(), s.size()); }

std::string server_name() { return std::string(APP_ID) + "/" + std::string(APP_VERSION); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void report(const std::string& what) {
  std::fprintf(stderr, "control server: %s\n", what.c_str());
  std::fflush(stderr);
}

// Runs the connection's own loop until its pending operation has completed or `deadline` has
// passed; at the deadline the socket is closed, which completes the operation with an error.
// True when the deadline cut it short.
bool run_until(Connection& c, SteadyTime deadline) {
  c.ioc.restart();
  c.ioc.run_until(deadline);
  if (c.ioc.stopped()) return false;
  boost::system::error_code ec;
  c.socket.close(ec);
  c.ioc.run();
  return true;
}

// Reads through the blank line that ends the head. Absent when the client sent nothing, went
// away or stalled: nothing to answer then.
std::optional<std::string> read_head(Connection& c, std::string& buf, SteadyTime deadline) {
  boost::system::error_code ec;
  std::size_t n = 0;
  asio::async_read_until(c.socket, asio::dynamic_buffer(buf, HEAD_LIMIT), "\r\n\r\n",
                         [&](const boost::system::error_code& e, std::size_t k) {
                           ec = e;
                           n = k;
                         });
  run_until(c, deadline);
  if (ec == asio::error::not_found)
    throw std::runtime_error("request head longer than " + std::to_string(HEAD_LIMIT) + " bytes");
  if (ec) return std::nullopt;
  std::string head = buf.substr(0, n);
  buf.erase(0, n);
  return head;
}

// Beast refuses a Content-Length with a sign, or one it cannot read, before the program's own
// whole-number rule has its say; so the field is renamed before parsing and its first value is
// kept for that rule.
std::string set_aside_content_length(const std::string& head, std::optional<std::string>& raw) {
  std::string out;
  out.reserve(head.size() + 32);
  size_t pos = 0;
  bool request_line = true;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    eol = eol == std::string::npos ? head.size() : eol + 2;
    std::string_view line(head.data() + pos, eol - pos);
    pos = eol;
    if (!request_line) {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos && iequals(line.substr(0, colon), "content-length")) {
        if (!raw) raw = std::string(trim_ows(line.substr(colon + 1)));
        out += "X-Veltano-Content-Length";
        out += line.substr(colon);
        continue;
      }
    }
    request_line = false;
    out += line;
  }
  return out;
}

Request parse_head(const std::string& head, std::optional<std::string>& raw_length) {
  std::string fed = set_aside_content_length(head, raw_length);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(fed.size() + 1));
  parser.eager(false);
  beast::error_code ec;
  parser.put(asio::buffer(fed), ec);
  if (ec && ec != http::error::need_more) throw std::runtime_error("bad request: " + ec.message());
  if (!parser.is_header_done()) throw std::runtime_error("bad request: incomplete head");
  return parser.release();
}

// The body: `want` bytes, from what followed the head and then from the socket. A client that
// closes early gives a shorter body; absent when it stalled past the deadline.
std::optional<std::string> read_body(Connection& c, std::string& buf, std::size_t want,
                                     SteadyTime deadline) {
  if (buf.size() < want) {
    boost::system::error_code ec;
    asio::async_read(c.socket, asio::dynamic_buffer(buf), asio::transfer_exactly(want - buf.size()),
                     [&](const boost::system::error_code& e, std::size_t) { ec = e; });
    if (run_until(c, deadline)) return std::nullopt;
    if (ec && ec != asio::error::eof) return std::nullopt;
  }
  return buf.substr(0, std::min(want, buf.size()));
}

void write_response(Connection& c, Response& res, SteadyTime deadline) {
  boost::system::error_code ec;
  http::async_write(c.socket, res,
                    [&](const boost::system::error_code& e, std::size_t) { ec = e; });
  run_until(c, deadline);
  // A client that went away before reading its answer is nobody's failure.
}

// Half-closes, then reads and drops what the client still sends until it closes: unread request
// bytes would otherwise turn the close into a reset that can destroy the answer in flight.
void linger_close(Connection& c) {
  boost::system::error_code ec;
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  auto deadline = std::chrono::steady_clock::now() + LINGER_TIME;
  std::array<char, 4096> sink;
  std::size_t dropped = 0;
  while (!ec && c.socket.is_open() && dropped < LINGER_BYTES) {
    std::size_t n = 0;
    c.socket.async_read_some(asio::buffer(sink),
                             [&](const boost::system::error_code& e, std::size_t k) {
                               ec = e;
                               n = k;
                             });
    if (run_until(c, deadline)) break;
    dropped += n;
  }
  c.socket.close(ec);
}

Response base_response(int status) {
  Response res;
  res.version(10);
  res.result(static_cast<unsigned>(status));
  res.insert(http::field::server, server_name());
  res.insert(http::field::date, http_date(std::chrono::system_clock::now()));
  return res;
}

// Foreign pages must not frame the control page or its answers.
void forbid_framing(Response& res) {
  res.insert(http::field::x_frame_options, "DENY");
  res.insert("Content-Security-Policy", "frame-ancestors 'none'");
}

Response error_page(int status) {
  Response res = base_response(status);
  std::string title = std::to_string(status) + " " +
                      std::string(http::obsolete_reason(static_cast<http::status>(status)));
  std::string body = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>" +
                     title + "</title></head>\n<body><h1>" + title + "</h1></body>\n</html>\n";
  res.insert(http::field::connection, "close");
  res.insert(http::field::content_type, "text/html; charset=utf-8");
  res.insert(http::field::content_length, std::to_string(body.size()));
  res.insert("X-Content-Type-Options", "nosniff");
  forbid_framing(res);
  res.body() = std::move(body);
  return res;
}

Response _json(int status, const Json& value) {
  Response res = base_response(status);
  std::string body = dump_json_compact(value);
  res.insert(http::field::content_type, "application/json; charset=utf-8");
  res.insert(http::field::cache_control, "no-store");
  res.insert(http::field::content_length, std::to_string(body.size()));
  res.insert("X-Content-Type-Options", "nosniff");
  forbid_framing(res);
  res.body() = std::move(body);
  return res;
}

Response content_response(const std::string& type, std::string body, bool page) {
  Response res = base_response(200);
  res.insert(http::field::content_type, type);
  res.insert(http::field::cache_control, "no-store, no-cache, must-revalidate");
  res.insert(http::field::pragma, "no-cache");
  res.insert(http::field::content_length, std::to_string(body.size()));
  res.insert("X-Content-Type-Options", "nosniff");
  if (page) forbid_framing(res);
  res.body() = std::move(body);
  return res;
}

// The path of a request target: no fragment, no query; an absolute form loses its authority.
std::string path_of(std::string_view target) {
  target = target.substr(0, target.find('#'));
  target = target.substr(0, target.find('?'));
  size_t scheme = target.find("://");
  if (scheme != std::string_view::npos && target.find('/') > scheme) {
    size_t slash = target.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string() : std::string(target.substr(slash));
  }
  return std::string(target);
}

bool _allowed(const Request& req) {
  auto it = req.find(http::field::host);
  if (it == req.end()) return false;
  std::string host(sv(it->value()));
  size_t colon = host.rfind(':');
  if (colon != std::string::npos && colon + 1 < host.size() &&
      std::all_of(host.begin() + static_cast<std::ptrdiff_t>(colon) + 1, host.end(),
                  [](char ch) { return ch >= '0' && ch <= '9'; }))
    host.resize(colon);
  return host == "127.0.0.1" || host == "localhost";
}

// The Host check stops DNS rebinding, not a foreign page that makes the browser post to us;
// browsers name the sender in Origin and Sec-Fetch-Site, so a foreign one is refused.
bool sender_allowed(const Request& req, int port) {
  if (auto it = req.find(http::field::origin); it != req.end()) {
    std::string_view origin = sv(it->value());
    std::string p = std::to_string(port);
    if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p) return false;
  }
  if (auto it = req.find("Sec-Fetch-Site"); it != req.end()) {
    std::string_view site = sv(it->value());
    if (site != "same-origin" && site != "none") return false;
  }
  return true;
}

bool parse_request_json(const std::string& text, Json& out) {
  try {
    out = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > JSON_DEPTH_LIMIT) throw std::length_error("request nested too deeply");
      return true;
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

long long mtime_seconds(const std::filesystem::path& p) {
  auto sys = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(p));
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::filesystem::path resolved_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(folder, ec);
  if (ec) real = std::filesystem::absolute(folder).lexically_normal();
  if (!real.has_filename() && real.has_parent_path()) real = real.parent_path();
  return real;
}

bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto it = folder.begin(); it != folder.end(); ++it, ++f) {
    if (it->empty()) continue;
    if (f == file.end() || *f != *it) return false;
  }
  return f != file.end();
}

}  // namespace

struct ControlServer::Impl {
  Handler handler;
  std::chrono::milliseconds timeout;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  int port = 0;
  std::thread thread;

  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  bool loop_ended = false;
  std::set<std::shared_ptr<Connection>> live;

  void accept_next();
  void launch(const std::shared_ptr<Connection>& conn);
  void serve(Connection& c);
  std::optional<Response> route(Connection& c, const Request& req,
                                const std::optional<std::string>& raw_length, std::string& buf,
                                SteadyTime deadline);
  Response get(const Request& req);
  Response page();
  Response _file(const std::filesystem::path& p);
};

void ControlServer::Impl::accept_next() {
  auto conn = std::make_shared<Connection>();
  acceptor.async_accept(conn->socket, [this, conn](const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      launch(conn);
      accept_next();
      return;
    }
    // Out of descriptors or memory: try again a little later instead of spinning.
    report("accept failed: " + ec.message());
    retry.expires_after(std::chrono::milliseconds(100));
    retry.async_wait([this](const boost::system::error_code& e) {
      if (!e && acceptor.is_open()) accept_next();
    });
  });
}

void ControlServer::Impl::launch(const std::shared_ptr<Connection>& conn) {
  {
    std::lock_guard<std::mutex> g(m);
    live.insert(conn);
  }
  try {
    start_connection_thread("ui-request",
                            [this, conn = std::shared_ptr<Connection>(conn)]() mutable {
                              try {
                                serve(*conn);
                              } catch (const std::exception& e) {
                                report(e.what());
                              } catch (...) {
                                report("unknown failure");
                              }
                              boost::system::error_code ec;
                              conn->socket.close(ec);
                              std::lock_guard<std::mutex> g(m);
                              live.erase(conn);
                              // The last reference goes before the stopping server can see the set
                              // empty, so nothing of the connection outlives the server.
                              conn.reset();
                              cv.notify_all();
                            });
  } catch (const std::exception& e) {
    report(std::string("cannot start a request thread: ") + e.what());
    boost::system::error_code ec;
    conn->socket.close(ec);
    std::lock_guard<std::mutex> g(m);
    live.erase(conn);
  }
}

void ControlServer::Impl::serve(Connection& c) {
  std::string buf;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto head = read_head(c, buf, deadline);
  if (!head) return;
  std::optional<std::string> raw_length;
  Request req = parse_head(*head, raw_length);
  auto res = route(c, req, raw_length, buf, deadline);
  if (!res) return;
  write_response(c, *res, std::chrono::steady_clock::now() + timeout);
  linger_close(c);
}

std::optional<Response> ControlServer::Impl::route(Connection& c, const Request& req,
                                                   const std::optional<std::string>& raw_length,
                                                   std::string& buf, SteadyTime deadline) {
  std::string_view method = sv(req.method_string());
  if (method != "GET" && method != "POST") return error_page(501);
  if (!_allowed(req)) return error_page(403);
  if (method == "GET") return get(req);

  if (!sender_allowed(req, port)) return error_page(403);
  if (path_of(sv(req.target())) != "/api/action") return error_page(404);
  long long length = 0;
  if (raw_length && !raw_length->empty()) {
    auto n = whole_number(Json(*raw_length));
    if (!n) throw std::runtime_error("Content-Length is not a whole number: " + *raw_length);
    length = *n;
  }
  std::size_t want =
      length <= 0 ? 0 : static_cast<std::size_t>(std::min<long long>(length, MAX_ACTION_BODY));
  auto body = read_body(c, buf, want, deadline);
  if (!body) return std::nullopt;
  if (!is_valid_utf8(*body)) throw std::runtime_error("request body is not valid UTF-8");
  Json request;
  if (!parse_request_json(body->empty() ? std::string("{}") : *body, request) ||
      !request.is_object()) {
    return _json(400, Json::object({{"ok", false}, {"error", "בקשה לא תקינה"}}));
  }
  Json reply;
  std::string failure;
  try {
    reply = handler.handle_action(request);
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "unknown failure";
  } catch (...) {
    failure = "unknown failure";
  }
  if (!failure.empty()) {
    return _json(
        500, Json::object({{"ok", false}, {"error", failure}, {"state", handler.build_state()}}));
  }
  return _json(200, reply);
}

Response ControlServer::Impl::get(const Request& req) {
  std::string path = percent_decode(path_of(sv(req.target())));
  if (path == "/api/state") return _json(200, handler.build_state());
  if (path == "/" || path == "/index.html") return page();
  const std::string assets = "/assets/";
  if (path.compare(0, assets.size(), assets) == 0)
    return _file(handler.assets_dir / utf8_to_path(path.substr(assets.size())));
  std::string_view bare = path;
  while (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
  if (bare == "app.js" || bare == "app.css") return _file(handler.web_dir / std::string(bare));
  return error_page(404);
}

Response ControlServer::Impl::page() {
  std::string text = read_file(handler.web_dir / "index.html");
  if (!is_valid_utf8(text)) throw std::runtime_error("index.html is not valid UTF-8");
  long long css = mtime_seconds(handler.web_dir / "app.css");
  long long js = mtime_seconds(handler.web_dir / "app.js");
  replace_all(text, "href=\"/app.css\"", "href=\"/app.css?v=" + std::to_string(css) + "\"");
  replace_all(text, "src=\"/app.js\"", "src=\"/app.js?v=" + std::to_string(js) + "\"");
  return content_response("text/html; charset=utf-8", std::move(text), true);
}

Response ControlServer::Impl::_file(const std::filesystem::path& p) {
  // A NUL would cut the name short at the system call; no served file has one.
  if (p.native().find(std::filesystem::path::value_type(0)) !=
      std::filesystem::path::string_type::npos)
    return error_page(404);
  std::error_code ec;
  auto real = std::filesystem::canonical(p, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return error_page(404);
  if (!lies_inside(real, resolved_folder(handler.web_dir)) &&
      !lies_inside(real, resolved_folder(handler.assets_dir)))
    return error_page(404);
  std::string bytes = read_file(real);
  return content_response(mime_type_of(real), std::move(bytes), false);
}

ControlServer::ControlServer(const std::string& host, int port, Handler handler,
                             std::chrono::milliseconds request_timeout)
    : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->timeout = request_timeout;
  tcp::endpoint endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol());
  enable_address_reuse(impl_->acceptor);
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  impl_->port = impl_->acceptor.local_endpoint().port();
}

ControlServer::~ControlServer() {
  stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::unique_lock<std::mutex> lk(impl_->m);
  for (const auto& conn : impl_->live) {
    // A plain pointer: a copy of the shared pointer inside the connection's own queue would keep
    // the connection alive for ever when its thread ends before running this. The handler only
    // runs while the connection exists, and is dropped unrun with it.
    asio::post(conn->ioc, [c = conn.get()] {
      boost::system::error_code ec;
      c->socket.close(ec);
    });
  }
  impl_->cv.wait(lk, [&] { return impl_->live.empty(); });
}

void ControlServer::start() {
  std::lock_guard<std::mutex> g(impl_->m);
  if (impl_->started) return;
  impl_->started = true;
  Impl* impl = impl_.get();
  impl->accept_next();
  impl_->thread = start_named_thread("ui-http", [impl] {
    impl->ioc.run();
    std::lock_guard<std::mutex> lk(impl->m);
    impl->loop_ended = true;
    impl->cv.notify_all();
  });
}

void ControlServer::stop() {
  std::unique_lock<std::mutex> lk(impl_->m);
  if (!impl_->started) {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    return;
  }
  Impl* impl = impl_.get();
  asio::post(impl->ioc, [impl] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->retry.cancel();
  });
  impl_->cv.wait(lk, [&] { return impl_->loop_ended; });
}

int ControlServer::port() const { return impl_->port; }

int pick_free_port(const std::string& host, int first) {
  asio::io_context ioc;
  auto address = asio::ip::make_address(host);
  for (int p = first; p <= first + 11 && p <= 65535; ++p) {
    if (p < 0) continue;
    tcp::acceptor probe(ioc);
    boost::system::error_code ec;
    probe.open(tcp::v4(), ec);
    if (ec) continue;
    try {
      enable_address_reuse(probe);
    } catch (const std::exception&) {
      continue;
    }
    probe.bind(tcp::endpoint(address, static_cast<unsigned short>(p)), ec);
    boost::system::error_code ignored;
    probe.close(ignored);
    if (!ec) return p;
  }
  throw std::runtime_error("לא נמצא פורט פנוי לממשק");
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it stays as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]);
      int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  if (is_valid_utf8(bytes)) return bytes;
  return narrow(widen(bytes));
}

std::string mime_type_of(const std::filesystem::path& file) {
  static const std::array<std::pair<std::string_view, std::string_view>, 24> TYPES = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".flac", "audio/flac"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
  }};
  std::string ext = path_to_utf8(file.extension());
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const auto& [e, type] : TYPES)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

std::string http_date(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed",
                                                          "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                WEEKDAYS[weekday{day}.c_encoding()], static_cast<unsigned>(ymd.day()),
                MONTHS[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return out;
}

}  // namespace veltano
