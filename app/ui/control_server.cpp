// The control server: the exchange of one connection, and the I/O thread and workers that carry
// connections through it; what each path answers is in routes.cpp.
#include "app/ui/control_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/base/messages.h"
#include "app/base/threads.h"

namespace veltano {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t HEAD_LIMIT = 64 * 1024;
// After the answer, what the client still sends is read and dropped for at most this long.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = 4 * 1024 * 1024;

using Request = HttpRequest;
using Response = HttpResponse;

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

// Beast refuses a Content-Length with a sign, or one it cannot read, before the program's own
// whole-number rule has its say; so the field is renamed before parsing and its first value is
// kept for that rule.
std::string set_aside_content_length(std::string_view head, std::optional<std::string>& raw) {
  std::string out;
  out.reserve(head.size() + 32);
  size_t pos = 0;
  bool request_line = true;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    eol = eol == std::string_view::npos ? head.size() : eol + 2;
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

Request parse_head(std::string_view head, std::optional<std::string>& raw_length) {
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

// The end of the head (just past its blank line) within what has arrived; absent while more
// is needed. Like a read that stops at the limit, the blank line must come within HEAD_LIMIT.
std::optional<std::size_t> head_end(std::string_view received) {
  size_t at = received.substr(0, HEAD_LIMIT).find("\r\n\r\n");
  if (at != std::string_view::npos) return at + 4;
  if (received.size() >= HEAD_LIMIT)
    throw std::runtime_error("request head longer than " + std::to_string(HEAD_LIMIT) + " bytes");
  return std::nullopt;
}

// What the head alone decides, on the I/O thread: an answer that needs neither the disk nor
// the handler, or how many body bytes to read before the request goes to a worker.
struct Prepared {
  Request request;
  std::optional<Response> answer;
  std::size_t body_bytes = 0;
};

Prepared prepare(std::string_view head, int port, const PeerRights& rights) {
  Prepared p;
  std::optional<std::string> raw_length;
  p.request = parse_head(head, raw_length);
  p.answer = check_head(p.request, port);
  // A change the peer may not make is refused without its body: nothing of it is read.
  const bool refused = !rights.read || (!rights.change && asks_to_change(p.request));
  if (!p.answer && !refused && p.request.method() == http::verb::post) {
    long long length = 0;
    if (raw_length && !raw_length->empty()) {
      auto n = whole_number(Json(*raw_length));
      if (!n) throw std::runtime_error("Content-Length is not a whole number: " + *raw_length);
      length = *n;
    }
    p.body_bytes =
        length <= 0 ? 0 : static_cast<std::size_t>(std::min<long long>(length, MAX_ACTION_BODY));
  }
  return p;
}

// The bytes of the answer, as Beast's serializer writes them to a socket.
std::string to_wire(Response& res) {
  std::string out;
  out.reserve(res.body().size() + 512);
  http::serializer<false, http::string_body> sr{res};
  beast::error_code ec;
  while (!ec && !sr.is_done()) {
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      std::size_t n = 0;
      for (const auto& b : beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      sr.consume(n);
    });
  }
  if (ec) throw beast::system_error(ec);
  return out;
}

// A failure where no rule answers becomes the text that goes to stderr.
template <class Fn>
Exchange exchange_guarded(Fn&& fn) {
  Exchange out;
  try {
    out.answer = fn();
  } catch (const std::exception& e) {
    out.answer.clear();
    out.failure = e.what();
    if (out.failure.empty()) out.failure = "unknown failure";
  } catch (...) {
    out.answer.clear();
    out.failure = "unknown failure";
  }
  return out;
}

Exchange answer_routed(const Handler& handler, const Request& req, const std::string& body,
                       const PeerRights& rights) {
  return exchange_guarded([&] {
    Response res = route(handler, req, body, rights);
    return to_wire(res);
  });
}

// A fixed set of "ui-request" threads that run jobs in order of arrival. Jobs not yet begun
// when it stops are dropped; those under way are waited for.
class WorkerPool {
 public:
  ~WorkerPool() { stop(); }

  void start(std::size_t count) {
    std::lock_guard<std::mutex> g(m_);
    for (std::size_t i = 0; i < count && !stopping_; ++i)
      threads_.push_back(start_named_thread("ui-request", [this] { run(); }));
  }

  // False once stopping: the job is dropped.
  bool submit(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (stopping_ || threads_.empty()) return false;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return true;
  }

  void stop() {
    std::vector<std::thread> threads;
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> g(m_);
      stopping_ = true;
      dropped.swap(jobs_);
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      cv_.wait(lk, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      job();
      job = nullptr;  // what it holds goes before the next wait
      lk.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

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
  WorkerPool workers;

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
  void deliver(std::uint64_t id, Exchange out);
  void forget(std::uint64_t id) {
    std::lock_guard<std::mutex> g(live_m);
    live.erase(id);
  }
  void shut_down();
};

namespace {

// One connection, driven on the I/O thread from its first byte to its close: read the head
// and the body under one deadline, hand the request to a worker, write the answer under a
// second deadline, then half-close and drain what the client still sends.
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
  // Runs `fn` on the connection's loop, where all its steps run.
  template <class Fn>
  void on_strand(Fn&& fn) {
    asio::post(socket_.get_executor(), std::forward<Fn>(fn));
  }

  // The first step of a connection, before any byte of it is read: who is at the other end.
  void begin() {
    rights_ = server_.rights_of_peer(socket_);
    move_deadline(Clock::now() + server_.timeout);
    read_head();
  }

  void deliver(Exchange out) {
    if (phase_ != Phase::working) return;
    if (!out.failure.empty()) {
      report(out.failure);
      close();
      return;
    }
    write(std::move(out.answer));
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
    std::optional<std::size_t> end;
    try {
      end = head_end(buf_);
    } catch (const std::exception& e) {
      report(e.what());
      close();
      return;
    }
    if (end) {
      on_head(*end);
      return;
    }
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              // Gone, stalled past the deadline, or closed by the server:
                              // nothing to answer.
                              if (ec || self->phase_ != Phase::reading) return self->close();
                              self->buf_.append(self->chunk_.data(), n);
                              self->read_head();
                            });
  }

  void on_head(std::size_t end) {
    std::optional<Prepared> p;
    std::shared_ptr<const std::string> ready;
    Exchange early = exchange_guarded([&] {
      p = prepare(std::string_view(buf_).substr(0, end), server_.port, rights_);
      if (p->answer) return to_wire(*p->answer);
      // The state text kept ready goes out from here, without the trip to a worker and back,
      // and without a copy: the write holds the shared text.
      if (auto r = answer_ready(server_.handler, p->request, rights_)) {
        ready = std::move(r->body);
        return to_wire(r->head);
      }
      return std::string();
    });
    buf_.erase(0, end);
    if (!early.failure.empty()) {
      report(early.failure);
      return close();
    }
    if (ready) return write(std::move(early.answer), std::move(ready));
    if (!early.answer.empty()) return write(std::move(early.answer));
    const std::size_t want = p->body_bytes;
    if (buf_.size() >= want) return hand_off(std::move(p->request), buf_.substr(0, want));
    // A client that closes early gives a shorter body; one that stalls gets no answer.
    asio::async_read(
        socket_, asio::dynamic_buffer(buf_), asio::transfer_exactly(want - buf_.size()),
        [self = shared_from_this(), req = std::move(p->request), want](beast::error_code ec,
                                                                       std::size_t) mutable {
          if ((ec && ec != asio::error::eof) || self->phase_ != Phase::reading)
            return self->close();
          self->hand_off(std::move(req), self->buf_.substr(0, std::min(want, self->buf_.size())));
        });
  }

  void hand_off(Request req, std::string body) {
    phase_ = Phase::working;
    due_ = Clock::time_point::max();  // the handler may wait for minutes (the file dialog)
    buf_.clear();
    server_.hand_off(id_, std::move(req), std::move(body), rights_);
  }

  // The answer's bytes: `head` and then, when given, the shared text.
  void write(std::string head, std::shared_ptr<const std::string> body = nullptr) {
    phase_ = Phase::writing;
    wire_ = std::move(head);
    body_ = std::move(body);
    move_deadline(Clock::now() + server_.timeout);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(wire_),
                                              body_ ? asio::buffer(*body_) : asio::const_buffer()};
    asio::async_write(socket_, buffers,
                      [self = shared_from_this()](beast::error_code, std::size_t) {
                        // A client that went away before reading its answer is nobody's failure.
                        if (self->phase_ == Phase::writing) self->linger();
                      });
  }

  // Half-closes, then reads and drops what the client still sends until it closes: unread
  // request bytes would otherwise turn the close into a reset that can destroy the answer in
  // flight.
  void linger() {
    phase_ = Phase::draining;
    wire_ = std::string();
    body_.reset();
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    move_deadline(Clock::now() + LINGER_TIME);
    drain();
  }

  void drain() {
    if (dropped_ >= LINGER_BYTES) return close();
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec || self->phase_ != Phase::draining) return self->close();
                              self->dropped_ += n;
                              self->drain();
                            });
  }

  ControlServer::Impl& server_;
  const std::uint64_t id_;
  tcp::socket socket_;
  // The connection's deadline, which `due_` may have moved past the timer's expiry.
  asio::steady_timer deadline_;
  Clock::time_point due_;
  bool waiting_ = false;
  std::atomic<Phase> phase_{Phase::reading};
  std::string buf_;
  std::string wire_;
  std::shared_ptr<const std::string> body_;
  std::array<char, 8192> chunk_;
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
  session->on_strand([session] { session->begin(); });
  close_oldest_idle_past_cap();
  accept_next();
}

