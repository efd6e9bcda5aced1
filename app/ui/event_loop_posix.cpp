// The Linux event loop: no window, a condition variable over the due-time queue; the file
// dialog through zenity or kdialog when one is installed.
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "app/base/spawn_posix.h"
#include "app/ui/event_loop.h"

namespace veltano {

// The mutex guards every other field. Each change that run() waits on (a post, destroy or
// interrupt) is made under it and followed by a notify, so none slips in between run()'s checks
// and its wait.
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

// Notifies even when the loop already has a due time to wait for, since the new entry may fall due
// sooner.
void EventLoop::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard<std::mutex> g(impl_->m);
  if (impl_->destroyed) return;
  impl_->queue.post(std::chrono::steady_clock::now(), delay, std::move(fn));
  impl_->cv.notify_all();
}

bool EventLoop::run() {
  std::unique_lock<std::mutex> lk(impl_->m);
  for (;;) {
    // Checked before `destroyed`, so run() returns true when both flags are set.
    if (impl_->interrupted) return true;
    if (impl_->destroyed) return false;
    auto now = std::chrono::steady_clock::now();
    if (auto fn = impl_->queue.pop_due(now)) {
      // The mutex is not recursive: a posted function may itself call post_after(), destroy() or
      // interrupt(), which would deadlock if it were still held.
      lk.unlock();
      try {
        (*fn)();
      } catch (...) {
        report_posted_failure(std::current_exception());
      }
      lk.lock();
      continue;
    }
    // No predicate is needed: after any wake, spurious ones included, the loop checks the flags
    // and the queue again.
    if (auto due = impl_->queue.next_due())
      impl_->cv.wait_until(lk, *due);
    else
      impl_->cv.wait(lk);
  }
}

void EventLoop::destroy() {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->destroyed = true;
  // Entries still queued are dropped unrun; a call_on_main_thread() waiting on one gets nullopt
  // once its timeout runs out.
  impl_->queue = TimerQueue{};
  impl_->cv.notify_all();
}

// Locks a mutex, so it must be called from an ordinary thread, not from inside a signal handler.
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
  // With "/usr/bin:/bin" the first pass takes 0 to 8 and the second 9 to 13, the string's end;
  // start then becomes 14, past the size, and the loop ends. Empty entries are skipped.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string EventLoop::pick_audio_file(Language lang) {
  const std::string title = say(lang, "desktop.pick_sound_title");
  const std::string sounds = say(lang, "desktop.sound_files");
  const std::string all = say(lang, "desktop.all_files");
  std::vector<std::string> args;
  if (on_path("zenity")) {
    args = {"zenity",
            "--file-selection",
            "--title=" + title,
            "--file-filter=" + sounds + " | *.mp3 *.wav *.ogg *.flac",
            "--file-filter=MP3 | *.mp3",
            "--file-filter=WAV | *.wav",
            "--file-filter=" + all + " | *"};
  } else if (on_path("kdialog")) {
    args = {"kdialog",
            "--title",
            title,
            "--getopenfilename",
            ".",
            sounds + " (*.mp3 *.wav *.ogg *.flac)\nMP3 (*.mp3)\nWAV (*.wav)\n" + all + " (*)"};
  } else {
    // With neither program installed the caller sees the same answer as for a cancelled dialog.
    return "";
  }
  // Through the program's one spawn: the dialog gets none of our sockets and starts with
  // SIGTERM unblocked, so the server's port is free once we end and a TERM ends the dialog.
  auto [status, out] = run_child(args, true);
  if (status != 0) return "";  // cancelled
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace veltano
