// The keep-awake driver: the waking hours of the timetable turned into the system's calls.
#include "app/services/keep_awake.h"

#include <utility>

#include "app/bells/awake_hours.h"
#include "app/settings/store.h"

namespace veltano {

std::string awake_note(const AwakeStatus& s, Language lang) {
  if (!s.failure.empty() && s.failure_for_office)
    return say(lang, "state.awake.at_risk", {{"reason", say(lang, "state.awake.refused")}});
  switch (s.wake.state) {
    case WakeTimerState::cannot_wake:
      return say(lang, "state.awake.wake_timers_off");
    case WakeTimerState::failed:
      return say(lang, "state.awake.wake_failed", {{"reason", s.wake.detail}});
    case WakeTimerState::set:
    case WakeTimerState::not_available:
      break;
  }
  return "";
}

std::string awake_detail(const AwakeStatus& s) {
  if (!s.failure.empty()) return s.failure;
  return s.wake.state == WakeTimerState::cannot_wake ? s.wake.detail : std::string();
}

KeepAwake::KeepAwake(SettingsStore& settings, const DayOffTest& holidays, Clock clock,
                     std::unique_ptr<PowerCalls> calls)
    : settings_(settings),
      holidays_(holidays),
      clock_(clock ? std::move(clock) : Clock([] { return local_now(); })),
      power_(std::move(calls)) {}

void KeepAwake::start(Post post) {
  post_ = std::move(post);
  tick();
}

void KeepAwake::tick() {
  if (stopped_) return;
  // The next look is posted first, so one that fails (reported by the loop) stops none after it.
  post_(KEEP_AWAKE_PERIOD, [this] { tick(); });
  evaluate();
}

void KeepAwake::stop() {
  stopped_ = true;
  power_.release();
  power_.cancel_wake_timer();
  std::lock_guard<std::mutex> g(status_lock_);
  status_ = {};
  changes_.fetch_add(1, std::memory_order_release);
}

void KeepAwake::evaluate() {
  if (stopped_) return;
  const LocalTime now = clock_();
  const Settings s = settings_.settings();
  AwakeStatus next;
  if (!s.keep_awake) {
    power_.release();
    power_.cancel_wake_timer();
    retry_at_.reset();
  } else {
    if (auto span = awake_span_at(s, now, holidays_)) {
      // A clock put back does not hold the next try off for longer than HOLD_RETRY.
      bool may_try = !retry_at_ || now >= *retry_at_ || now < *retry_at_ - HOLD_RETRY;
      if (power_.held() || may_try) {
        auto refused = power_.hold();
        retry_at_ = refused ? std::optional<LocalTime>(now + HOLD_RETRY) : std::nullopt;
        refusal_ = refused.value_or("");
      }
      if (power_.held())
        next.until = span->until;
      else
        next.failure = refusal_;
    } else {
      power_.release();
      retry_at_.reset();
    }
    // Armed for the next school morning as soon as today's has passed, so a computer put to
    // sleep after the last bell, or during the day, is up for the next first bell.
    if (auto wake = next_wake(s, now, holidays_))
      power_.set_wake_timer(*wake);
    else
      power_.cancel_wake_timer();
  }
  next.held = power_.held();
  next.wake_at = power_.wake_at();
  next.failure_for_office = power_.failures_for_office();
  next.wake = power_.wake_answer();
  std::lock_guard<std::mutex> g(status_lock_);
  status_ = std::move(next);
  changes_.fetch_add(1, std::memory_order_release);
}

AwakeStatus KeepAwake::status() const {
  std::lock_guard<std::mutex> g(status_lock_);
  return status_;
}

}  // namespace veltano