// Busy connections are kept: their answer is on its way. When every other one is busy, the
// newcomer itself is the oldest idle one.
// The victim leaves the count at once and is closed on its own strand, unless it has become
// busy meanwhile: then it is counted again and kept.
void ControlServer::Impl::close_oldest_idle_past_cap() {
  std::lock_guard<std::mutex> g(live_m);
  while (live.size() > max_connections) {
    auto victim = std::find_if(live.begin(), live.end(),
                               [](const auto& entry) { return entry.second->idle(); });
    if (victim == live.end()) return;
    std::shared_ptr<Session> s = victim->second;
    live.erase(victim);
    s->on_strand([this, s] {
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
  Impl* self = this;
  bool queued = workers.submit([self, id, req = std::move(req), body = std::move(body), rights] {
    Exchange out = answer_routed(self->handler, req, body, rights);
    self->deliver(id, std::move(out));
  });
  if (!queued) deliver(id, Exchange{});
}

void ControlServer::Impl::deliver(std::uint64_t id, Exchange out) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> g(live_m);
    auto it = live.find(id);
    if (it == live.end()) return;  // closed meanwhile: the answer has nobody to go to
    s = it->second;
  }
  s->on_strand([s, out = std::move(out)]() mutable {
    if (out.answer.empty() && out.failure.empty()) return s->close();
    s->deliver(std::move(out));
  });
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
    s->on_strand([s] { s->close(); });
  }
}

