// The control server through real sockets on 127.0.0.1: Host and sender checks, routes, files,
// the page's versions, the action body, failures without an answer, ports, stop and time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <tuple>

#include "app/app.h"
#include "app/ui/control_server.h"
#include "app/ui/peer_policy.h"
#include "support/http_client.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using testing::http_exchange;
using testing::http_request;
using testing::HttpReply;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Served as index.html. Two links to /app.css and one script at /main.js are the references that
// must gain a version, while /static/app.css, which ends in the same file name, must stay as it
// is. The title's dash is written as UTF-8 bytes and must come back unchanged.
const char* const INDEX =
    "<html><head><title>Merovin \xE2\x80\x93 Ostrel</title>"
    "<link rel=\"stylesheet\" href=\"/app.css\"><link href=\"/static/app.css\">"
    "<link href=\"/app.css\"></head><body><script type=\"module\" "
    "src=\"/main.js\"></script></body></html>";

// Each test gets page and asset folders in the sandbox, a scripted handler and a real server. The
// handler's callbacks run on the server's threads while the test body runs on its own, so m guards
// actions, waiting, block_actions and hold_waiting, and cv announces changes of the last three.
// The two counters that are read without m are atomics. A test needing another Handler starts from
// handler() and alters it before the server is built.
class ControlServerTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    web = resources / "web";
    assets = resources / "assets";
    write_page_files();
    testing::write_bytes(assets / "logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "img");
    testing::write_bytes(assets / "sub" / "inner.txt", "inner");
    // Lies in the sandbox root, outside both served folders, so that a path or link climbing out
    // has something real to reach and a 404 means it was refused rather than absent.
    testing::write_bytes(root / "secret.txt", "secret");
    state = Json::object({{"hello", "שלום"}, {"n", 1}});
  }
  // Kept apart from SetUp because the test of broken page files calls it again before each case,
  // to restore what the case before it removed or overwrote.
  void write_page_files() {
    testing::write_bytes(web / "index.html", INDEX);
    testing::write_bytes(web / "app.css", "body{color:#303034}");
    testing::write_bytes(web / "app.js", "console.log('\xD7\xA9')");
    testing::write_bytes(web / "main.js", "import { week } from './tabs/week.js';\n");
    testing::write_bytes(web / "tabs" / "week.js", "export const week = 'ראשון';\n");
  }
  // The server goes before the base class tears down, since it serves files from the sandbox and
  // its handler points into this fixture.
  void TearDown() override {
    server.reset();
    Sandbox::TearDown();
  }

  // The callbacks capture this fixture by pointer, so a server given this handler must not outlive
  // it. Export, import, language and the two ready-made state texts are left unset; tests that
  // need them add them to the returned copy.
  Handler handler() {
    Handler h;
    h.build_state = [this] {
      ++state_calls;
      return state;
    };
    h.handle_action = [this](const Json& request) {
      ++actions_running;
      // Counts the action out on both ways of leaving, the return and the exception thrown for
      // "fail". It is declared before the lock, so the lock is released first and the count falls
      // last, when the callback has nothing more to do with the fixture.
      struct Leave {
        std::atomic<int>& n;
        ~Leave() { --n; }
      } leave{actions_running};
      std::unique_lock<std::mutex> lk(m);
      actions.push_back(request);
      // Holds whatever action arrives while the flag is set. The request is already in actions by
      // then, and waiting gives up m, so a test can see through action_count() that the action has
      // arrived and is being held.
      if (block_actions) cv.wait(lk, [this] { return !block_actions; });
      // Actions marked "wait" are held until released, each on the worker that took it.
      if (request.contains("wait")) {
        // The count changes under m and the notify wakes wait_for_held(), which sleeps on the same
        // cv. Since one cv serves both directions, each wait needs its own predicate to ignore
        // wake-ups meant for the other side.
        ++waiting;
        cv.notify_all();
        cv.wait(lk, [this] { return !hold_waiting; });
        --waiting;
      }
      // Leaves the callback as an exception, which the server turns into a 500 carrying this text
      // as its "error" and a newly built state beside it.
      if (request.contains("fail")) throw std::runtime_error(text_of(request["fail"]));
      return Json::object({{"ok", true}, {"error", nullptr}, {"state", state}});
    };
    h.web_dir = web;
    h.assets_dir = assets;
    return h;
  }

  void start(std::chrono::milliseconds timeout = std::chrono::seconds(30),
             std::size_t max_connections = MAX_CONNECTIONS) {
    // Port 0 lets the system choose a free port, so the real number is known only from port() once
    // the server has started. Request helpers need it for both the connection and the Host header.
    server = std::make_unique<ControlServer>("127.0.0.1", 0, handler(), timeout, max_connections);
    server->start();
    port = server->port();
  }
  // A server whose every peer is found to be `who`.
  void start_for(Handler h, PeerIdentity who,
                 std::shared_ptr<const PeerPolicy> policy = std::make_shared<OwnUserPolicy>()) {
    // The lookup ignores both endpoints and returns the same identity for each connection, so a
    // test can play another user without having one. It holds `who` by value because the server
    // calls it long after start_for() has returned.
    PeerCheck peers{std::move(policy),
                    [who](const tcp::endpoint&, const tcp::endpoint&) { return who; }};
    server = std::make_unique<ControlServer>("127.0.0.1", 0, std::move(h), std::chrono::seconds(30),
                                             MAX_CONNECTIONS, std::move(peers));
    server->start();
    port = server->port();
  }

  // Blocks until `n` actions marked "wait" are held.
  void wait_for_held(int n) {
    std::unique_lock<std::mutex> lk(m);
    // Waits for the exact number, so ask for the total of "wait" actions sent so far. Held actions
    // stay until release_held(), so the count can only climb to that total; asking for fewer could
    // miss the moment and block for good.
    cv.wait(lk, [&] { return waiting == n; });
  }
  // The flag changes under m before the notify; otherwise an action that had just found it set
  // could fall asleep after the wake-up and stay held. Nothing sets the flag again, so later
  // "wait" actions in the same test pass straight through.
  void release_held() {
    {
      std::lock_guard<std::mutex> g(m);
      hold_waiting = false;
    }
    cv.notify_all();
  }
  // A connection that sends nothing yet.
  std::unique_ptr<tcp::socket> open_idle() {
    // The io_context is never run: the client sockets use only blocking calls. A finished connect
    // means the system has set up the connection, not that the server has accepted it yet.
    auto s = std::make_unique<tcp::socket>(client_ioc);
    s->connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    return s;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  HttpReply get(const std::string& target) {
    return http_exchange(port, http_request("GET", target, host()));
  }
  HttpReply post(const std::string& target, const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return http_exchange(port, http_request("POST", target, host(), headers, body));
  }
  // Takes m because workers append to actions meanwhile. Tests read it before and after a request
  // to prove whether the handler heard of it, which the status alone would not show.
  size_t action_count() {
    std::lock_guard<std::mutex> g(m);
    return actions.size();
  }

  std::filesystem::path web, assets;
  Json state;
  std::atomic<int> state_calls{0};
  std::mutex m;
  std::condition_variable cv;
  bool block_actions = false;
  // Starts true, so "wait" actions are held without any preparation, unlike block_actions, which a
  // test must switch on.
  bool hold_waiting = true;
  int waiting = 0;
  std::atomic<int> actions_running{0};
  std::vector<Json> actions;
  asio::io_context client_ioc;
  // Declared after the mutex, the condition variable and the other members its handler uses, so
  // even plain member destruction, which runs in reverse order, would end the server before them.
  std::unique_ptr<ControlServer> server;
  int port = 0;
};

