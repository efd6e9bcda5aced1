// The control server: the connections on the I/O threads and the workers that carry requests
// through the shared steps of http_exchange; what each path answers is in routes.cpp.
#include "app/ui/control_server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/base/messages.h"
#include "app/base/threads.h"
#include "app/ui/http_exchange.h"

namespace veltano {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// After the answer, what the client still sends is read and dropped for at most this long.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = 4 * 1024 * 1024;

using Request = HttpRequest;
using Response = HttpResponse;

void report(const std::string& what) {
  std::fprintf(stderr, "control server: %s\n", what.c_str());
  std::fflush(stderr);
}

// Runs `loop` (an io_context's or the pool's run) until it returns: a failure that escapes a
// completion is reported and the loop goes on.
template <class Fn>
void run_reporting(const char* what, Fn&& loop) {
  for (;;) {
    const std::string failure = failure_of_call(loop);
    if (failure.empty()) return;
    report(std::string(what) + ": " + failure);
  }
}

class Session;

}  // namespace

std::size_t io_thread_count() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MAX_IO_THREADS);
}

struct ControlServer::Impl {
  Handler handler;
  PeerCheck peers;
  std::chrono::milliseconds timeout{30000};
  std::size_t max_connections = MAX_CONNECTIONS;
  std::size_t io_count = io_thread_count();
  // One loop per I/O thread, each run by its thread alone: a connection lives on one loop from
  // accept to close, so its steps run in turn without a strand, and the loops share no lock.
  // The listener (accepting, its retry, the shutdown) is on the first; the connections go to
  // the loops in turn.
  std::vector<std::unique_ptr<asio::io_context>> loops = make_loops(io_count);
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  std::size_t next_loop = 0;
  tcp::acceptor acceptor{*loops.front()};
  asio::steady_timer retry{*loops.front()};
  // Accepts kept waiting at once (one per loop): a burst of connections is taken in one wake of
  // the listener's loop rather than one wake each. Those parked behind the retry timer are
  // counted here; both are touched only on the listener's loop.
  std::size_t accepts_parked = 0;
  int port = 0;
  std::vector<std::thread> io_threads_running;
  // The "ui-request" workers that run the routes and the handler: a pool with no threads of
  // its own, run by named threads of ours. Jobs not yet begun when it stops are dropped; those
  // under way are waited for.
  asio::thread_pool workers{0};
  std::vector<std::thread> worker_threads;

  // Every open connection by number, which is also their age; under live_m, held only to look
  // up, add or remove.
  std::mutex live_m;
  std::map<std::uint64_t, std::shared_ptr<Session>> live;
  std::uint64_t next_id = 0;
  std::atomic<bool> stopping{false};

  // stop() against start() and against a second stop().
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  enum class StopState { none, running, done } stop_state = StopState::none;

  static std::vector<std::unique_ptr<asio::io_context>> make_loops(std::size_t count) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }
  void accept_next();
  void on_accept(const boost::system::error_code& ec, tcp::socket socket);
  void close_oldest_idle_past_cap();
  void hand_off(std::uint64_t id, Request req, std::string body, PeerRights rights);
  // What the owner of the client's socket may do; none when it cannot be established.
  PeerRights rights_of_peer(const tcp::socket& socket) const;
  void deliver(std::uint64_t id, RoutedAnswer out);
  void forget(std::uint64_t id) {
    std::lock_guard<std::mutex> g(live_m);
    live.erase(id);
  }
  void shut_down();
};

namespace {

// One connection, driven on its I/O thread from its first byte to its close: read the head
// under the deadline, decide_on_head on it, read the body when it is wanted, hand the request to a
// worker, write the answer under a second deadline, then half-close and drain what the client
// still sends.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ControlServer::Impl& server, std::uint64_t id, tcp::socket socket)
      : server_(server), id_(id), socket_(std::move(socket)), deadline_(socket_.get_executor()) {}

  std::uint64_t id() const { return id_; }
  // Waiting on the client, not on the server: the first to go when too many are open. Any
  // thread; the steps that change it run on the connection's loop.
  bool idle() const {
    const Phase p = phase_.load();
    return p == Phase::reading || p == Phase::draining;
  }
  // Runs `fn` on the connection's own loop, where all its steps run in turn.
  template <class Fn>
  void on_own_loop(Fn&& fn) {
    asio::post(socket_.get_executor(), std::forward<Fn>(fn));
  }

  // The first step of a connection, before any byte of it is read: who is at the other end.
  void begin() {
    rights_ = server_.rights_of_peer(socket_);
    move_deadline(Clock::now() + server_.timeout);
    read_head();
  }

