// Keeping the computer awake: the system's request not to sleep and its wake timer.
// Windows: SetThreadExecutionState and a waitable timer that may resume the computer.
// Linux: a logind sleep inhibitor held by a systemd-inhibit child; no wake timer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/base/clock.h"

namespace veltano {

// What became of a wake timer asked for.
enum class WakeTimerState {
  set,            // armed, and the system says it may wake the computer for it
  cannot_wake,    // armed, but the system or its power plan will not wake the computer for it
  not_available,  // this system has no wake timer for the program
  failed,         // the system refused; the answer's detail says why
};

struct WakeTimerAnswer {
  WakeTimerState state = WakeTimerState::not_available;
  std::string detail;  // the system's text for failed and cannot_wake, else empty
};

// The platform's calls. Thread: one thread only, the main thread in the program (Windows ties
// the sleep request to the thread that made it, and ends it with that thread).
class PowerCalls {
 public:
  virtual ~PowerCalls() = default;
  // Asks the system not to sleep until release. None when it holds, else why not.
  virtual std::optional<std::string> hold() = 0;
  // After a hold: none while the request still stands, else why it ended.
  virtual std::optional<std::string> check() = 0;
  // Ends the request; harmless when none is held.
  virtual void release() = 0;
  // Arms the one wake timer for the local moment `when`, replacing an earlier one.
  virtual WakeTimerAnswer set_wake_timer(LocalTime when) = 0;
  // Disarms it; harmless when none is set.
  virtual void cancel_wake_timer() = 0;
  // Whether a refused hold is something the school office can act on, and so an alert on the
  // page; false where the refusal is a technical matter of the system (a missing session bus).
  virtual bool failures_for_office() const { return true; }
};

// The system's own calls (power_win.cpp / power_posix.cpp). Linux: systemd-inhibit is looked
// up on PATH at each hold.
std::unique_ptr<PowerCalls> make_system_power_calls();

// The request and the timer as the program keeps them: each call reaches the system only when
// it changes something, and whatever is held or set is given back on destruction.
// Thread: as PowerCalls.
class PowerRequest {
 public:
  explicit PowerRequest(std::unique_ptr<PowerCalls> calls = make_system_power_calls());
  ~PowerRequest();
  PowerRequest(const PowerRequest&) = delete;
  PowerRequest& operator=(const PowerRequest&) = delete;

  // Holds the request unless it is held and still stands. None when held, else why not.
  std::optional<std::string> hold();
  void release();
  bool held() const { return held_; }
  bool failures_for_office() const { return calls_->failures_for_office(); }

  // The timer armed for `when`. The system is asked again only for another moment, so a
  // refusal is not repeated every time the same moment is wanted.
  WakeTimerAnswer set_wake_timer(LocalTime when);
  void cancel_wake_timer();
  // The moment the timer is armed for, while it is (set or cannot_wake).
  std::optional<LocalTime> wake_at() const;
  // What the system said to the latest moment asked; not_available before any.
  const WakeTimerAnswer& wake_answer() const { return wake_answer_; }

 private:
  std::unique_ptr<PowerCalls> calls_;
  bool held_ = false;
  std::optional<LocalTime> asked_;  // the moment last asked for
  WakeTimerAnswer wake_answer_;
};

}  // namespace veltano
