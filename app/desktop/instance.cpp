// The guard's portable half: the listener loop and the tiny "SHOW" protocol.
#include "app/desktop/instance.h"

#include <cstdio>
#include <exception>

#include "app/base/threads.h"
#include "app/desktop/instance_socket.h"

namespace veltano {

namespace net = instance_socket;

namespace {
constexpr std::string_view SHOW = "SHOW";
constexpr std::size_t READ_MAX = 32;
constexpr auto ACCEPT_WAIT = std::chrono::seconds(1);
}  // namespace

SingleInstance::SingleInstance(std::uint16_t port, std::chrono::milliseconds first_bytes_wait)
    : sock_(net::open_socket()), first_bytes_wait_(first_bytes_wait) {
  if (!net::bind_and_listen(sock_, port)) {
    net::close_socket(sock_);
    sock_ = net::INVALID;
    return;
  }
  primary = true;
  thread_ = start_named_thread("single-instance", [this] { listen_loop(); });
}

SingleInstance::~SingleInstance() { close(); }

void SingleInstance::set_show_callback(std::function<void()> on_show) {
  std::lock_guard<std::mutex> g(show_lock_);
  on_show_ = std::move(on_show);
}

void SingleInstance::close() {
  stopping_ = true;
  {
    std::lock_guard<std::mutex> g(sock_lock_);
    if (sock_ != net::INVALID) {
      // Shutting down wakes the listener's wait at once.
      net::shutdown_socket(sock_);
      net::close_socket(sock_);
      sock_ = net::INVALID;
    }
  }
  // The system lets go of the port only when the listener's wait has let go of the socket, so
  // the join is what makes the port free for a new start when close returns.
  std::lock_guard<std::mutex> g(join_lock_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool SingleInstance::signal_existing_instance(std::uint16_t port) {
  return net::connect_and_send(port, std::string(SHOW), std::chrono::seconds(2));
}

void SingleInstance::listen_loop() {
  while (!stopping_) {
    std::uintptr_t listener;
    {
      std::lock_guard<std::mutex> g(sock_lock_);
      if (sock_ == net::INVALID) return;
      listener = sock_;
    }
    // The wait runs without the lock, so close() may close the socket under it; nothing is
    // done with the handle afterwards until stopping_ has been checked again under the lock.
    auto waited = net::wait_readable(listener, ACCEPT_WAIT);
    if (waited == net::Wait::timed_out) continue;
    std::optional<std::uintptr_t> conn;
    {
      std::lock_guard<std::mutex> g(sock_lock_);
      if (stopping_ || sock_ == net::INVALID || waited == net::Wait::failed) return;
      bool fatal = false;
      conn = net::accept_one(sock_, fatal);
      if (fatal) return;
    }
    if (!conn) continue;

    // A client that connects and never sends must not hold up the next one.
    std::string got;
    if (net::wait_readable(*conn, first_bytes_wait_) == net::Wait::ready)
      got = net::receive_once(*conn, READ_MAX);
    net::close_connection(*conn);

    if (!got.starts_with(SHOW)) continue;
    std::function<void()> on_show;
    {
      std::lock_guard<std::mutex> g(show_lock_);
      on_show = on_show_;
    }
    if (!on_show) continue;
    try {
      on_show();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "single-instance: the show callback failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "single-instance: the show callback failed\n");
    }
  }
}

}  // namespace veltano
