// The control page's HTTP server on the loopback address (Boost.Beast over Boost.Asio): the
// page and its files, GET /api/state and POST /api/action.
//
// Model: one accept loop on the thread "ui-http", every connection on a thread of its own that
// blocks on its own socket; one request and one HTTP/1.0 response per connection. Requests that
// fail where no rule answers are written to stderr and the connection is closed unanswered.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "app/base/json.h"

namespace veltano {

// What the server asks of the controller, and the two folders it serves files from. Fixed when
// the server starts; called on request threads, several at once.
struct Handler {
  std::function<Json()> build_state;
  std::function<Json(const Json&)> handle_action;  // may throw: answered 500
  std::filesystem::path web_dir;
  std::filesystem::path assets_dir;
};

inline constexpr std::size_t MAX_ACTION_BODY = 1000000;

class ControlServer {
 public:
  // Binds and listens on host:port (0 = the system chooses); throws when it cannot.
  // `request_timeout` bounds the reading of one request, and separately the writing of its
  // answer, so a silent or stalled client cannot hold its thread for good.
  ControlServer(const std::string& host, int port, Handler handler,
                std::chrono::milliseconds request_timeout = std::chrono::seconds(30));
  // Stops the loop, closes the connections still open and waits for their threads.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Starts the accept loop on "ui-http". Once only.
  void start();
  // Ends the accept loop and returns once it has ended; requests under way go on. Any thread.
  void stop();
  // The port actually listened on.
  int port() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The first of the twelve ports from `first` whose bind on `host` succeeds (each socket closed
// again); throws std::runtime_error("לא נמצא פורט פנוי לממשק") when none does.
int pick_free_port(const std::string& host, int first);

// Address reuse as each platform means it safely: SO_REUSEADDR on Linux (rebinding over
// TIME_WAIT only); SO_EXCLUSIVEADDRUSE on Windows, whose SO_REUSEADDR would let two listeners
// share a port (platform halves: control_server_win.cpp, control_server_posix.cpp).
void enable_address_reuse(boost::asio::ip::tcp::acceptor& acceptor);

// Starts the detached thread that serves one connection; throws std::system_error when it cannot.
// On Linux it gets a stack of CONNECTION_STACK_BYTES: glibc's default of 8 MB per thread makes
// every connection pay for mapping and trimming a stack that one request never uses.
inline constexpr std::size_t CONNECTION_STACK_BYTES = 1024 * 1024;
void start_connection_thread(const std::string& name, std::function<void()> body);

// Pieces of the routing, exposed for tests.
std::string percent_decode(std::string_view text);  // %XX to bytes, then bad UTF-8 as U+FFFD
std::string mime_type_of(const std::filesystem::path& file);
std::string http_date(std::chrono::system_clock::time_point t);  // IMF-fixdate

}  // namespace veltano