TEST_F(ControlServerTest, HostHeaderMustNameTheLoopbackAddress) {
  start();
  struct Row {
    std::optional<std::string> host;
    int status;
  };
  const std::string p = std::to_string(port);
  const std::vector<Row> rows = {
      {"127.0.0.1:" + p, 200},
      {"127.0.0.1", 200},
      {"localhost", 200},
      {"localhost:47352", 200},
      {"127.0.0.1.example.com", 403},
      {"127.0.0.1.example.com:" + p, 403},
      {"localhost.example.com", 403},
      {"localhostx", 403},
      {"LOCALHOST", 403},
      {"127.0.0.1:", 403},
      {"127.0.0.1:80a", 403},
      {"[::1]:" + p, 403},
      {"example.com", 403},
      {std::nullopt, 403},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host.value_or("(no Host)"));
    HttpReply g = http_exchange(port, http_request("GET", "/api/state", row.host));
    EXPECT_EQ(g.status, row.status);
    size_t before = action_count();
    HttpReply a = http_exchange(port, http_request("POST", "/api/action", row.host, {}, "{}"));
    EXPECT_EQ(a.status, row.status);
    // An accepted row adds exactly one action and a refused one adds none, so the check must come
    // before the handler is called, not merely change the status afterwards.
    EXPECT_EQ(action_count(), before + (row.status == 200 ? 1 : 0));
    if (row.status == 403) {
      EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_NE(a.body.find("403"), std::string::npos);
    }
  }
}

TEST_F(ControlServerTest, PostsFromForeignSendersAreRefused) {
  start();
  const std::string p = std::to_string(port);
  struct Row {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // Both headers may be absent, but each one present must pass by itself, so a correct Origin does
  // not make up for "cross-site" in the last row. Origin must match scheme, name and this server's
  // port: https, port 1 and a missing port all fail. An empty Origin counts as present and
  // foreign, not as absent.
  const std::vector<Row> rows = {
      {{}, 200},
      {{{"Origin", "http://127.0.0.1:" + p}}, 200},
      {{{"Origin", "http://localhost:" + p}}, 200},
      {{{"Sec-Fetch-Site", "same-origin"}}, 200},
      {{{"Sec-Fetch-Site", "none"}}, 200},
      {{{"Origin", "http://127.0.0.1:" + p}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {{{"Origin", "http://127.0.0.1:1"}}, 403},
      {{{"Origin", "https://127.0.0.1:" + p}}, 403},
      {{{"Origin", "http://127.0.0.1"}}, 403},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", ""}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Origin", "http://localhost:" + p}, {"Sec-Fetch-Site", "cross-site"}}, 403},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.headers));
    size_t before = action_count();
    HttpReply r = post("/api/action", R"({"op":"set_paused","value":true})", row.headers);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(action_count(), before + (row.status == 200 ? 1 : 0));
  }
  // Reading the state stays open to the page however it is loaded.
  HttpReply g = http_exchange(
      port, http_request("GET", "/api/state", host(), {{"Sec-Fetch-Site", "cross-site"}}));
  EXPECT_EQ(g.status, 200);
}

// Another user of the computer reads everything the page shows, and is told who may change the
// bells for every change it asks, before the handler hears of it.
TEST_F(ControlServerTest, AnotherUserReadsAndIsRefusedEveryChangeWithWhoMay) {
  struct Variant {
    const char* what;
    PeerIdentity who;
    Language language;
    const char* refusal;
  };
  const std::string he = "רק המשתמש שהתוכנה פועלת בחשבונו יכול לשנות את הצלצולים.";
  const std::string ar = "لا يستطيع تغيير الأجراس إلا المستخدم الذي يعمل البرنامج في حسابه.";
  // The second identity is the default PeerIdentity, so a peer whose owner could not be found is
  // refused like a stranger. The two languages show that the refusal is worded in the language the
  // handler reports.
  for (const Variant& v : {Variant{"another user", {"uid 65534", false}, Language::he, he.c_str()},
                           Variant{"an owner not established", {}, Language::ar, ar.c_str()}}) {
    SCOPED_TRACE(v.what);
    Handler h = handler();
    std::atomic<int> exports{0}, imports{0};
    h.export_settings = [&] {
      ++exports;
      return std::pair<std::string, std::string>("{}", "x.json");
    };
    h.import_settings = [&](const Json&) {
      ++imports;
      return Json::object({{"ok", true}});
    };
    h.language = [&] { return v.language; };
    start_for(std::move(h), v.who);
    const std::string refusal = std::string(R"({"ok":false,"error":")") + v.refusal + R"("})";
    // The bodies that are not JSON or not UTF-8 would otherwise give a 400 or no answer; here they
    // get the same 403, so the rights are checked before the body is interpreted. Export is a GET
    // yet is refused with the changes, also when its path is spelled with %65 for "e".
    for (const auto& [method, target, body] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"POST", "/api/action", R"({"op":"set_paused","value":true})"},
             {"POST", "/api/action", R"({"op":"publish_settings","value":"/etc/x"})"},
             {"POST", "/api/action", "not even JSON"},
             {"POST", "/api/action", "\"\xFF\""},
             {"POST", "/api/import", R"({"schedule":{}})"},
             {"GET", "/api/export", ""},
             {"GET", "/api/%65xport?x=1", ""},
         }) {
      SCOPED_TRACE(method + " " + target + " " + body);
      HttpReply r = http_exchange(port, http_request(method, target, host(), {}, body));
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.body, refusal);
      EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    }
    EXPECT_EQ(action_count(), 0u);
    EXPECT_EQ(exports, 0);
    EXPECT_EQ(imports, 0);
    HttpReply state = get("/api/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.body, R"({"hello":"שלום","n":1,"canChange":false})");
    for (const char* target : {"/", "/app.css", "/main.js", "/texts/ar.json", "/assets/logo.png"}) {
      SCOPED_TRACE(target);
      EXPECT_EQ(get(target).status, 200);
    }
    // The checks of the head still come first.
    EXPECT_EQ(http_exchange(port, http_request("GET", "/api/state", "evil.example")).status, 403);
    // The handler refers to exports, imports and v, which belong to this turn of the loop, so the
    // server must be gone before they are. With no worker left, actions can be cleared without the
    // lock, and the next variant again starts from a count of 0.
    server.reset();
    actions.clear();
  }
}

