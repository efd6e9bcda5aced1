// Linux half of the service: the engine in the foreground, SIGTERM and SIGINT its stop (what
// systemd sends at `systemctl stop`, and Ctrl+C by hand).
#include <pthread.h>
#include <signal.h>

#include "app/base/threads.h"
#include "app/desktop/service.h"

namespace veltano {

int run_service(const std::function<int(ServiceControl&)>& engine) {
  // Never destroyed: the signal waiter may still hold it while the process ends.
  auto* control = new ServiceControl;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked before any other thread exists, so that only the waiter below receives them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  start_named_thread("signal-wait", [set, control] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) {
      if (sig == SIGTERM) control->ask_stop("stop asked (SIGTERM)");
      if (sig == SIGINT) control->ask_stop("stop asked (SIGINT)");
    }
  }).detach();
  return engine(*control);
}

}  // namespace veltano
