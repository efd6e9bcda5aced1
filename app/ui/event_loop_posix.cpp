// The Linux event loop: no window, a condition variable over the due-time queue; the file
// dialog through zenity or kdialog when one is installed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "app/ui/event_loop.h"

extern char** environ;

namespace veltano {

struct EventLoop::Impl {
  std::mutex m;
  std::condition_variable cv;
  TimerQueue queue;
  bool destroyed = false;
  bool interrupted = false;
};

EventLoop::EventLoop(const std::string&, const std::filesystem::path&)
    : impl_(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() = default;

void EventLoop::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard<std::mutex> g(impl_->m);
  if (impl_->destroyed) return;
  impl_->queue.post(std::chrono::steady_clock::now(), delay, std::move(fn));
  impl_->cv.notify_all();
}

bool EventLoop::run() {
  std::unique_lock<std::mutex> lk(impl_->m);
  for (;;) {
    if (impl_->interrupted) return true;
    if (impl_->destroyed) return false;
    auto now = std::chrono::steady_clock::now();
    if (auto fn = impl_->queue.pop_due(now)) {
      lk.unlock();
      try {
        (*fn)();
      } catch (...) {
        report_posted_failure(std::current_exception());
      }
      lk.lock();
      continue;
    }
    if (auto due = impl_->queue.next_due())
      impl_->cv.wait_until(lk, *due);
    else
      impl_->cv.wait(lk);
  }
}

void EventLoop::destroy() {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->destroyed = true;
  impl_->queue = TimerQueue{};
  impl_->cv.notify_all();
}

void EventLoop::interrupt() {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->interrupted = true;
  impl_->cv.notify_all();
}

void* EventLoop::native_handle() const { return nullptr; }

namespace {

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p(path);
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a dialog program and returns its exit status and standard output.
std::pair<int, std::string> run_dialog(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::system_error(rc, std::generic_category(), "spawn " + args[0]);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

std::string EventLoop::pick_audio_file() {
  const std::string title = "בחירת קובץ שיר";
  std::vector<std::string> args;
  if (on_path("zenity")) {
    args = {"zenity",
            "--file-selection",
            "--title=" + title,
            "--file-filter=קבצי שמע | *.mp3 *.wav *.ogg *.flac",
            "--file-filter=MP3 | *.mp3",
            "--file-filter=WAV | *.wav",
            "--file-filter=הכל | *"};
  } else if (on_path("kdialog")) {
    args = {"kdialog", "--title",
            title,     "--getopenfilename",
            ".",       "קבצי שמע (*.mp3 *.wav *.ogg *.flac)\nMP3 (*.mp3)\nWAV (*.wav)\nהכל (*)"};
  } else {
    return "";
  }
  auto [status, out] = run_dialog(args);
  if (status != 0) return "";  // cancelled
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace veltano