// The settings file goes only to our own page, however the path is written.
TEST_F(ControlServerTest, TheSettingsDownloadIsRefusedToAForeignSenderUnderAnySpelling) {
  Handler h = handler();
  h.export_settings = [] { return std::pair<std::string, std::string>("{\"v\":1}", "b.json"); };
  // The peer is the server's own user, so the 403 below can only come from the sender check and
  // not from the peer's rights.
  start_for(std::move(h), PeerIdentity{"uid 1000", true});
  for (const char* target : {"/api/export", "/api/%65xport", "/api/export?x#y"}) {
    SCOPED_TRACE(target);
    HttpReply own = get(target);
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(own.body, "{\"v\":1}");
    // A foreign Origin is refused here although this is a GET. The state route, by contrast,
    // answers a request marked cross-site.
    HttpReply foreign = http_exchange(
        port, http_request("GET", target, host(), {{"Origin", "http://evil.example"}}));
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body.find("\"v\""), std::string::npos);
  }
}

// Each way the handler has of giving the state: the reader's copy ends with "canChange": false,
// and its own user's is the handler's text as it is.
TEST_F(ControlServerTest, OnlyAReaderIsToldItCannotChange) {
  // One source of the state: `give` equips the handler for it, and the two texts are the exact
  // bodies expected for the server's own user and for a reader.
  struct Way {
    const char* what;
    std::function<void(Handler&)> give;
    const char* owners;
    const char* readers;
  };
  // The member goes in before the last closing brace, not the first: in {"a":[1,{}]} the inner {}
  // is passed over. The trailing blank of the written text must survive for both kinds of user.
  // The empty object takes no comma, so {} becomes {"canChange":false}.
  const std::vector<Way> ways = {
      {"built", [](Handler&) {}, R"({"hello":"שלום","n":1})",
       R"({"hello":"שלום","n":1,"canChange":false})"},
      {"written", [](Handler& h) { h.state_text = [] { return std::string(R"({"a":[1,{}]} )"); }; },
       R"({"a":[1,{}]} )", R"({"a":[1,{}],"canChange":false} )"},
      {"kept ready",
       [](Handler& h) {
         auto text = std::make_shared<const std::string>("{}");
         h.ready_state_text = [text] { return text; };
       },
       "{}", R"({"canChange":false})"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    for (bool own : {true, false}) {
      Handler h = handler();
      way.give(h);
      start_for(std::move(h), PeerIdentity{"uid 1000", own});
      HttpReply r = get("/api/state");
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, own ? way.owners : way.readers);
      // The length must be that of the text as sent. For a reader of the built state, the inserted
      // ,"canChange":false adds 18 bytes, and a length taken before the insertion would cut the
      // body short.
      EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
      HttpReply a = post("/api/action", R"({"op":"ring"})");
      EXPECT_EQ(a.status, own ? 200 : 403);
      server.reset();
    }
  }
}

// The policy hears who the real lookup found: this test, the server's own user. A policy that
// lets nobody read closes everything.
TEST_F(ControlServerTest, ThePolicyDecidesFromWhoTheLookupFound) {
  // Grants neither reading nor changing and notes each identity it is asked about. rights_of() is
  // const and runs on the server's threads while the test reads the list, hence the mutable
  // members and the mutex.
  struct Recording final : PeerPolicy {
    PeerRights rights_of(const PeerIdentity& peer) const override {
      std::lock_guard<std::mutex> g(m);
      seen.push_back(peer);
      return PeerRights{false, false, "users.only_owner_changes"};
    }
    mutable std::mutex m;
    mutable std::vector<PeerIdentity> seen;
  };
  auto policy = std::make_shared<Recording>();
  // PeerCheck gets only the policy, which leaves its lookup at the default. The identity recorded
  // is therefore the one found for a real loopback connection made by this same process.
  server = std::make_unique<ControlServer>("127.0.0.1", 0, handler(), std::chrono::seconds(30),
                                           MAX_CONNECTIONS, PeerCheck{policy});
  server->start();
  port = server->port();
  for (const char* target : {"/api/state", "/", "/texts/he.json"}) {
    SCOPED_TRACE(target);
    HttpReply r = get(target);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  }
  EXPECT_EQ(post("/api/action", "{}").status, 403);
  EXPECT_EQ(action_count(), 0u);
  // The refusal comes before the state is even built, so a peer without the right to read causes
  // no work in the handler.
  EXPECT_EQ(state_calls, 0);
  std::lock_guard<std::mutex> g(policy->m);
  ASSERT_EQ(policy->seen.size(), 4u);  // once per connection
  for (const PeerIdentity& who : policy->seen) {
    EXPECT_TRUE(who.same_user);
    EXPECT_FALSE(who.account.empty());
  }
}

TEST_F(ControlServerTest, GetRoutesDropQueryAndFragmentAndDecodePercentEscapes) {
  start();
  struct Row {
    std::string target;
    int status;
    std::string body;  // expected body for 200
  };
  const std::string js = "console.log('\xD7\xA9')";
  const std::string css = "body{color:#303034}";
  // Query and fragment are dropped and percent escapes decoded before the path is judged, so
  // climbing out to secret.txt is refused in plain form, with %2F and with %2e alike. Dots alone
  // are no reason to refuse: /assets/../web/app.css ends at a page file and is served. Folders, a
  // NUL in the name and files without a route give 404.
  const std::vector<Row> rows = {
      {"/api/state?x=1", 200, R"({"hello":"שלום","n":1})"},
      {"/api%2Fstate", 200, R"({"hello":"שלום","n":1})"},
      {"/app.css?v=123", 200, css},
      {"/app.js#top", 200, js},
      {"/%61pp.js", 200, js},
      {"//app.js", 200, js},
      {"/assets/%6Cogo.png", 200, std::string("\x89PNG\r\n\x1a\n", 8) + "img"},
      {"/assets/sub/inner.txt?x#y", 200, "inner"},
      {"/assets/../web/app.css", 200, css},
      {"/web/app.js", 404, ""},
      {"/favicon.ico", 404, ""},
      {"/app.html", 404, ""},
      {"/api/action", 404, ""},
      {"/assets/missing.png", 404, ""},
      {"/assets/", 404, ""},
      {"/assets/sub", 404, ""},
      {"/assets/../../secret.txt", 404, ""},
      {"/assets/..%2F..%2Fsecret.txt", 404, ""},
      {"/assets/%2e%2e/%2e%2e/secret.txt", 404, ""},
      {"/assets/../web/../../secret.txt", 404, ""},
      {"/assets/%00logo.png", 404, ""},
      {"/assets/../web", 404, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    HttpReply r = get(row.target);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.status_line.substr(0, 9), "HTTP/1.0 ");
    if (row.status == 200) {
      EXPECT_EQ(r.body, row.body);
    }
  }
}

