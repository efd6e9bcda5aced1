// Windows half of keeping awake, for its tests: the thread's execution state and the wake timer.
#pragma once

#include <windows.h>

#include "app/desktop/power.h"

namespace veltano {

// hold and release set the calling thread's execution state, so both belong on one thread
// (the program's main thread). The wake timer is one waitable timer, made at the first
// set_wake_timer and closed with this object, which also disarms it.
class WindowsPowerCalls final : public PowerCalls {
 public:
  WindowsPowerCalls() = default;
  ~WindowsPowerCalls() override;
  WindowsPowerCalls(const WindowsPowerCalls&) = delete;
  WindowsPowerCalls& operator=(const WindowsPowerCalls&) = delete;

  std::optional<std::string> hold() override;
  // The execution state lasts as long as the thread that set it: nothing can end it early.
  std::optional<std::string> check() override { return std::nullopt; }
  void release() override;
  // SetWaitableTimer with resume at the moment in UTC that `when` is in the computer's zone.
  // cannot_wake when the system ignores the resume, or the active power plan does not allow
  // wake timers on the current power source.
  WakeTimerAnswer set_wake_timer(LocalTime when) override;
  void cancel_wake_timer() override;

  // The waitable timer, or null before the first set_wake_timer.
  HANDLE timer() const { return timer_; }

 private:
  HANDLE timer_ = nullptr;
};

}  // namespace veltano
