// Linux half of the quit signal: nothing to do, SIGTERM reaches the interrupt path already.
#include "app/desktop/quit_signal.h"

namespace veltano {

void install_quit_signal(std::function<void()>, std::wstring_view) {}

// No package on Linux stops a copy this way.
QuitOutcome ask_running_instance_to_quit(std::chrono::milliseconds, std::wstring_view) {
  return QuitOutcome::none_running;
}

}  // namespace veltano