TEST_F(ControlServerTest, AbsolutePathsAndLinksOutOfTheFoldersAre404) {
  start();
  // On POSIX the absolute path starts with a slash of its own, giving /assets//... in the request.
  // Joining a folder with an absolute std::filesystem path discards the folder, so a plain join
  // would lead straight to secret.txt.
  std::string absolute = (root / "secret.txt").generic_string();
  EXPECT_EQ(get("/assets/" + absolute).status, 404);
  std::error_code ec;
  // A link's own path lies inside assets and only its target does not, so the decision has to rest
  // on the resolved path. Creating links may be forbidden on the machine, and the check is then
  // left out instead of failing.
  std::filesystem::create_symlink(root / "secret.txt", assets / "link.txt", ec);
  if (!ec) {
    EXPECT_EQ(get("/assets/link.txt").status, 404);
  }
  std::filesystem::create_directory_symlink(root, assets / "up", ec);
  if (!ec) {
    EXPECT_EQ(get("/assets/up/secret.txt").status, 404);
  }
}

TEST_F(ControlServerTest, FilesCarryTheirTypeAndNoCacheHeadersInOrder) {
  start();
  struct Row {
    std::string target;
    std::string type;
  };
  for (const Row& row : std::vector<Row>{{"/app.css", "text/css"},
                                         {"/app.js", "text/javascript"},
                                         {"/assets/logo.png", "image/png"},
                                         {"/assets/sub/inner.txt", "text/plain"}}) {
    SCOPED_TRACE(row.target);
    HttpReply r = get(row.target);
    ASSERT_EQ(r.status, 200);
    // Compares the whole list, so an added, missing or moved header fails. Plain files go without
    // the two headers against framing that the page and the JSON answers carry.
    EXPECT_EQ(r.header_names(),
              (std::vector<std::string>{"Server", "Date", "Content-Type", "Cache-Control", "Pragma",
                                        "Content-Length", "X-Content-Type-Options"}));
    EXPECT_EQ(r.header("Content-Type"), row.type);
    EXPECT_EQ(r.header("Cache-Control"), "no-store, no-cache, must-revalidate");
    EXPECT_EQ(r.header("Pragma"), "no-cache");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
}

// The page is ES modules: every .js file under web/ is served, as JavaScript (a browser runs no
// module of another type) and never kept in the browser's cache, so a new version of the
// program cannot meet an old module; nothing outside web/ is reached through the route.
TEST_F(ControlServerTest, ModulesUnderWebAreServedAsJavaScriptAndNothingOutsideIt) {
  // These files really exist where the refused paths lead, so a 404 below shows that the route
  // stops there. Their contents differ from those of the page's modules, so serving the wrong file
  // would show too.
  testing::write_bytes(assets / "sound.js", "assets");
  testing::write_bytes(root / "outside.js", "outside");
  testing::write_bytes(web / "tabs" / "notes.txt", "notes");
  std::error_code ec;
  std::filesystem::create_symlink(root / "outside.js", web / "tabs" / "link.js", ec);
  const bool linked = !ec;
  start();
  struct Row {
    std::string target;
    int status;
    std::string body;  // expected body for 200
  };
  // The rule is a .js file that still lies under web/ once the path is resolved.
  // /tabs/./../tabs/week.js wanders but stays inside and is served; notes.txt is inside but of
  // another type; outside.js and assets/sound.js are modules, but outside.
  const std::vector<Row> rows = {
      {"/main.js", 200, "import { week } from './tabs/week.js';\n"},
      {"/tabs/week.js?v=1", 200, "export const week = 'ראשון';\n"},
      {"/tabs/%77eek.js", 200, "export const week = 'ראשון';\n"},
      {"/tabs/./../tabs/week.js", 200, "export const week = 'ראשון';\n"},
      {"/tabs/missing.js", 404, ""},
      {"/tabs", 404, ""},
      {"/tabs/notes.txt", 404, ""},
      {"/../outside.js", 404, ""},
      {"/..%2Foutside.js", 404, ""},
      {"/tabs/%2e%2e/%2e%2e/outside.js", 404, ""},
      {"/../assets/sound.js", 404, ""},
      {"/" + (root / "outside.js").generic_string(), 404, ""},
      {"/tabs/%00week.js", 404, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    HttpReply r = get(row.target);
    EXPECT_EQ(r.status, row.status);
    if (row.status != 200) continue;
    EXPECT_EQ(r.body, row.body);
    EXPECT_EQ(r.header("Content-Type"), "text/javascript");
    EXPECT_EQ(r.header("Cache-Control"), "no-store, no-cache, must-revalidate");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
  if (linked) {
    EXPECT_EQ(get("/tabs/link.js").status, 404);
  }
  // The assets route keeps reaching its own files.
  EXPECT_EQ(get("/assets/sound.js").body, "assets");
}

TEST_F(ControlServerTest, PageCarriesTheFilesModificationTimesAsVersions) {
  using namespace std::chrono;
  // The server starts before the times are set, so the versions expected below can only come from
  // reading the files' times later than the start, not from values remembered at start-up.
  start();
  auto set_time = [](const std::filesystem::path& p, sys_time<milliseconds> t) {
    std::filesystem::last_write_time(p, file_clock::from_sys(t));
  };
  // The extra 900 ms must be cut off and not rounded: the version is 1700000000, not 1700000001.
  set_time(web / "app.css", sys_seconds{seconds{1700000000}} + milliseconds{900});
  set_time(web / "main.js", sys_seconds{seconds{1600000123}});
  const std::string expected =
      "<html><head><title>Merovin \xE2\x80\x93 Ostrel</title>"
      "<link rel=\"stylesheet\" href=\"/app.css?v=1700000000\"><link href=\"/static/app.css\">"
      "<link href=\"/app.css?v=1700000000\"></head><body><script type=\"module\" "
      "src=\"/main.js?v=1600000123\"></script></body></html>";
  for (const char* target : {"/", "/index.html"}) {
    SCOPED_TRACE(target);
    HttpReply r = get(target);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(r.header_names(),
              (std::vector<std::string>{"Server", "Date", "Content-Type", "Cache-Control", "Pragma",
                                        "Content-Length", "X-Content-Type-Options",
                                        "X-Frame-Options", "Content-Security-Policy"}));
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  }
}

TEST_F(ControlServerTest, BrokenPageFilesGiveNoAnswerAtAllButTheServerGoesOn) {
  start();
  struct Row {
    const char* what;
    std::function<void()> spoil;
    const char* also_404;  // a target that then answers 404, or null
  };
  // Building the page needs index.html itself and the modification times of app.css and main.js,
  // so losing any one of the three leaves the page unanswered. A missing style sheet or script is
  // still an ordinary 404 when asked for by its own path.
  const std::vector<Row> rows = {
      {"main.js missing", [&] { std::filesystem::remove(web / "main.js"); }, "/main.js"},
      {"app.css missing", [&] { std::filesystem::remove(web / "app.css"); }, "/app.css"},
      {"index.html missing", [&] { std::filesystem::remove(web / "index.html"); }, nullptr},
      {"index.html not UTF-8", [&] { testing::write_bytes(web / "index.html", "<p>\xFF</p>"); },
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    write_page_files();
    row.spoil();
    ::testing::internal::CaptureStderr();
    HttpReply r = get("/");
    // The capture ends as soon as the client sees the connection close, so this relies on the
    // server reporting the failure before it closes.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.answered());
    EXPECT_NE(err.find("control server:"), std::string::npos);
    if (row.also_404) {
      EXPECT_EQ(get(row.also_404).status, 404);
    }
    // The failure ends one connection only; the next request is answered although the page is
    // still broken.
    EXPECT_EQ(get("/api/state").status, 200);
  }
}

TEST_F(ControlServerTest, StateAndActionAnswersAreJsonWithFramingForbidden) {
  start();
  HttpReply r = get("/api/state");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"hello":"שלום","n":1})");
  EXPECT_EQ(r.header_names(),
            (std::vector<std::string>{"Server", "Date", "Content-Type", "Cache-Control",
                                      "Content-Length", "X-Content-Type-Options", "X-Frame-Options",
                                      "Content-Security-Policy"}));
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.header("Server"), "Veltano/" + std::string(APP_VERSION));
  // Only the form can be checked, as the value moves with the clock: English day and month names,
  // a two-digit day and GMT.
  EXPECT_TRUE(std::regex_match(*r.header("Date"),
                               std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|)"
                                          R"(Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} )"
                                          R"(\d\d:\d\d:\d\d GMT)")));
  HttpReply a = post("/api/action", R"({"op":"ring"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok":true,"error":null,"state":{"hello":"שלום","n":1}})");
  EXPECT_EQ(a.header("X-Frame-Options"), "DENY");
}

