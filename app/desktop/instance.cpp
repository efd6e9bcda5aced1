// The guard's listener and the tiny "SHOW" protocol, on Boost.Asio.
#include "app/desktop/instance.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "app/base/threads.h"
#include "app/base/unicode.h"
#include "app/desktop/instance_socket.h"

namespace veltano {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
namespace platform = instance_socket;

namespace {

constexpr std::string_view SHOW = "SHOW";
// A start at log-on asks whose copy runs without bringing up its window: the same user's
// all-users and own Run values may both fire.
constexpr std::string_view ASK = "ASK ";
constexpr std::string_view SHOWN = "SHOWN";
constexpr std::string_view OTHER = "OTHER ";
// The service's answer to every asker. A copy older than the service reads it as its own
// user's copy answering, and ends quietly, which is right beside the service too.
constexpr std::string_view SERVICE = "SERVICE";
// Room for "SHOW", a folder key and a user's name in one read.
constexpr std::size_t READ_MAX = 256;
constexpr std::size_t USER_MAX = 64;

// A data folder as the guard compares it: a hash, so that no path crosses the socket.
std::string folder_key(std::string_view folder) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : folder) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// A name read from the socket or the system, fit to show: no control characters, at most
// USER_MAX bytes cut at a character's start, and "?" for nothing or broken UTF-8.
std::string shown_user(std::string_view name) {
  std::string out;
  for (char ch : name)
    if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) out += ch;
  if (out.size() > USER_MAX) {
    size_t cut = USER_MAX;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  if (out.empty() || !is_valid_utf8(out)) return "?";
  return out;
}

// The folder key of "SHOW <key> <user>"; none for the bare "SHOW" of older copies and tests,
// which the guard takes as its own user's.
std::optional<std::string> requester_key(std::string_view got) {
  got.remove_prefix(got.starts_with(ASK) ? ASK.size() - 1 : SHOW.size());
  if (got.size() < 17 || got[0] != ' ') return std::nullopt;
  std::string_view key = got.substr(1, 16);
  if (key.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return std::string(key);
}

tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::make_address_v4(std::string(HOST)), port};
}

// Closes with a reset instead of the usual closing handshake, so the guard's side keeps no
// TIME_WAIT entry on its port: such an entry would make the next bind of the port fail for a
// minute after a quit.
void reset_close(tcp::socket& s) {
  error_code ignored;
  s.set_option(asio::socket_base::linger(true, 0), ignored);
  s.close(ignored);
}

// False when the system refuses the port: held by another socket, or not allowed.
bool bind_and_listen(tcp::acceptor& acceptor, std::uint16_t port) {
  if (!platform::take_port_exclusively(acceptor)) return false;
  error_code ec;
  acceptor.bind(loopback(port), ec);
  if (!ec) acceptor.listen(2, ec);
  return !ec;
}

}  // namespace

// Everything but the show callback lives on the "single-instance" thread: the loop runs the
// io_context there, and close reaches the sockets only through a function posted to it.
struct SingleInstance::Listener {
  Listener(std::chrono::milliseconds wait, const InstanceOwner& owner)
      : first_bytes_wait(wait),
        own_key(owner.folder.empty() ? "" : folder_key(owner.folder)),
        own_user(shown_user(owner.user)),
        service(owner.service) {}

  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp::socket connection{io};
  bool closing = false;
  const std::chrono::milliseconds first_bytes_wait;
  const std::string own_key;  // empty: every "SHOW" counts as this user's
  const std::string own_user;
  const bool service;

  std::mutex show_lock;
  std::function<void()> on_show;

  // Runs the posted and pending work until none is left.
  void run() {
    io.restart();
    io.run();
  }

  void loop() {
    for (;;) {
      error_code accepted;
      acceptor.async_accept(connection, [&](error_code ec) { accepted = ec; });
      run();
      if (closing) return;
      if (accepted == asio::error::connection_aborted || accepted == asio::error::connection_reset)
        continue;
      // A listener the system no longer lets accept: waiting on it again would only spin.
      if (accepted) return;
      platform::keep_from_child_processes(connection.native_handle());
      std::string got = first_bytes();
      if (closing) return reset_close(connection);
      const bool asked = got.starts_with(ASK);
      if (!got.starts_with(SHOW) && !asked) {
        reset_close(connection);
        continue;
      }
      if (service) {
        answer(std::string(SERVICE) + "\n");
        reset_close(connection);
        if (closing) return;
        continue;
      }
      const auto key = requester_key(got);
      const bool mine = own_key.empty() || !key || *key == own_key;
      answer(mine ? std::string(SHOWN) + "\n" : std::string(OTHER) + own_user + "\n");
      reset_close(connection);
      if (closing) return;
      if (mine && !asked) show();
    }
  }

