// The portable half of thread naming: the name is set from inside the new thread.
#include "app/base/threads.h"

namespace veltano {

std::thread start_named_thread(const std::string& name, std::function<void()> body) {
  return std::thread([name, body = std::move(body)] {
    set_current_thread_name(name);
    body();
  });
}

}  // namespace veltano