TEST_F(ControlServerTest, BadBodiesAreAnswered400AndFailingActions500ByteForByte) {
  start();
  const std::string bad = R"({"ok":false,"error":"בקשה לא תקינה"})";
  // Three of the bodies are broken JSON or no JSON at all; [1,2], "text", 5 and null parse well
  // but are not objects. Both kinds get the same 400, and the handler hears of neither.
  for (const std::string body : {"[1,2]", "abc", "\"text\"", "5", "{\"op\":", "null"}) {
    SCOPED_TRACE(body);
    size_t before = action_count();
    HttpReply r = post("/api/action", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, bad);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(action_count(), before);
  }
  // Nesting deeper than any request needs counts as invalid, not as work for the stack.
  std::string deep = "{\"op\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // By the grammar this is valid JSON, 100,000 arrays one inside another, so the 400 comes from a
  // limit on depth.
  EXPECT_EQ(post("/api/action", deep).status, 400);

  int calls_before = state_calls;
  HttpReply failed = post("/api/action", R"({"op":"set_volume","fail":"ערך לא תקין: abc"})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body,
            R"({"ok":false,"error":"ערך לא תקין: abc","state":{"hello":"שלום","n":1}})");
  EXPECT_EQ(state_calls, calls_before + 1);  // a fresh state for the failure
}

// A handler that writes the state as text has it answered as it is; the replies that carry a
// state inside them still take the value.
TEST_F(ControlServerTest, TheStateTextIsAnsweredAsItIsWhenTheHandlerHasOne) {
  Handler h = handler();
  const std::string text = R"({"written":"כתוב","n":2})";
  // Shared, because the lambda is copied and moved along with the handler into the server; each
  // copy still counts into the number the test reads.
  auto text_calls = std::make_shared<std::atomic<int>>(0);
  h.state_text = [text, text_calls] {
    ++*text_calls;
    return text;
  };
  server = std::make_unique<ControlServer>("127.0.0.1", 0, std::move(h));
  server->start();
  port = server->port();
  HttpReply r = get("/api/state");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, text);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(text.size()));
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(*text_calls, 1);
  EXPECT_EQ(state_calls, 0);
  // A failed action nests the state inside its own reply and needs it as a value rather than as
  // text, so build_state runs now, for the first time in this test.
  HttpReply failed = post("/api/action", R"({"op":"set_volume","fail":"לא"})");
  EXPECT_EQ(failed.body, R"({"ok":false,"error":"לא","state":{"hello":"שלום","n":1}})");
  EXPECT_EQ(state_calls, 1);
}

// A state text the handler has ready goes out from the I/O thread: it is answered while every
// worker is held, and only a request without one waits for a worker.
TEST_F(ControlServerTest, AReadyStateTextIsAnsweredWithoutAWorker) {
  Handler h = handler();
  // The outer pointer is the slot that the test and the handler share; the inner one is the text
  // in it, which the test can take away. The handler returns a copy of the inner pointer, so a
  // text already handed out stays alive while it is being sent, even if the slot is emptied.
  auto ready = std::make_shared<std::shared_ptr<const std::string>>(
      std::make_shared<const std::string>(R"({"ready":"מוכן"})"));
  auto ready_lock = std::make_shared<std::mutex>();
  h.ready_state_text = [ready, ready_lock] {
    std::lock_guard<std::mutex> g(*ready_lock);
    return *ready;
  };
  h.state_text = [] { return std::string(R"({"written":"כתוב"})"); };
  server = std::make_unique<ControlServer>("127.0.0.1", 0, std::move(h));
  server->start();
  port = server->port();
  std::vector<HttpReply> slow(REQUEST_WORKERS);
  std::vector<std::thread> clients;
  // Takes up each worker with one held action. The replies were given their full size beforehand,
  // so each thread writes to its own element without moving the others.
  for (size_t i = 0; i < REQUEST_WORKERS; ++i)
    clients.emplace_back(
        [&, i] { slow[i] = post("/api/action", R"({"op":"pick_file","wait":1})"); });
  wait_for_held(static_cast<int>(REQUEST_WORKERS));
  // No worker is free until release_held() below, so an answer that needed one would block the
  // test here.
  HttpReply r = get("/api/state?x=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ready":"מוכן"})");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
  // Nothing ready: the request waits its turn for a worker, which writes the text.
  {
    std::lock_guard<std::mutex> g(*ready_lock);
    // An empty pointer tells the server that nothing is ready, and it falls back to state_text on
    // a worker.
    ready->reset();
  }
  HttpReply written;
  // Asked from a thread of its own because the answer may have to wait for the release, which this
  // thread still has to give.
  std::thread late([&] { written = get("/api/state"); });
  release_held();
  late.join();
  for (auto& c : clients) c.join();
  EXPECT_EQ(written.body, R"({"written":"כתוב"})");
  for (const auto& reply : slow) EXPECT_EQ(reply.status, 200);
}

