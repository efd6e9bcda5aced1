// Linux halves of the spine: no DPI step, signals waited for on a thread of their own.
#include <pthread.h>
#include <signal.h>

#include "app/base/startup.h"
#include "app/base/threads.h"

namespace veltano {

void enable_dpi_awareness() {}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void install_interrupt_handler(std::function<void(const char*)> on_interrupt) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked here, before other threads exist, so every thread inherits the mask and only the
  // waiter below ever receives them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  start_named_thread("signal-wait", [set, on_interrupt = std::move(on_interrupt)] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) {
      if (sig == SIGINT || sig == SIGTERM) on_interrupt(sig == SIGINT ? "SIGINT" : "SIGTERM");
    }
  }).detach();
}

}  // namespace veltano
