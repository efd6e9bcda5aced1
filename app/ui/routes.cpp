// The routes of the control server: what each path answers (the state, an action, the backup
// and the restore, the page and its files), and what a request's head alone is refused for.
#include "app/ui/routes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "app/base/fileio.h"
#include "app/base/messages.h"
#include "app/base/unicode.h"

namespace veltano {

namespace http = boost::beast::http;

namespace {

// The page's files and the program's pictures and bell take a few hundred kilobytes at most.
constexpr std::uintmax_t SERVED_FILE_MAX_BYTES = 32u << 20;

using Request = HttpRequest;
using Response = HttpResponse;

// Beast of this Boost speaks boost::string_view.
std::string_view sv(boost::beast::string_view s) { return std::string_view(s.data(), s.size()); }

std::string server_name() { return std::string(APP_ID) + "/" + std::string(APP_VERSION); }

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

// The head of a JSON answer of `length` bytes, without the body.
Response json_head(int status, std::size_t length) {
  Response res = base_response(status);
  res.insert(http::field::content_type, "application/json; charset=utf-8");
  res.insert(http::field::cache_control, "no-store");
  res.insert(http::field::content_length, std::to_string(length));
  res.insert("X-Content-Type-Options", "nosniff");
  forbid_framing(res);
  return res;
}

// A JSON answer whose text is made already.
Response json_text_response(int status, std::string body) {
  Response res = json_head(status, body.size());
  res.body() = std::move(body);
  return res;
}

Response json_response(int status, const Json& value) {
  return json_text_response(status, dump_json_compact(value));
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

bool host_allowed(const Request& req) {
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

// A request body holds one small object; the reader's depth limit refuses deep nesting as invalid.
bool parse_request_json(const std::string& text, Json& out) {
  out = parse_json(text);
  return !out.is_discarded();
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

Response page(const Handler& handler);
// A file of web/ or assets/; with `web_only`, of web/ alone.
Response file_response(const Handler& handler, const std::filesystem::path& p,
                       bool web_only = false);

// A restore: whatever the body is, the handler decides (and refuses what is no settings
// document); a body that is not UTF-8 or not JSON reaches it as null.
Response import(const Handler& handler, const std::string& body) {
  if (!handler.import_settings) return error_page(404);
  Json document;
  if (!is_valid_utf8(body) || !parse_request_json(body, document)) document = nullptr;
  try {
    return json_response(200, handler.import_settings(document));
  } catch (const std::exception& e) {
    std::string failure = *e.what() ? e.what() : "unknown failure";
    return json_response(
        500, Json::object({{"ok", false}, {"error", failure}, {"state", handler.build_state()}}));
  }
}

// A change asked by a peer that may not make it: the text of who may, in the page's language.
Response refusal(const Handler& handler, const PeerRights& rights) {
  const Language lang = handler.language ? handler.language() : Language::he;
  return json_response(403,
                       Json::object({{"ok", false}, {"error", say(lang, rights.refusal_key)}}));
}

// The path as the GET routes read it.
std::string get_path(const Request& req) { return percent_decode(path_of(sv(req.target()))); }

Response get(const Handler& handler, const Request& req, const PeerRights& rights) {
  std::string path = get_path(req);
  if (path == "/api/state") {
    // Polled every second: written straight as text when the handler can.
    if (handler.state_text) {
      std::string text = handler.state_text();
      return json_text_response(200, rights.change ? std::move(text) : state_text_for_reader(text));
    }
    Json state = handler.build_state();
    if (!rights.change && state.is_object()) state["canChange"] = false;
    return json_response(200, state);
  }
  if (path == "/api/export") {
    if (!handler.export_settings) return error_page(404);
    auto [bytes, name] = handler.export_settings();
    Response res = content_response("application/json; charset=utf-8", std::move(bytes), false);
    res.insert(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
    return res;
  }
  if (path == "/" || path == "/index.html") return page(handler);
  // The page's words, from the catalogues built into the program.
  for (Language lang : {Language::he, Language::ar})
    if (path == std::string("/texts/") + language_code(lang) + ".json")
      return content_response("application/json; charset=utf-8", catalogue_text(lang), false);
  const std::string assets = "/assets/";
  if (path.compare(0, assets.size(), assets) == 0)
    return file_response(handler, handler.assets_dir / utf8_to_path(path.substr(assets.size())));
  std::string_view bare = path;
  while (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
  // The page's style sheet and every module it imports, from web/ and nowhere else.
  if (bare == "app.css" || bare.ends_with(".js"))
    return file_response(handler, handler.web_dir / utf8_to_path(std::string(bare)), true);
  return error_page(404);
}

Response page(const Handler& handler) {
  std::string text = read_file(handler.web_dir / "index.html", SERVED_FILE_MAX_BYTES);
  if (!is_valid_utf8(text)) throw std::runtime_error("index.html is not valid UTF-8");
  long long css = mtime_seconds(handler.web_dir / "app.css");
  long long js = mtime_seconds(handler.web_dir / "main.js");
  replace_all(text, "href=\"/app.css\"", "href=\"/app.css?v=" + std::to_string(css) + "\"");
  // The modules main.js imports carry no stamp: every file goes out as no-store (see
  // content_response), so the browser fetches each one afresh with every page.
  replace_all(text, "src=\"/main.js\"", "src=\"/main.js?v=" + std::to_string(js) + "\"");
  return content_response("text/html; charset=utf-8", std::move(text), true);
}

Response file_response(const Handler& handler, const std::filesystem::path& p, bool web_only) {
  // A NUL would cut the name short at the system call; no served file has one.
  if (p.native().find(std::filesystem::path::value_type(0)) !=
      std::filesystem::path::string_type::npos)
    return error_page(404);
  std::error_code ec;
  auto real = std::filesystem::canonical(p, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return error_page(404);
  if (!lies_inside(real, resolved_folder(handler.web_dir)) &&
      (web_only || !lies_inside(real, resolved_folder(handler.assets_dir))))
    return error_page(404);
  std::string bytes = read_file(real, SERVED_FILE_MAX_BYTES);
  return content_response(mime_type_of(real), std::move(bytes), false);
}

}  // namespace

std::optional<HttpResponse> check_head(const HttpRequest& req, int port) {
  std::string_view method = sv(req.method_string());
  if (method != "GET" && method != "POST") return error_page(501);
  if (!host_allowed(req)) return error_page(403);
  if (method == "GET" && get_path(req) == "/api/export") {
    // The whole settings file leaves the program here: only our own page may ask for it.
    if (!sender_allowed(req, port)) return error_page(403);
  } else if (method == "POST") {
    if (!sender_allowed(req, port)) return error_page(403);
    if (path_of(sv(req.target())) != "/api/action" && path_of(sv(req.target())) != "/api/import")
      return error_page(404);
  }
  return std::nullopt;
}

HttpResponse bad_request_page() { return error_page(400); }

bool asks_to_change(const HttpRequest& req) {
  if (req.method() == http::verb::get) return get_path(req) == "/api/export";
  return true;
}

std::optional<ReadyAnswer> answer_ready(const Handler& handler, const HttpRequest& req,
                                        const PeerRights& rights) {
  if (!rights.read || !handler.ready_state_text || req.method() != http::verb::get)
    return std::nullopt;
  if (get_path(req) != "/api/state") return std::nullopt;
  std::shared_ptr<const std::string> text = handler.ready_state_text();
  if (!text) return std::nullopt;
  if (!rights.change) text = std::make_shared<const std::string>(state_text_for_reader(*text));
  return ReadyAnswer{json_head(200, text->size()), std::move(text)};
}

HttpResponse route(const Handler& handler, const HttpRequest& req, const std::string& body,
                   const PeerRights& rights) {
  if (!rights.read) return error_page(403);
  if (!rights.change && asks_to_change(req)) return refusal(handler, rights);
  if (req.method() == http::verb::get) return get(handler, req, rights);
  if (path_of(sv(req.target())) == "/api/import") return import(handler, body);
  if (!is_valid_utf8(body)) throw std::runtime_error("request body is not valid UTF-8");
  Json request;
  if (!parse_request_json(body.empty() ? std::string("{}") : body, request) ||
      !request.is_object()) {
    const Language lang = handler.language ? handler.language() : Language::he;
    return json_response(
        400, Json::object({{"ok", false}, {"error", say(lang, "actions.bad_request")}}));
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
    return json_response(
        500, Json::object({{"ok", false}, {"error", failure}, {"state", handler.build_state()}}));
  }
  return json_response(200, reply);
}

std::string state_text_for_reader(std::string_view text) {
  size_t end = text.find_last_of('}');
  if (end == std::string_view::npos || end == 0)
    throw std::runtime_error("the state document is no object");
  size_t last = text.find_last_not_of(" \t\r\n", end - 1);
  const bool empty = last == std::string_view::npos || text[last] == '{';
  std::string out;
  out.reserve(text.size() + 20);
  out.append(text.substr(0, end));
  out.append(empty ? "\"canChange\":false" : ",\"canChange\":false");
  out.append(text.substr(end));
  return out;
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