// The parser's own reading of Content-Length: decimal digits, or a list of equal ones. Any
// other value, and one past the bound, is answered 400 before any byte of the body is read.
TEST_F(ControlServerTest, BodyLengthIsTheParsersAndABadOneIs400) {
  start();
  struct Row {
    std::string what;
    std::string content_length;  // raw header value; "-" for no header
    std::string body;
    // The client closes its sending side after the last byte, which is how the server learns that
    // a body shorter than its stated length is complete. Without it, the row "longer than sent"
    // would wait for the remaining bytes until the time-out.
    bool half_close;
    int status;
    std::optional<Json> got;  // what handle_action received; none: it heard nothing
  };
  const std::string past_bound = std::to_string(MAX_ACTION_BODY + 1);
  // {"a":"b"} is 9 bytes, so " 9 " and "9, 9" both cover it exactly. An absent or zero length
  // gives the handler an empty object, bytes beyond the length are ignored, and a body that ends
  // early is used as far as it came. An empty header value is not the same as no header: it is
  // refused.
  const std::vector<Row> rows = {
      {"no header", "-", "", false, 200, Json::object()},
      {"zero", "0", "", false, 200, Json::object()},
      {"blanks around", " 9 ", R"({"a":"b"})", false, 200, Json::object({{"a", "b"}})},
      {"a list of equal values", "9, 9", R"({"a":"b"})", false, 200, Json::object({{"a", "b"}})},
      {"shorter than sent", "2", "{}   trailing", false, 200, Json::object()},
      {"longer than sent", "500", R"({"op":"x"})", true, 200, Json::object({{"op", "x"}})},
      {"empty", "", "{}", false, 400, std::nullopt},
      {"negative", "-5", "", false, 400, std::nullopt},
      {"with a sign", "+9", R"({"a":"b"})", false, 400, std::nullopt},
      {"not a number", "abc", "{}", false, 400, std::nullopt},
      {"fraction", "2.0", "{}", false, 400, std::nullopt},
      {"a list of two values", "2, 3", "{}", false, 400, std::nullopt},
      {"past the bound", past_bound, "{}", false, 400, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string req = "POST /api/action HTTP/1.0\r\nHost: " + host() + "\r\n";
    if (row.content_length != "-") req += "Content-Length: " + row.content_length + "\r\n";
    req += "\r\n" + row.body;
    size_t before = action_count();
    ::testing::internal::CaptureStderr();
    HttpReply r = http_exchange(port, req, row.half_close);
    // A bad length is an ordinary refusal, so it must not be reported on stderr as a failed
    // connection would be.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.status, row.status);
    if (row.status == 400) {
      EXPECT_EQ(r.status_line, "HTTP/1.0 400 Bad Request");
      EXPECT_EQ(r.header("Connection"), "close");
      EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    }
    // Must hold before actions.back() is read; otherwise the last element would belong to an
    // earlier row, or there would be none.
    ASSERT_EQ(action_count(), before + (row.got ? 1 : 0));
    if (row.got) {
      std::lock_guard<std::mutex> g(m);
      EXPECT_EQ(actions.back(), *row.got);
    }
  }
}

TEST_F(ControlServerTest, ABodyOfTheBoundIsReadWholeAndOnePastItIsRefused) {
  start();
  // A valid object of exactly the bound is read whole.
  std::string head = R"({"op":"x","pad":")";
  // The opening text is 17 bytes and the closing quote and brace are 2, so the padding is the
  // bound less 19. The second text subtracts only 1 instead of 2 and comes out one byte past the
  // bound.
  std::string fits = head + std::string(MAX_ACTION_BODY - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(fits.size(), MAX_ACTION_BODY);
  EXPECT_EQ(post("/api/action", fits).status, 200);
  // One byte more and its Content-Length is refused.
  std::string over = head + std::string(MAX_ACTION_BODY - head.size() - 1, 'a') + "\"}";
  size_t before = action_count();
  HttpReply r = post("/api/action", over);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(action_count(), before);
}

TEST_F(ControlServerTest, InvalidUtf8BodyGetsNoAnswer) {
  start();
  ::testing::internal::CaptureStderr();
  // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one. Unlike malformed JSON, which
  // gets a 400, such a body ends the connection without an answer and leaves a report on stderr.
  HttpReply r = post("/api/action", "{\"op\":\"\xC3\x28\"}");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.answered());
  EXPECT_NE(err.find("UTF-8"), std::string::npos);
  EXPECT_EQ(action_count(), 0u);
}

TEST_F(ControlServerTest, PostPathIsExactAndNotDecoded) {
  start();
  // GET paths are decoded, but here /api%2Faction is not the action route. Letter case and a
  // trailing slash count as well; only the query and the fragment are dropped, as the accepted
  // request below shows.
  for (const char* target : {"/api%2Faction", "/api/action/", "/api/Action", "/", "/api/state"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(post(target, "{}").status, 404);
  }
  EXPECT_EQ(post("/api/action?x=1#f", "{}").status, 200);
  EXPECT_EQ(action_count(), 1u);
}

TEST_F(ControlServerTest, OtherMethodsAre501WithTheStandardErrorPage) {
  start();
  // Method names are case-sensitive in HTTP, so "get" is as unknown as PUT. HEAD is refused like
  // the others although GET on the same path would work.
  for (const char* method : {"HEAD", "OPTIONS", "PUT", "DELETE", "get"}) {
    SCOPED_TRACE(method);
    HttpReply r = http_exchange(port, http_request(method, "/", host()));
    EXPECT_EQ(r.status, 501);
    EXPECT_EQ(r.status_line, "HTTP/1.0 501 Not Implemented");
    EXPECT_EQ(r.header_names(),
              (std::vector<std::string>{"Server", "Date", "Connection", "Content-Type",
                                        "Content-Length", "X-Content-Type-Options",
                                        "X-Frame-Options", "Content-Security-Policy"}));
    EXPECT_EQ(r.header("Connection"), "close");
    // An answer to HEAD has no body, so its Content-Length cannot be compared with what arrived.
    if (std::string(method) != "HEAD") {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
      EXPECT_NE(r.body.find("501"), std::string::npos);
    }
  }
}

TEST_F(ControlServerTest, EveryAnswerIsHttp10WhateverTheRequestSaid) {
  start();
  for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
    SCOPED_TRACE(version);
    for (const char* target : {"/", "/api/state", "/missing"}) {
      HttpReply r = http_exchange(
          port, std::string("GET ") + target + " " + version + "\r\nHost: localhost\r\n\r\n");
      EXPECT_EQ(r.status_line.substr(0, 9), "HTTP/1.0 ");
    }
  }
}

