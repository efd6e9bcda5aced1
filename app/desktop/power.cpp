// The request and the wake timer kept in step with what the program last asked for.
#include "app/desktop/power.h"

#include <utility>

namespace veltano {

PowerRequest::PowerRequest(std::unique_ptr<PowerCalls> calls) : calls_(std::move(calls)) {}

PowerRequest::~PowerRequest() {
  release();
  cancel_wake_timer();
}

std::optional<std::string> PowerRequest::hold() {
  if (held_) {
    // A Linux inhibitor can end on its own; the next hold then asks afresh.
    auto ended = calls_->check();
    if (!ended) return std::nullopt;
    calls_->release();
    held_ = false;
  }
  auto refused = calls_->hold();
  held_ = !refused;
  return refused;
}

void PowerRequest::release() {
  if (!held_) return;
  calls_->release();
  held_ = false;
}

WakeTimerAnswer PowerRequest::set_wake_timer(LocalTime when) {
  if (asked_ == when) return wake_answer_;
  wake_answer_ = calls_->set_wake_timer(when);
  asked_ = when;
  return wake_answer_;
}

void PowerRequest::cancel_wake_timer() {
  if (!asked_) return;
  calls_->cancel_wake_timer();
  asked_.reset();
  wake_answer_ = {};
}

std::optional<LocalTime> PowerRequest::wake_at() const {
  bool armed = wake_answer_.state == WakeTimerState::set ||
               wake_answer_.state == WakeTimerState::cannot_wake;
  return armed ? asked_ : std::nullopt;
}

}  // namespace veltano