Exchange exchange_bytes(const Handler& handler, int port, std::string_view received,
                        const PeerRights& rights) {
  std::optional<Prepared> p;
  std::string body;
  Exchange early = exchange_guarded([&] {
    auto end = head_end(received);
    if (!end) return std::string();  // closed before the head ended: nothing to answer
    p = prepare(received.substr(0, *end), port, rights);
    if (p->answer) return to_wire(*p->answer);
    if (auto ready = answer_ready(handler, p->request, rights)) {
      p->answer = std::move(ready->head);
      return to_wire(*p->answer) + *ready->body;
    }
    body = std::string(received.substr(*end, p->body_bytes));
    return std::string();
  });
  if (!p || p->answer || !early.failure.empty()) return early;
  return answer_routed(handler, p->request, body, rights);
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
    impl->workers.start(REQUEST_WORKERS);
  } catch (...) {
    impl->workers.stop();
    throw;
  }
  for (auto& loop : impl->loops) impl->keep_running.push_back(asio::make_work_guard(*loop));
  for (std::size_t i = 0; i < impl->io_count; ++i) impl->accept_next();
  // Until this thread runs, nothing else touches the loop; without it, stop() finds the server
  // never started and only closes the listener.
  try {
    for (std::size_t i = 0; i < impl->io_count; ++i)
      impl->io_threads_running.push_back(start_named_thread("ui-http", [impl, i] {
        // A failure that escapes a completion is reported and the loop goes on.
        for (;;) {
          try {
            impl->loops[i]->run();
            return;
          } catch (const std::exception& e) {
            report(std::string("I/O loop: ") + e.what());
          } catch (...) {
            report("I/O loop: unknown failure");
          }
        }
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
    for (auto& guard : impl->keep_running) guard.reset();
    for (auto& t : impl->io_threads_running) t.join();
  } else {
    impl->workers.stop();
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