TEST_F(ControlServerTest, AWaitingRequestHoldsUpNoOther) {
  start();
  {
    std::lock_guard<std::mutex> g(m);
    block_actions = true;
  }
  HttpReply slow;
  std::thread t([&] { slow = post("/api/action", R"({"op":"pick_file"})"); });
  while (action_count() == 0) std::this_thread::yield();  // the action is now waiting
  EXPECT_EQ(get("/api/state").status, 200);
  {
    std::lock_guard<std::mutex> g(m);
    block_actions = false;
  }
  cv.notify_all();
  t.join();
  EXPECT_EQ(slow.status, 200);
}

// Reads until the server closes; what it sent (nothing, for a connection closed unanswered).
std::string read_to_end(tcp::socket& s) {
  // A read that fails returns 0 bytes, so the last turn appends nothing. The loop ends on an
  // orderly close and on a reset alike, so an empty result says only that no byte was received.
  std::string out;
  char buf[4096];
  boost::system::error_code ec;
  while (!ec) out.append(buf, s.read_some(asio::buffer(buf), ec));
  return out;
}

std::string exchange_on(tcp::socket& s, const std::string& request) {
  // The write sends the whole request or throws. Reading to the end then gives exactly one answer,
  // because the server closes the connection after it.
  asio::write(s, asio::buffer(request));
  return read_to_end(s);
}

TEST_F(ControlServerTest, WhileActionsWaitTheOtherRequestsAreServed) {
  start();
  // One short of the number of workers, so a single worker is left to serve the four requests
  // below while the others are held.
  const int held = static_cast<int>(REQUEST_WORKERS) - 1;
  std::vector<HttpReply> slow(REQUEST_WORKERS);
  std::vector<std::thread> clients;
  for (int i = 0; i < held; ++i)
    clients.emplace_back(
        [&, i] { slow[i] = post("/api/action", R"({"op":"pick_file","wait":1})"); });
  wait_for_held(held);
  EXPECT_EQ(get("/api/state").status, 200);
  EXPECT_EQ(get("/app.js").status, 200);
  EXPECT_EQ(get("/").status, 200);
  EXPECT_EQ(post("/api/action", R"({"op":"ring"})").status, 200);
  // With every worker held, a further request waits its turn and is answered, not dropped.
  clients.emplace_back([&] { slow[held] = post("/api/action", R"({"op":"pick_file","wait":1})"); });
  wait_for_held(held + 1);
  HttpReply queued;
  // Runs on its own thread because no worker is free to answer it. The request may arrive before
  // or after the release, and it has to be answered in both cases.
  std::thread late([&] { queued = get("/api/state"); });
  release_held();
  late.join();
  for (auto& c : clients) c.join();
  EXPECT_EQ(queued.status, 200);
  for (const auto& r : slow) EXPECT_EQ(r.status, 200);
}

TEST_F(ControlServerTest, PastTheCapTheOldestIdleConnectionIsClosedFirst) {
  start(std::chrono::seconds(30), 3);
  const std::string state_request = http_request("GET", "/api/state", host());
  std::vector<HttpReply> busy(3);
  std::vector<std::thread> clients;
  // Call it with 0, 1 and 2 in that order: it waits until exactly i + 1 actions are held. Once it
  // returns, that connection is surely busy and no longer counts as idle.
  auto hold_one = [&](int i) {
    clients.emplace_back(
        [&, i] { busy[i] = post("/api/action", R"({"op":"pick_file","wait":1})"); });
    wait_for_held(i + 1);
  };
  auto a = open_idle();
  auto b = open_idle();
  hold_one(0);           // open: a, b, busy 0
  auto c = open_idle();  // a is the oldest idle one
  // Waiting for the close before opening the next connection keeps the order of events fixed;
  // otherwise two closings could overlap.
  EXPECT_EQ(read_to_end(*a), "");
  auto d = open_idle();  // then b; the busy one is passed over
  EXPECT_EQ(read_to_end(*b), "");
  // Once answered, c is closed as well, which leaves busy 0 and d open. That makes room under the
  // cap of 3 for busy 1, and busy 2 is then the one that pushes d out.
  EXPECT_EQ(exchange_on(*c, state_request).substr(0, 13), "HTTP/1.0 200 ");
  hold_one(1);  // open: busy 0, d, busy 1
  hold_one(2);  // d goes
  EXPECT_EQ(read_to_end(*d), "");
  auto e = open_idle();  // every other one is busy: the newcomer goes
  EXPECT_EQ(read_to_end(*e), "");
  release_held();
  for (auto& t : clients) t.join();
  for (const auto& r : busy) EXPECT_EQ(r.status, 200);
  EXPECT_EQ(get("/api/state").status, 200);
}

TEST_F(ControlServerTest, StopClosesEveryConnectionAndWaitsForTheHandlerCallsUnderWay) {
  start();
  auto idle = open_idle();
  HttpReply slow;
  std::thread client([&] { slow = post("/api/action", R"({"op":"pick_file","wait":1})"); });
  wait_for_held(1);
  // Starts at a value the counter cannot take, so a stopper that never got past stop() is not
  // mistaken for one that found nothing running.
  int running_after_stop = -1;
  std::thread stopper([&] {
    server->stop();
    running_after_stop = actions_running;
  });
  // The action may be released only after this; released earlier, it could finish and be answered
  // before the stop had closed its connection.
  EXPECT_EQ(read_to_end(*idle), "");  // the stop has begun
  release_held();
  stopper.join();
  client.join();
  // Read by the stopping thread right after stop() returned, so 0 means that stop() waited for the
  // held action to leave the handler.
  EXPECT_EQ(running_after_stop, 0);
  // The action ran to its end, but its connection had been closed by the stop, so the client got
  // nothing. A client cannot conclude from silence that its action was not carried out.
  EXPECT_FALSE(slow.answered());
  const int calls = state_calls;
  boost::system::error_code ec;
  tcp::socket s(client_ioc);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
            ec);
  EXPECT_TRUE(ec) << "still accepting after stop";
  server.reset();
  EXPECT_EQ(state_calls, calls);
  EXPECT_EQ(action_count(), 1u);
}

std::string without_date(std::string answer) {
  // Two answers to the same bytes may be made in different seconds, so the value of Date is
  // replaced by a dash. The pattern stops at the carriage return and leaves the other headers as
  // they are.
  return std::regex_replace(answer, std::regex("\r\nDate: [^\r]*"), "\r\nDate: -");
}