  void deliver(RoutedAnswer out) {
    if (phase_ != Phase::working) return;
    if (!out.answer) {
      if (!out.failure.empty()) report(out.failure);
      return close();
    }
    write(std::move(*out.answer));
  }

  void close() {
    if (phase_ == Phase::closed) return;
    auto self = shared_from_this();  // the server's entry may be the last owner
    phase_ = Phase::closed;
    boost::system::error_code ignored;
    socket_.close(ignored);
    deadline_.cancel();
    server_.forget(id_);
  }

 private:
  enum class Phase { reading, working, writing, draining, closed };
  using Clock = asio::steady_timer::clock_type;

  // One wait for the whole connection: a later deadline only moves `due_`, and the wait, when
  // it ends early, waits again for the rest; only an earlier one sets the timer anew. So the
  // steps of an ordinary exchange arm the timer once or twice.
  void move_deadline(Clock::time_point due) {
    due_ = due;
    if (!waiting_ || due_ < deadline_.expiry()) {
      deadline_.expires_at(due_);  // a wait under way ends as aborted and does nothing
      wait_deadline();
    }
  }

  void wait_deadline() {
    waiting_ = true;
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec == asio::error::operation_aborted || self->phase_ == Phase::closed) return;
      self->waiting_ = false;
      // Stalled past the deadline: nothing to answer.
      if (Clock::now() >= self->due_) return self->close();
      if (self->due_ == Clock::time_point::max()) return;  // with a worker: no deadline
      self->deadline_.expires_at(self->due_);
      self->wait_deadline();
    });
  }

  void read_head() {
    head_.emplace();
    bound_parser(*head_);
    http::async_read_header(
        socket_, buffer_, *head_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  // Ends the exchange for a read that did not end well (closed for a client gone or a malformed
  // request, the 400 page for a bad length) and says so; false for a read that ended well.
  bool read_ended(const beast::error_code& ec) {
    switch (read_end_of(ec)) {
      case RequestReadEnd::gone:
        close();
        return true;
      case RequestReadEnd::malformed:
        report(malformed_request_text(ec));
        close();
        return true;
      case RequestReadEnd::bad_length:
        write(bad_request_page());
        return true;
      case RequestReadEnd::done:
        break;
    }
    return false;
  }

  void on_head(const beast::error_code& ec) {
    if (phase_ != Phase::reading) return close();
    if (read_ended(ec)) return;
    HeadDecision d;
    const std::string failure = failure_of_call(
        [&] { d = decide_on_head(server_.handler, head_->get(), server_.port, rights_); });
    if (!failure.empty()) {
      report(failure);
      return close();
    }
    if (d.answer) return write(std::move(*d.answer), std::move(d.ready_text));
    if (!d.read_body) return hand_off(head_->release(), std::string());
    body_.emplace(std::move(*head_));
    head_.reset();
    http::async_read(
        socket_, buffer_, *body_,
        [self = shared_from_this()](beast::error_code e, std::size_t) { self->on_body(e); });
  }

  void on_body(const beast::error_code& ec) {
    if (phase_ != Phase::reading) return close();
    // A client that closes its side early gives a shorter body; one that stalls gets no
    // answer (the deadline closes it).
    if (ec != http::error::partial_message && read_ended(ec)) return;
    http::request<http::string_body> req = body_->release();
    body_.reset();
    hand_off(Request(std::move(req.base())), std::move(req.body()));
  }

  void hand_off(Request req, std::string body) {
    phase_ = Phase::working;
    due_ = Clock::time_point::max();  // the handler may wait for minutes (the file dialog)
    head_.reset();
    buffer_.consume(buffer_.size());
    server_.hand_off(id_, std::move(req), std::move(body), rights_);
  }

  // The answer, and after its head, when given, the shared text as its body.
  void write(Response answer, std::shared_ptr<const std::string> ready_text = nullptr) {
    phase_ = Phase::writing;
    move_deadline(Clock::now() + server_.timeout);
    auto written = [self = shared_from_this()](beast::error_code, std::size_t) {
      // A client that went away before reading its answer is nobody's failure.
      if (self->phase_ == Phase::writing) self->linger();
    };
    if (ready_text) {
      ready_text_ = std::move(ready_text);
      ready_answer_.emplace(ready_state_response(std::move(answer), *ready_text_));
      http::async_write(socket_, *ready_answer_, std::move(written));
    } else {
      answer_.emplace(std::move(answer));
      http::async_write(socket_, *answer_, std::move(written));
    }
  }

  // Half-closes, then reads and drops what the client still sends until it closes: unread
  // request bytes would otherwise turn the close into a reset that can destroy the answer in
  // flight.
  void linger() {
    phase_ = Phase::draining;
    answer_.reset();
    ready_answer_.reset();
    ready_text_.reset();
    head_.reset();
    body_.reset();
    buffer_.consume(buffer_.size());
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    move_deadline(Clock::now() + LINGER_TIME);
    drain();
  }

  void drain() {
    if (dropped_ >= LINGER_BYTES) return close();
    socket_.async_read_some(buffer_.prepare(DRAIN_CHUNK),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec || self->phase_ != Phase::draining) return self->close();
                              self->dropped_ += n;  // never committed: the bytes are dropped
                              self->drain();
                            });
  }

  static constexpr std::size_t DRAIN_CHUNK = 8192;

  ControlServer::Impl& server_;
  const std::uint64_t id_;
  tcp::socket socket_;
  // The connection's deadline, which `due_` may have moved past the timer's expiry.
  asio::steady_timer deadline_;
  Clock::time_point due_;
  bool waiting_ = false;
  std::atomic<Phase> phase_{Phase::reading};
  beast::flat_buffer buffer_;  // what has arrived and is not parsed yet
  std::optional<RequestHeadParser> head_;
  std::optional<RequestBodyParser> body_;
  std::optional<Response> answer_;
  std::optional<ReadyStateResponse> ready_answer_;
  std::shared_ptr<const std::string> ready_text_;  // what ready_answer_ points into
  std::size_t dropped_ = 0;
  PeerRights rights_;
};

}  // namespace

