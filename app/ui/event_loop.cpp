// The portable half of the event loop: the due-time queue and failure reporting.
#include "app/ui/event_loop.h"

#include <algorithm>
#include <cstdio>

namespace veltano {

void TimerQueue::post(TimePoint now, std::chrono::milliseconds delay, std::function<void()> fn) {
  // A delay beyond a year is as good as never; keep the arithmetic in range.
  const std::chrono::milliseconds year = std::chrono::hours(24 * 365);
  auto due = now + std::clamp(delay, std::chrono::milliseconds(0), year);
  heap_.push(Entry{due, seq_++, std::move(fn)});
}

std::optional<std::function<void()>> TimerQueue::pop_due(TimePoint now) {
  if (heap_.empty() || heap_.top().due > now) return std::nullopt;
  auto fn = std::move(const_cast<Entry&>(heap_.top()).fn);
  heap_.pop();
  return fn;
}

std::optional<TimerQueue::TimePoint> TimerQueue::next_due() const {
  if (heap_.empty()) return std::nullopt;
  return heap_.top().due;
}

void report_posted_failure(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "posted function failed: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "posted function failed: unknown failure\n");
  }
  std::fflush(stderr);
}

}  // namespace veltano
