// The control page's HTTP server on the loopback address (Boost.Beast over Boost.Asio): the
// connections, their deadlines and the workers. What each path answers (the page and its files,
// GET /api/state, POST /api/action, the settings' backup GET /api/export and restore POST
// /api/import) is routes.h.
//
// Model: a few I/O threads, "ui-http" (io_thread_count), accept and read and write every
// connection asynchronously, each step under a deadline and each connection's steps in turn
// (each I/O thread runs a loop of its own, and a connection stays on one); they never touch the
// disk, and of the handler they call only ready_state_text: a GET /api/state whose text is made
// already and current is answered there at once, as the page polls it every second. Writing that
// text anew (once a second, or after a change) reads the disk and waits on the stores' locks, so
// that request goes to a worker like the rest. The routes and the handler calls run on a small
// fixed pool of "ui-request" workers (an asio::thread_pool run by named threads), so a handler
// that waits (the file dialog waits for the main thread) holds up neither the I/O threads nor
// the other requests while a worker is free. One request and one HTTP/1.0 response per
// connection, read and written by Beast's own parser and serializer (http_exchange.h): the head
// first, then the body only when the head calls for it. A Content-Length the parser refuses, or
// one past MAX_ACTION_BODY, is answered 400 unread. Requests that fail where no rule answers are
// written to stderr and the connection is closed unanswered. At most `max_connections` are open at
// once: past that the oldest idle one (still sending its request, or being drained after its
// answer) is closed.
//
// Who is at the other end is asked once per connection, as its first step before any byte is
// read: the owner of the client's socket (peer_identity.h), and what the server's policy lets
// that owner do (peer_policy.h). The routes then refuse what those rights leave out.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include "app/ui/peer_identity.h"
#include "app/ui/peer_policy.h"
#include "app/ui/routes.h"

namespace veltano {

inline constexpr std::size_t MAX_ACTION_BODY = 1000000;
// Open connections at once; enough for every tab of a page many times over, few enough that a
// flood of idle sockets costs a bounded number of descriptors.
inline constexpr std::size_t MAX_CONNECTIONS = 256;
// Workers that run the routes and the handler. Only so many requests can wait inside the
// handler at once (a file dialog per tab); the rest queue until one returns.
inline constexpr std::size_t REQUEST_WORKERS = 4;
// "ui-http" threads at most; fewer on a machine with fewer cores. Two measured faster than one
// on two cores (the kernel's socket work of the answers then uses both); more were not measured.
inline constexpr std::size_t MAX_IO_THREADS = 2;
// The "ui-http" threads a server starts on this machine: one per core, 1 to MAX_IO_THREADS.
std::size_t io_thread_count();

// How the server learns a connection's rights: who owns the client's socket, and what the
// policy lets that owner do. Both are called on the I/O threads, several at once.
struct PeerCheck {
  std::shared_ptr<const PeerPolicy> policy = std::make_shared<OwnUserPolicy>();
  // (the accepted socket's own endpoint, the peer's endpoint) to the owner.
  std::function<PeerIdentity(const boost::asio::ip::tcp::endpoint&,
                             const boost::asio::ip::tcp::endpoint&)>
      identify = identify_peer;
};

class ControlServer {
 public:
  // Binds and listens on host:port (0 = the system chooses); throws when it cannot.
  // `request_timeout` bounds the reading of one request, and separately the writing of its
  // answer, so a silent or stalled client cannot hold its connection for good; the handler's
  // own time is not bounded. `peers` decides what each connection may do.
  ControlServer(const std::string& host, int port, Handler handler,
                std::chrono::milliseconds request_timeout = std::chrono::seconds(30),
                std::size_t max_connections = MAX_CONNECTIONS, PeerCheck peers = {});
  // Stops (see stop); after it nothing of the server runs or calls the handler.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Starts the "ui-http" thread and the workers. Once only.
  void start();
  // Closes the listener and every open connection (their requests go unanswered), drops the
  // requests not yet handled, waits for handler calls under way to return, and joins every
  // thread. Any thread but the server's own; a second call returns once the first has ended.
  void stop();
  // The port actually listened on.
  int port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The exchange of one connection whose client sent `received` and then closed its sending
// side, run in the calling thread through the same parsing, routes and handler calls as the
// server's connections of a peer with `rights`: what the server would send back (empty when it
// would close without an answer) and what it would write to stderr (empty when nothing). For
// fuzzing and tests.
struct Exchange {
  std::string answer;
  std::string failure;
};
Exchange exchange_bytes(const Handler& handler, int port, std::string_view received,
                        const PeerRights& rights = FULL_RIGHTS);

// The first of the twelve ports from `first` whose bind on `host` succeeds (each socket closed
// again); throws std::runtime_error("לא נמצא פורט פנוי לממשק") when none does.
int pick_free_port(const std::string& host, int first);

// Address reuse as each platform means it safely: SO_REUSEADDR on Linux (rebinding over
// TIME_WAIT only); SO_EXCLUSIVEADDRUSE on Windows, whose SO_REUSEADDR would let two listeners
// share a port (platform halves: control_server_win.cpp, control_server_posix.cpp).
void enable_address_reuse(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace veltano