TEST_F(ControlServerTest, BytesHandledInProcessGetTheAnswerASocketGets) {
  start();
  const Handler h = handler();
  const std::string p = std::to_string(port);
  struct Row {
    std::string what;
    std::string bytes;
    // Independent of `failure`: a head cut short, or no bytes at all, gives neither an answer nor
    // a failure, because a client that leaves early is nothing to report.
    bool answered;
    bool failure;
  };
  // The lengths fit the bodies exactly except where a row says otherwise: {"op":"ring"} is 13
  // bytes, which is also the chunk size d in hexadecimal, and {"fail":"x"} is 12.
  const std::vector<Row> rows = {
      {"state", "GET /api/state HTTP/1.1\r\nHost: localhost\r\n\r\n", true, false},
      {"page", "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", true, false},
      {"file", "GET /assets/logo.png HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", true, false},
      {"missing", "GET /nope HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", true, false},
      {"foreign host", "GET / HTTP/1.0\r\nHost: example.com\r\n\r\n", true, false},
      {"HEAD", "HEAD / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", true, false},
      {"action",
       "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p +
           "\r\nContent-Length: 13\r\n\r\n{\"op\":\"ring\"}",
       true, false},
      {"foreign sender",
       "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil\r\n\r\n", true, false},
      {"body shorter than said",
       "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 50\r\n\r\n{\"op\":\"x\"}",
       true, false},
      {"bad JSON", "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc",
       true, false},
      {"failing action",
       "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 12\r\n\r\n{\"fail\":\"x\"}",
       true, false},
      {"bad length", "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: x\r\n\r\n{}",
       true, false},
      {"length past the bound",
       "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000001\r\n\r\n{}", true,
       false},
      {"chunked body",
       "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked"
       "\r\n\r\nd\r\n{\"op\":\"ring\"}\r\n0\r\n\r\n",
       true, false},
      {"bad chunk",
       "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked"
       "\r\n\r\nzz\r\n",
       false, true},
      {"bad UTF-8",
       "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\n\"\xFF\"", false,
       true},
      {"bad head", "GET / HTTP/9\r\n\r\n", false, true},
      {"head too long", "GET /" + std::string(70000, 'a'), false, true},
      {"head cut short", "GET /api/state HTTP/1.1\r\nHost: local", false, false},
      {"nothing", "", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The port is passed in because the bytes have no connection to take it from, and the row with
    // an Origin is accepted only if that names this port. Both routes use handlers over the same
    // fixture, so an accepted action is carried out twice per row.
    Exchange in_process = exchange_bytes(h, port, row.bytes);
    ::testing::internal::CaptureStderr();
    // Closes the sending side after the bytes, which gives the server the same end of input as the
    // byte string has in the call above.
    HttpReply r = http_exchange(port, row.bytes, true);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!in_process.answer.empty(), row.answered);
    EXPECT_EQ(!in_process.failure.empty(), row.failure);
    EXPECT_EQ(without_date(in_process.answer), without_date(r.raw));
    if (row.failure) {
      EXPECT_NE(err.find("control server: " + in_process.failure), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(ControlServerTest, SilentAndStalledClientsAreCutOffAfterTheTimeout) {
  // The time-out is the server's own; a short one keeps this test quick.
  start(std::chrono::milliseconds(100));
  // A client can stall before the first byte, inside the head, or inside the body, here after 5 of
  // the 10 bytes promised. The last case differs from a body ended early by closing: this client
  // keeps its side open, so the action must not run.
  for (const std::string partial : {"", "GET /api/state HTTP/1.0\r\nHost: 127",
                                    "POST /api/action HTTP/1.0\r\nHost: localhost\r\n"
                                    "Content-Length: 10\r\n\r\n{\"op\""}) {
    SCOPED_TRACE(partial);
    auto started = std::chrono::steady_clock::now();
    HttpReply r = http_exchange(port, partial);
    EXPECT_FALSE(r.answered());
    // Far more than the 100 ms needed, to allow for a slow machine, yet below the default of 30 s,
    // so a server that ignored the given time-out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  EXPECT_EQ(action_count(), 0u);
}

TEST_F(ControlServerTest, StopEndsTheAcceptLoop) {
  start();
  EXPECT_EQ(get("/api/state").status, 200);
  server->stop();
  server->stop();  // a second stop returns too
  asio::io_context ioc;
  tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
            ec);
  EXPECT_TRUE(ec) << "still accepting after stop";
}

// Holds ports as another program would: bound and listening.
struct PortHolder {
  asio::io_context ioc;
  // Keeps the acceptors open, and with them the ports taken, until the holder goes. The io_context
  // is declared first because it must outlive them.
  std::vector<std::unique_ptr<tcp::acceptor>> held;
  // Returns false when the port cannot be bound or listened on; the acceptor is then destroyed on
  // return and holds nothing. Listening matters as well as binding, since address reuse may let a
  // second socket bind to a port on which nobody listens.
  bool hold(int port) {
    auto a = std::make_unique<tcp::acceptor>(ioc);
    boost::system::error_code ec;
    a->open(tcp::v4(), ec);
    // As another copy of this program would, so connections of busy test machines lingering in
    // TIME_WAIT do not count as holders.
    enable_address_reuse(*a);
    a->bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
            ec);
    if (ec) return false;
    a->listen(16, ec);
    if (ec) return false;
    held.push_back(std::move(a));
    return true;
  }
};

// Twelve consecutive free ports, found by trying bases until all twelve bind.
int free_range_base() {
  // Below the usual ephemeral ranges, where the system hands out client ports.
  for (int base = 20100; base < 32000; base += 37) {
    // Made anew for each base, so the ports of a failed attempt are let go, and those of a
    // successful one are free again when the caller gets the base.
    PortHolder probe;
    bool all = true;
    // Tries base to base + 12 and stops at the first port that is taken. The one past the twelve
    // has to be free too, so that the caller's last check finds a free port just out of reach.
    for (int p = base; p < base + 13 && all; ++p) all = probe.hold(p);
    if (all) return base;
  }
  // No base below 32000 worked; the caller's assertion that the base is above 0 then stops the
  // test.
  return -1;
}

TEST_F(ControlServerTest, TheFirstFreeOfTwelvePortsIsChosen) {
  int base = free_range_base();
  ASSERT_GT(base, 0);
  PortHolder holder;
  for (int p = base; p < base + 4; ++p) ASSERT_TRUE(holder.hold(p));
  // With a base of 20100, ports 20100 to 20103 are held and 20104 must be returned: the lowest
  // free one, in order.
  EXPECT_EQ(pick_free_port("127.0.0.1", base), base + 4);
  // Takes the remaining eight, base + 4 to base + 11. That pick_free_port() returned the first of
  // them does not keep it taken, or this hold would fail.
  for (int p = base + 4; p < base + 12; ++p) ASSERT_TRUE(holder.hold(p));
  try {
    pick_free_port("127.0.0.1", base);
    ADD_FAILURE() << "no failure with all twelve ports taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "לא נמצא פורט פנוי לממשק");
  }
  // The thirteenth port is not among those tried even though it is free.
}

}  // namespace
}  // namespace veltano
