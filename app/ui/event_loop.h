// The main-thread event loop with its hidden window (on Windows) and the native file dialog.
//
// Rules of the loop:
// - Construct it, run() it, destroy() it and pick_audio_file() on the main thread only.
// - post_after() may be called from any thread, before run() too, and after destroy() (then it
//   is ignored). Posted functions run one at a time on the main thread, ordered by due time and
//   then by posting order; a negative delay counts as 0.
// - A posted function that throws has its failure written to stderr; the loop goes on.
// - Never store a loop in a global; whoever owns it hands out references.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "app/base/messages.h"

namespace veltano {

// Due-time ordered queue of posted functions; portable and driven by an explicit `now`, so the
// ordering rules are tested without waiting.
class TimerQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // `delay` after `now`, negative as 0.
  void post(TimePoint now, std::chrono::milliseconds delay, std::function<void()> fn);
  // The earliest due function if it is due at `now`.
  std::optional<std::function<void()>> pop_due(TimePoint now);
  // When the earliest entry falls due, if any.
  std::optional<TimePoint> next_due() const;
  bool empty() const { return heap_.empty(); }

 private:
  struct Entry {
    TimePoint due;
    std::uint64_t seq;
    std::function<void()> fn;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
  };
  std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
  std::uint64_t seq_ = 0;
};

class EventLoop {
 public:
  // Creates the hidden top-level window titled `title` (Windows), 1x1 at -32000,-32000,
  // withdrawn, tool-window style, close requests ignored, with `icon` when that file exists.
  // Throws when the window cannot be created.
  EventLoop(const std::string& title, const std::filesystem::path& icon);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void post_after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Dispatches until destroy() or interrupt(); returns true when an interrupt ended it.
  bool run();
  // Destroys the hidden window and makes run() return. Main thread.
  void destroy();
  // Ends run() from any thread (the console break, SIGINT, SIGTERM).
  void interrupt();

  // The native open-file dialog, topmost while open, its title and filters in `lang`; full
  // path, or "" when cancelled.
  std::string pick_audio_file(Language lang);

  // Runs `fn` on the main thread and waits up to `timeout`. Absent when the wait ran out
  // (a later result is dropped); rethrows the function's own failure. Not for the main thread.
  template <class T>
  std::optional<T> call_on_main_thread(std::function<T()> fn,
                                       std::chrono::milliseconds timeout = std::chrono::minutes(3));

  // The hidden window's HWND on Windows, nullptr elsewhere (for tests).
  void* native_handle() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

template <class T>
std::optional<T> EventLoop::call_on_main_thread(std::function<T()> fn,
                                                std::chrono::milliseconds timeout) {
  struct Box {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto box = std::make_shared<Box>();
  post_after(std::chrono::milliseconds(0), [box, fn = std::move(fn)] {
    std::optional<T> v;
    std::exception_ptr e;
    try {
      v.emplace(fn());
    } catch (...) {
      e = std::current_exception();
    }
    std::lock_guard<std::mutex> g(box->m);
    box->value = std::move(v);
    box->error = e;
    box->done = true;
    box->cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(box->m);
  auto limit = std::max(timeout, std::chrono::milliseconds(0));
  if (!box->cv.wait_for(lk, limit, [&] { return box->done; })) return std::nullopt;
  if (box->error) std::rethrow_exception(box->error);
  return std::move(box->value);
}

// Writes a posted function's failure to stderr (shared by both platform loops).
void report_posted_failure(std::exception_ptr e);

}  // namespace veltano