  // One read of at most READ_MAX bytes; empty on failure, end of stream or silence.
  std::string first_bytes() {
    std::array<char, READ_MAX> buf{};
    std::size_t got = 0;
    bool done = false;
    connection.async_read_some(asio::buffer(buf), [&](error_code ec, std::size_t n) {
      done = true;
      if (!ec) got = n;
    });
    io.restart();
    io.run_for(first_bytes_wait);
    if (!done) {
      // A client that connects and never sends must not hold up the next one.
      reset_close(connection);
      run();  // the aborted read finishes before `buf` goes away
    }
    return std::string(buf.data(), got);
  }

  // Writes `text` and waits for the asker to close its end, both within first_bytes_wait, so
  // that the reset close that follows cannot throw the answer away unread.
  void answer(const std::string& text) {
    std::array<char, 16> sink{};
    std::function<void(error_code, std::size_t)> drain = [&](error_code ec, std::size_t) {
      if (!ec) connection.async_read_some(asio::buffer(sink), drain);
    };
    asio::async_write(connection, asio::buffer(text), [&](error_code ec, std::size_t) {
      if (!ec) connection.async_read_some(asio::buffer(sink), drain);
    });
    io.restart();
    io.run_for(first_bytes_wait);
    if (!io.stopped()) {
      reset_close(connection);
      run();
    }
  }

  void show() {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> g(show_lock);
      fn = on_show;
    }
    if (!fn) return;
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "single-instance: the show callback failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "single-instance: the show callback failed\n");
    }
  }

  // On the listener thread: ends the pending accept or read at once.
  void shut() {
    closing = true;
    error_code ignored;
    acceptor.close(ignored);
    reset_close(connection);
  }
};

SingleInstance::SingleInstance(std::uint16_t port, std::chrono::milliseconds first_bytes_wait,
                               InstanceOwner owner)
    : listener_(std::make_unique<Listener>(first_bytes_wait, owner)) {
  tcp::acceptor& acceptor = listener_->acceptor;
  acceptor.open(tcp::v4());  // throws when the system cannot create a socket at all
  platform::keep_from_child_processes(acceptor.native_handle());
  if (!bind_and_listen(acceptor, port)) {
    error_code ignored;
    acceptor.close(ignored);
    return;
  }
  primary = true;
  thread_ = start_named_thread("single-instance", [l = listener_.get()] { l->loop(); });
}

SingleInstance::~SingleInstance() { close(); }

void SingleInstance::set_show_callback(std::function<void()> on_show) {
  std::lock_guard<std::mutex> g(listener_->show_lock);
  listener_->on_show = std::move(on_show);
}

void SingleInstance::close() {
  std::lock_guard<std::mutex> g(close_lock_);
  if (!thread_.joinable()) return;
  asio::post(listener_->io, [l = listener_.get()] { l->shut(); });
  if (thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
  // A listener that ended on its own never ran the posted shut; the port is freed here then.
  error_code ignored;
  listener_->acceptor.close(ignored);
}

bool SingleInstance::signal_existing_instance(std::uint16_t port) {
  bool sent = false;
  asio::io_context io;
  tcp::socket s(io);
  error_code ec;
  s.open(tcp::v4(), ec);
  if (ec) return false;
  platform::keep_from_child_processes(s.native_handle());
  s.async_connect(loopback(port), [&](error_code connected) {
    if (connected) return;
    asio::async_write(s, asio::buffer(SHOW), [&](error_code wrote, std::size_t) { sent = !wrote; });
  });
  io.run_for(std::chrono::seconds(2));  // bounds connecting and sending together
  return sent;
}

SignalAnswer SingleInstance::signal_existing_instance(const InstanceOwner& me, std::uint16_t port,
                                                      bool show) {
  SignalAnswer out;
  asio::io_context io;
  tcp::socket s(io);
  error_code ec;
  s.open(tcp::v4(), ec);
  if (ec) return out;
  platform::keep_from_child_processes(s.native_handle());
  const std::string ask = std::string(show ? SHOW : ASK.substr(0, 3)) + " " +
                          folder_key(me.folder) + " " + shown_user(me.user) + "\n";
  std::string reply;
  std::array<char, 128> buf{};
  bool answered = false;
  std::function<void(error_code, std::size_t)> on_read = [&](error_code read, std::size_t n) {
    if (!read) reply.append(buf.data(), n);
    if (read || reply.find('\n') != std::string::npos || reply.size() > READ_MAX) {
      answered = !reply.empty();
      return;
    }
    s.async_read_some(asio::buffer(buf), on_read);
  };
  s.async_connect(loopback(port), [&](error_code connected) {
    if (connected) return;
    asio::async_write(s, asio::buffer(ask), [&](error_code wrote, std::size_t) {
      out.reached = !wrote;
      if (!wrote) s.async_read_some(asio::buffer(buf), on_read);
    });
  });
  io.run_for(std::chrono::seconds(2));  // bounds connecting, sending and the answer together
  s.close(ec);
  if (answered && reply.starts_with(SERVICE)) {
    out.service = true;
  } else if (answered && reply.starts_with(OTHER)) {
    std::string_view name = std::string_view(reply).substr(OTHER.size());
    name = name.substr(0, name.find('\n'));
    out.other_user = shown_user(name);
  }
  return out;
}

}  // namespace veltano
