// Linux half of the control server's sockets: SO_REUSEADDR only lets a new listener bind over
// connections left in TIME_WAIT, never share a port with a live listener.
#include "app/ui/control_server.h"

#include <pthread.h>

#include <memory>
#include <system_error>

#include "app/base/threads.h"

namespace veltano {

void enable_address_reuse(boost::asio::ip::tcp::acceptor& acceptor) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
}

void start_connection_thread(const std::string& name, std::function<void()> body) {
  struct Start {
    std::string name;
    std::function<void()> body;
  };
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONNECTION_STACK_BYTES);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<Start> s(static_cast<Start*>(arg));
        set_current_thread_name(s->name);
        s->body();
        return nullptr;
      },
      start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  start.release();  // the thread owns it now
}

}  // namespace veltano
