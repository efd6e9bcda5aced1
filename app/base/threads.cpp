// The portable half of thread naming: the name is set from inside the new thread, and the
// starter waits for it, so the thread never shows under its parent's name.
#include "app/base/threads.h"

#include <future>

namespace veltano {

std::thread start_named_thread(const std::string& name, std::function<void()> body) {
  std::promise<void> named;
  std::future<void> ready = named.get_future();
  std::thread t([name, body = std::move(body), named = std::move(named)]() mutable {
    set_current_thread_name(name);
    named.set_value();
    body();
  });
  ready.wait();
  return t;
}

}  // namespace veltano
