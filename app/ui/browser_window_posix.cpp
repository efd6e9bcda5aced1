// Linux half of the control window: the browser from PATH started with posix_spawn, SIGTERM and
// then SIGKILL at quit, xdg-open as the default browser. Linux offers no portable way to raise
// another program's window or to learn the screen's work area, so the window is never found by
// title here and keeps its usual size.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "app/base/paths.h"
#include "app/base/spawn_posix.h"
#include "app/base/threads.h"
#include "app/ui/browser_window.h"

namespace veltano {

namespace {

pid_t spawn(const std::vector<std::string>& args, bool search_path) {
  pid_t pid = 0;
  int rc = spawn_child(args, search_path, pid);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + args[0]);
  return pid;
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

struct BrowserProcess::Impl {
  pid_t pid = 0;
  bool reaped = false;

  bool poll() {
    if (reaped) return false;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) reaped = true;
    return !reaped;
  }
};

BrowserProcess::BrowserProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrowserProcess::~BrowserProcess() {
  // An ended child is reaped here so it does not linger as a zombie; a running one is left.
  if (impl_) impl_->poll();
}

std::unique_ptr<BrowserProcess> BrowserProcess::start(const std::vector<std::string>& args) {
  auto impl = std::make_unique<Impl>();
  impl->pid = spawn(args, false);
  return std::unique_ptr<BrowserProcess>(new BrowserProcess(std::move(impl)));
}

bool BrowserProcess::running() { return impl_->poll(); }

void BrowserProcess::stop(std::chrono::milliseconds grace) {
  if (!impl_->poll()) return;
  ::kill(impl_->pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (impl_->poll() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (impl_->poll()) {
    ::kill(impl_->pid, SIGKILL);
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    impl_->reaped = true;
  }
}

long BrowserProcess::pid() const { return static_cast<long>(impl_->pid); }

bool bring_to_front(const std::string&) { return false; }

std::optional<std::filesystem::path> find_browser() {
  auto path = env_var("PATH");
  if (!path) return std::nullopt;
  for (const char* name : {"microsoft-edge", "google-chrome", "chromium", "chromium-browser"}) {
    size_t start = 0;
    while (start <= path->size()) {
      size_t end = path->find(':', start);
      if (end == std::string::npos) end = path->size();
      std::string dir = path->substr(start, end - start);
      start = end + 1;
      // An empty entry would mean the working folder; never look there.
      if (dir.empty()) continue;
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::vector<std::string> platform_browser_arguments() {
  // Chromium refuses to run as root unless its sandbox is switched off.
  if (::geteuid() == 0) return {"--no-sandbox"};
  return {};
}

std::optional<WorkArea> control_window_work_area() { return std::nullopt; }

bool open_in_default_browser(const std::string& url) {
  try {
    pid_t pid = spawn({"xdg-open", url}, true);
    // xdg-open ends soon; someone has to reap it.
    start_named_thread("xdg-open-wait", [pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  } catch (const std::exception&) {
    // No xdg-open: the caller tells the user, and the next show tries again.
    return false;
  }
}

}  // namespace veltano
