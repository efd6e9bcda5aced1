// Linux half of the service: the engine in the foreground, SIGTERM and SIGINT its stop (what
// systemd sends at `systemctl stop`, and Ctrl+C by hand).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

namespace veltano {

bool may_start_service() { return false; }

std::optional<std::string> start_service() {
  return std::string("the service is started by systemd (systemctl start veltano)");
}

std::unique_ptr<TraySessionLock> TraySessionLock::claim() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime && *runtime == '/' ? std::string(runtime) : "/tmp";
  const std::string path = folder + "/veltano-tray-" + std::to_string(::getuid()) + ".lock";
  // Not followed through a link another user may have left in /tmp, and only our own file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TraySessionLock>(new TraySessionLock(fd));
}

TraySessionLock::~TraySessionLock() { ::close(static_cast<int>(handle_)); }

}  // namespace veltano
