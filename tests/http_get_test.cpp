// The HTTP client and http_json against a small server of the test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/base/http_get.h"
#include "app/base/paths.h"
#include "app/holidays/feeds.h"

namespace veltano {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A proxy from the environment must not stand between the client and the test's own server.
const bool direct_to_loopback = [] {
  // Both spellings are set because programs differ in which one they read. The lambda runs while
  // the file's globals are initialised, before a test body can make a request.
  set_env_var("no_proxy", "127.0.0.1");
  set_env_var("NO_PROXY", "127.0.0.1");
  return true;
}();

// Serves one connection at a time on 127.0.0.1: reads the request head, records it and hands
// the socket to the handler, which writes what the test wants (or nothing at all).
class TestServer {
 public:
  using Handler = std::function<void(tcp::socket&, const std::string& request)>;

  // Port 0 lets the system choose a free port, which is read back for url(). The acceptor is
  // already listening when the constructor returns, so a client that connects before the thread
  // reaches accept waits in the queue. The thread starts in the body, once the lock and the
  // request list it uses exist.
  explicit TestServer(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }

  ~TestServer() {
    // Set before the connection below, so that serve() sees the flag when accept returns and
    // leaves its loop. The join then waits for a handler still running, so a handler must come to
    // an end on its own.
    stopping_ = true;
    // Wake the blocking accept with a connection of our own.
    boost::system::error_code ec;
    tcp::socket poke(io_);
    // The error goes into ec because a throw from a destructor would end the test program.
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Returns a copy made under the lock, since the server thread may be appending. A request is
  // recorded before its handler runs, so a client that has its answer will find its request here.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (stopping_) return;
      // A failed accept, or a client that leaves before its head is complete, is passed over
      // without being recorded, and the loop waits for the next connection.
      if (ec) continue;
      asio::streambuf buf;
      asio::read_until(s, buf, "\r\n\r\n", ec);
      if (ec) continue;
      std::string head(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
      {
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(head);
      }
      handler_(s, head);
      s.shutdown(tcp::socket::shutdown_both, ec);
      s.close(ec);
    }
  }

  Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  // Written by the test's thread and read by the server thread, hence atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
};

// Write errors are dropped: the client may hang up early, as when it times out, and an exception
// leaving the server thread would terminate the whole test program.
void send(tcp::socket& s, const std::string& bytes) {
  boost::system::error_code ec;
  asio::write(s, asio::buffer(bytes), ec);
}

// Content-Length is always taken from the body. Each extra header must bring its own line end,
// because the blank line that closes the head follows directly.
std::string response(const std::string& status, const std::string& body,
                     const std::string& extra_headers = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// The request's path: the second word of its first line.
std::string path_of(const std::string& request) {
  // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so two characters from position 4 are taken:
  // "/x". The query string, if there is one, stays in the result.
  size_t a = request.find(' ');
  size_t b = request.find(' ', a + 1);
  return request.substr(a + 1, b - a - 1);
}

// Runs the call and returns the kind of the FetchError it throws, copying the message if asked.
// Without an exception the test is marked failed here, so the io returned then cannot pass for a
// real answer. Exceptions of other types go through to the test.
FetchErrorKind failure_kind(const std::function<void()>& call, std::string* text = nullptr) {
  try {
    call();
  } catch (const FetchError& e) {
    if (text) *text = e.what();
    return e.kind;
  }
  ADD_FAILURE() << "no FetchError";
  return FetchErrorKind::io;
}

TEST(HttpJson, AnswerIsDecodedAsUtf8WhateverTheHeadersSay) {
  const std::string body = R"({"items":[{"hebrew":"יום העצמאות","n":1}]})";
  TestServer server([&](tcp::socket& s, const std::string&) {
    // The header names a charset other than the body's real one; a client that believed it would
    // garble the Hebrew text.
    send(s, response("200 OK", body, "Content-Type: application/json; charset=iso-8859-1\r\n"));
  });
  Json got = http_json(server.url("/hebcal?v=1&cfg=json"), 5s);
  EXPECT_EQ(got, Json::parse(body));
  EXPECT_EQ(got["items"][0]["hebrew"], "יום העצמאות");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(path_of(server.requests()[0]), "/hebcal?v=1&cfg=json");
}

TEST(HttpJson, RequestCarriesTheUserAgentAndAsksForNoCompression) {
  TestServer server([](tcp::socket& s, const std::string&) { send(s, response("200 OK", "[]")); });
  EXPECT_EQ(http_json(server.url("/feed.json"), 5s), Json::array());
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_EQ(request.rfind("GET /feed.json HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: " + USER_AGENT + "\r\n"), std::string::npos) << request;
  // Header names are case-insensitive, so the absence checks search a lower-case copy.
  std::string lower;
  for (char c : request) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower.find("accept-encoding"), std::string::npos) << request;
  EXPECT_EQ(lower.find("content-length"), std::string::npos) << request;
}

TEST(HttpJson, RedirectIsFollowed) {
  // The handler holds this by reference, as the port is known only once the server exists. It is
  // filled in before the first request. Being declared before the server, it also outlives the
  // server's thread.
  std::string location;
  // Two hops cover both forms of Location: /old answers with a full URL, /moved with a bare path.
  TestServer server([&](tcp::socket& s, const std::string& request) {
    if (path_of(request) == "/old")
      send(s, response("302 Found", "", "Location: " + location + "\r\n"));
    else if (path_of(request) == "/moved")
      send(s, response("301 Moved Permanently", "", "Location: /new\r\n"));
    else
      send(s, response("200 OK", R"({"at":"new"})"));
  });
  location = server.url("/moved");
  EXPECT_EQ(http_json(server.url("/old"), 5s), Json::parse(R"({"at":"new"})"));
  std::vector<std::string> paths;
  for (const auto& r : server.requests()) paths.push_back(path_of(r));
  EXPECT_EQ(paths, (std::vector<std::string>{"/old", "/moved", "/new"}));
}

TEST(HttpJson, StatusOutside2xxIsANetworkFailureWithItsStatusLine) {
  struct Case {
    const char* status;
    bool named;  // the failure text carries the status line
  };
  // A redirect without a Location goes nowhere: WinHTTP says so in its own words.
  const Case cases[] = {{"404 Not Found", true},
                        {"500 Internal Server Error", true},
                        {"304 Not Modified", true},
                        {"302 Found", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    TestServer server([&](tcp::socket& s, const std::string&) {
      // The body is valid JSON, so the failure must come from the status and not from parsing.
      send(s, response(c.status, R"({"error":true})"));
    });
    std::string text;
    EXPECT_EQ(failure_kind([&] { http_json(server.url("/x"), 5s); }, &text),
              FetchErrorKind::network);
    if (c.named) {
      EXPECT_NE(text.find(c.status), std::string::npos) << text;
    }
  }
}

TEST(HttpJson, BodiesThatAreNotJson) {
  struct Case {
    const char* name;
    std::string body;
    FetchErrorKind kind;
    const char* text_part;
  };
  const Case cases[] = {
      {"HTML page", "<html>Not JSON</html>", FetchErrorKind::json, "line 1, column 1"},
      {"cut short", "{\"items\": [1, 2", FetchErrorKind::json, "line 1, column 16"},
      {"second line", "[1,\n2,,]", FetchErrorKind::json, "line 2, column 3"},
      {"trailing text", "[] x", FetchErrorKind::json, "column 4"},
      {"empty body", "", FetchErrorKind::json, "line 1, column 1"},
      {"number out of range", "[1e999]", FetchErrorKind::json, "1e999"},
      {"byte-order mark", "\xEF\xBB\xBF[]", FetchErrorKind::json, "byte-order mark"},
      {"not UTF-8", "[\"\xE0\xE1\xE2\"]", FetchErrorKind::io, "UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(
        [&](tcp::socket& s, const std::string&) { send(s, response("200 OK", c.body)); });
    std::string text;
    EXPECT_EQ(failure_kind([&] { http_json(server.url("/x"), 5s); }, &text), c.kind);
    EXPECT_NE(text.find(c.text_part), std::string::npos) << text;
  }
}

TEST(HttpJson, StalledServerIsATimeOut) {
  // Short, so the test waits a fraction of a second; the program's own is HTTP_TIMEOUT.
  const auto timeout = 300ms;
  struct Case {
    const char* name;
    std::string before_stall;
  };
  const Case cases[] = {
      {"no answer at all", ""},
      {"headers, then the body stalls", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[1,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler must keep the connection open: returning would close it, and the client would
    // see a broken exchange instead of a stall. The read loop ends when the client closes, which
    // also lets the server's destructor finish.
    TestServer server([&](tcp::socket& s, const std::string&) {
      send(s, c.before_stall);
      // Say nothing more until the client gives up and closes.
      char b;
      boost::system::error_code ec;
      while (!ec) s.read_some(asio::buffer(&b, 1), ec);
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_kind([&] { http_json(server.url("/slow"), timeout); }),
              FetchErrorKind::timeout);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, timeout);
    // A loose upper bound leaves room for a slow machine while still catching a client that
    // ignores the time-out it was given.
    EXPECT_LT(waited, 5s);
  }
}

TEST(HttpJson, TheTimeOutIsForEachWaitNotForTheWholeAnswer) {
  // Every byte comes well within the time-out, the whole body well after it.
  const std::string body = "[1,2]";
  TestServer server([&](tcp::socket& s, const std::string&) {
    send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n");
    // Five bytes with 80 ms before each take at least 400 ms in all, past the 300 ms time-out,
    // though no single pause comes near it.
    for (char c : body) {
      std::this_thread::sleep_for(80ms);
      send(s, std::string(1, c));
    }
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(http_json(server.url("/trickle"), 300ms), Json::parse(body));
  EXPECT_GT(std::chrono::steady_clock::now() - started, 300ms);
}

TEST(HttpJson, BrokenOffOrRefusedExchangesFail) {
  {
    SCOPED_TRACE("body shorter than announced");
    TestServer server([](tcp::socket& s, const std::string&) {
      send(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n[1,2]");
    });
    std::string text;
    // The kind is left open here; what counts is that a FetchError is thrown and that it carries a
    // message.
    failure_kind([&] { http_json(server.url("/x"), 5s); }, &text);
    EXPECT_FALSE(text.empty());
  }
  {
    SCOPED_TRACE("closed without an answer");
    TestServer server([](tcp::socket&, const std::string&) {});
    std::string text;
    failure_kind([&] { http_json(server.url("/x"), 5s); }, &text);
    EXPECT_FALSE(text.empty());
  }
  {
    SCOPED_TRACE("nothing listening");
    std::string url;
    {
      // The server is destroyed at the end of this block, so the URL names a port that was just
      // released and the connection finds no listener.
      TestServer gone([](tcp::socket&, const std::string&) {});
      url = gone.url("/x");
    }
    EXPECT_EQ(failure_kind([&] { http_json(url, 5s); }), FetchErrorKind::network);
  }
}

TEST(HttpGet, RefusesAnAnswerLargerThanTheBound) {
  const std::string body(5000, 'x');
  TestServer server([&](tcp::socket& s, const std::string&) { send(s, response("200 OK", body)); });
  // The bound is inclusive: 5000 bytes pass a limit of 5000 and fail one of 4999, and the message
  // names the limit.
  EXPECT_EQ(http_get(server.url("/big"), USER_AGENT, 5s, 5000), body);
  std::string text;
  EXPECT_EQ(failure_kind([&] { http_get(server.url("/big"), USER_AGENT, 5s, 4999); }, &text),
            FetchErrorKind::io);
  EXPECT_NE(text.find("4999"), std::string::npos) << text;
}

}  // namespace
}  // namespace veltano

namespace veltano {
namespace {

TEST(HttpDate, TheServersDateIsReadFromTheFinalAnswer) {
  TestServer server([](tcp::socket& s, const std::string& request) {
    if (path_of(request) == "/old")
      send(s,
           response("302 Found", "", "Date: Mon, 01 Jan 2024 00:00:00 GMT\r\nLocation: /new\r\n"));
    else
      send(s, response("200 OK", "[]", "Date: Wed, 02 Sep 2026 07:59:30 GMT\r\n"));
  });
  // A starting value that no answer contains shows that the date is overwritten; the redirect's
  // 2024 date must not be the one that remains.
  std::string date = "stale";
  EXPECT_EQ(http_get(server.url("/old"), "t", 5s, MAX_BODY_BYTES, &date), "[]");
  EXPECT_EQ(date, "Wed, 02 Sep 2026 07:59:30 GMT");

  std::optional<std::chrono::sys_seconds> seen;
  std::chrono::system_clock::time_point local{};
  const auto before = std::chrono::system_clock::now();
  http_json(server.url("/new"), 5s, [&](auto s, auto l) {
    seen = s;
    local = l;
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, std::chrono::sys_days{std::chrono::year{2026} / 9 / 2} + std::chrono::hours(7) +
                       std::chrono::minutes(59) + std::chrono::seconds(30));
  // The local time handed over with the server's date must fall within the call, so it is
  // bracketed by clock readings before and after.
  EXPECT_GE(local, before);
  EXPECT_LE(local, std::chrono::system_clock::now());

  // response() adds no Date of its own, so this answer has none and the callback must stay
  // uncalled.
  TestServer no_date([](tcp::socket& s, const std::string&) { send(s, response("200 OK", "[]")); });
  bool called = false;
  http_json(no_date.url("/"), 5s, [&](auto, auto) { called = true; });
  EXPECT_FALSE(called);  // nothing to compare with: nothing is claimed
}

TEST(HttpDate, OnlyThePreferredFormIsRead) {
  using namespace std::chrono;
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"),
            sys_days{1994y / November / 6} + 8h + 49min + 37s);
  // In order: empty text, the two older HTTP date forms, a zone other than GMT, a day February
  // lacks, an unknown month and an hour past 23. The last three have the right shape, so checking
  // the layout alone would let them through.
  for (const char* bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                          "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT"})
    EXPECT_FALSE(parse_http_date(bad)) << bad;
}

}  // namespace
}  // namespace veltano
