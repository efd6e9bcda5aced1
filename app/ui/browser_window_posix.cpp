// Linux half of the control window: the browser from PATH started with posix_spawn, SIGTERM and
// then SIGKILL at quit, xdg-open as the default browser. Linux offers no portable way to raise
// another program's window or to learn the screen's work area, so the window is never found by
// title here and keeps its usual size.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "app/base/paths.h"
#include "app/base/threads.h"
#include "app/ui/browser_window.h"

extern char** environ;

namespace veltano {

namespace {

// Spawns with stdin, stdout and stderr on /dev/null and no other descriptor of ours (the
// control server's sockets among them) left open in the child.
pid_t spawn(const std::vector<std::string>& args, bool search_path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with nothing blocked (our signal thread blocks SIGTERM, which the stop
  // relies on) and with the usual signals at their defaults, whatever ours are.
  sigset_t none, usual;
  sigemptyset(&none);
  sigemptyset(&usual);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD}) sigaddset(&usual, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &usual);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = search_path ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ)
                       : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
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