void ControlServer::Impl::accept_next() {
  asio::io_context& loop = *loops[next_loop++ % loops.size()];
  acceptor.async_accept(loop, [this](const boost::system::error_code& ec, tcp::socket socket) {
    on_accept(ec, std::move(socket));
  });
}

void ControlServer::Impl::on_accept(const boost::system::error_code& ec, tcp::socket socket) {
  if (stopping || ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors or memory: try again a little later instead of spinning.
    report("accept failed: " + ec.message());
    // The first failure arms the timer; the accepts failing after it wait for the same one.
    if (accepts_parked++ > 0) return;
    retry.expires_after(std::chrono::milliseconds(100));
    retry.async_wait([this](const boost::system::error_code& e) {
      const std::size_t parked = std::exchange(accepts_parked, 0);
      if (e || stopping || !acceptor.is_open()) return;
      for (std::size_t i = 0; i < parked; ++i) accept_next();
    });
    return;
  }
  std::shared_ptr<Session> session;
  {
    std::lock_guard<std::mutex> g(live_m);
    session = std::make_shared<Session>(*this, next_id++, std::move(socket));
    live.emplace(session->id(), session);
  }
  session->on_own_loop([session] { session->begin(); });
  close_oldest_idle_past_cap();
  accept_next();
}

// Busy connections are kept: their answer is on its way. When every other one is busy, the
// newcomer itself is the oldest idle one.
// The victim leaves the count at once and is closed on its own loop, unless it has become
// busy meanwhile: then it is counted again and kept.
void ControlServer::Impl::close_oldest_idle_past_cap() {
  std::lock_guard<std::mutex> g(live_m);
  while (live.size() > max_connections) {
    auto victim = std::find_if(live.begin(), live.end(),
                               [](const auto& entry) { return entry.second->idle(); });
    if (victim == live.end()) return;
    std::shared_ptr<Session> s = victim->second;
    live.erase(victim);
    s->on_own_loop([this, s] {
      if (!s->idle()) {
        std::lock_guard<std::mutex> again(live_m);
        // Once stopping, shut_down has taken the others already: this one is closed here.
        if (!stopping) {
          live.emplace(s->id(), s);
          return;
        }
      }
      s->close();
    });
  }
}

PeerRights ControlServer::Impl::rights_of_peer(const tcp::socket& socket) const {
  try {
    boost::system::error_code ec_local, ec_remote;
    const tcp::endpoint local = socket.local_endpoint(ec_local);
    const tcp::endpoint remote = socket.remote_endpoint(ec_remote);
    // A connection reset before this step has no peer left to ask about.
    PeerIdentity who = ec_local || ec_remote ? PeerIdentity{} : peers.identify(local, remote);
    return peers.policy->rights_of(who);
  } catch (const std::exception& e) {
    // Neither the lookup nor the policy is meant to throw; when one does, the peer gets nothing.
    report(std::string("peer lookup: ") + e.what());
  } catch (...) {
    report("peer lookup: unknown failure");
  }
  return PeerRights{};
}

void ControlServer::Impl::hand_off(std::uint64_t id, Request req, std::string body,
                                   PeerRights rights) {
  // Once stopped the pool drops the job, and shut_down closes the connection.
  asio::post(workers, [this, id, req = std::move(req), body = std::move(body), rights] {
    deliver(id, route_guarded(handler, req, body, rights));
  });
}

void ControlServer::Impl::deliver(std::uint64_t id, RoutedAnswer out) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> g(live_m);
    auto it = live.find(id);
    if (it == live.end()) return;  // closed meanwhile: the answer has nobody to go to
    s = it->second;
  }
  s->on_own_loop([s, out = std::move(out)]() mutable { s->deliver(std::move(out)); });
}

void ControlServer::Impl::shut_down() {
  std::map<std::uint64_t, std::shared_ptr<Session>> all;
  {
    std::lock_guard<std::mutex> g(live_m);
    stopping = true;
    all = std::move(live);
    live.clear();
  }
  boost::system::error_code ec;
  acceptor.close(ec);
  retry.cancel();
  for (auto& entry : all) {
    std::shared_ptr<Session> s = entry.second;
    s->on_own_loop([s] { s->close(); });
  }
}

ControlServer::ControlServer(const std::string& host, int port, Handler handler,
                             std::chrono::milliseconds request_timeout, std::size_t max_connections,
                             PeerCheck peers)
    : impl_(std::make_unique<Impl>()) {
  if (!peers.policy || !peers.identify)
    throw std::invalid_argument("the control server needs a peer policy and lookup");
  impl_->peers = std::move(peers);
  impl_->handler = std::move(handler);
  impl_->timeout = request_timeout;
  impl_->max_connections = std::max<std::size_t>(max_connections, 1);
  tcp::endpoint endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol());
  enable_address_reuse(impl_->acceptor);
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  impl_->port = impl_->acceptor.local_endpoint().port();
}

ControlServer::~ControlServer() { stop(); }

void ControlServer::start() {
  std::lock_guard<std::mutex> g(impl_->m);
  if (impl_->started || impl_->stop_state != Impl::StopState::none) return;
  Impl* impl = impl_.get();
  try {
    for (std::size_t i = 0; i < REQUEST_WORKERS; ++i)
      impl->worker_threads.push_back(start_named_thread(
          "ui-request", [impl] { run_reporting("worker", [impl] { impl->workers.attach(); }); }));
  } catch (...) {
    impl->workers.stop();
    for (auto& t : impl->worker_threads) t.join();
    impl->worker_threads.clear();
    throw;
  }
  for (auto& loop : impl->loops) impl->keep_running.push_back(asio::make_work_guard(*loop));
  for (std::size_t i = 0; i < impl->io_count; ++i) impl->accept_next();
  // Until this thread runs, nothing else touches the loop; without it, stop() finds the server
  // never started and only closes the listener.
  try {
    for (std::size_t i = 0; i < impl->io_count; ++i)
      impl->io_threads_running.push_back(start_named_thread("ui-http", [impl, i] {
        run_reporting("I/O loop", [impl, i] { impl->loops[i]->run(); });
      }));
  } catch (...) {
    // The threads that run are stopped and joined by stop() like a started server's; with
    // none, stop() only closes the listener.
    if (impl->io_threads_running.empty())
      impl->keep_running.clear();
    else
      impl->started = true;
    throw;
  }
  impl->started = true;
}

void ControlServer::stop() {
  Impl* impl = impl_.get();
  std::unique_lock<std::mutex> lk(impl->m);
  if (impl->stop_state == Impl::StopState::done) return;
  if (impl->stop_state == Impl::StopState::running) {
    impl->cv.wait(lk, [impl] { return impl->stop_state == Impl::StopState::done; });
    return;
  }
  impl->stop_state = Impl::StopState::running;
  const bool started = impl->started;
  lk.unlock();
  if (started) {
    asio::post(*impl->loops.front(), [impl] { impl->shut_down(); });
    // The workers first: once they are joined nothing posts to the loops any more, and each
    // loop, out of sockets and timers, returns.
    impl->workers.stop();
    for (auto& t : impl->worker_threads) t.join();
    for (auto& guard : impl->keep_running) guard.reset();
    for (auto& t : impl->io_threads_running) t.join();
  } else {
    impl->workers.stop();
    for (auto& t : impl->worker_threads) t.join();
    boost::system::error_code ec;
    impl->acceptor.close(ec);
  }
  lk.lock();
  impl->stop_state = Impl::StopState::done;
  impl->cv.notify_all();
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
  // Said where start-up failures are said (error.log, stderr), before any settings are read.
  throw std::runtime_error(say(Language::he, "desktop.no_free_port"));
}

}  // namespace veltano
