// Keeping the computer awake in school hours: holds the system's sleep request through each
// day's waking hours, and keeps the wake timer on the next school morning.
//
// Threads: construct, start, stop and evaluate on the main thread (Windows ties the sleep
// request to the thread that made it); status may be read from any thread.
//
// Folder app/services/: the timer- and worker-driven jobs under the interface (keep-awake, the
// holiday synchronisation). It may use base/, settings/, holidays/, bells/ and desktop/; ui/
// uses it, never the reverse.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/base/messages.h"
#include "app/desktop/power.h"

namespace veltano {

class DayOffTest;
class SettingsStore;

// How often the hours are looked at again.
inline constexpr std::chrono::seconds KEEP_AWAKE_PERIOD{30};
// A request the system refused is asked again after this long, not at every look.
inline constexpr std::chrono::minutes HOLD_RETRY{5};

// What the latest look came to.
struct AwakeStatus {
  bool held = false;
  std::optional<LocalTime> until;    // the end of the waking hours held
  std::optional<LocalTime> wake_at;  // the moment the wake timer is armed for
  std::string failure;  // why the request could not be held in these hours; empty otherwise
  // Whether the failure is one the office can act on (Windows refusing the request); the Linux
  // edition's inhibitor errors are for whoever looks after the computer, not for the page's alert.
  bool failure_for_office = true;
  WakeTimerAnswer wake;  // what the system said to the wake timer last asked
};

// The one line the page shows beside the switch, in `lang`: the failure the office can act on,
// or how to let the timer wake the computer; empty when there is nothing to say.
std::string awake_note(const AwakeStatus& s, Language lang);
// The technical text behind that line (the system's own words), empty when there is none.
std::string awake_detail(const AwakeStatus& s);

class KeepAwake {
 public:
  using Post = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  // `clock` is local_now when empty. Nothing reaches the system before the first evaluate.
  KeepAwake(SettingsStore& settings, const DayOffTest& holidays, Clock clock = {},
            std::unique_ptr<PowerCalls> calls = make_system_power_calls());
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // Evaluates now, then every KEEP_AWAKE_PERIOD through `post`, until stop.
  void start(Post post);
  // Releases the request and disarms the timer; ticks still posted do nothing, nor does a
  // later evaluate.
  void stop();
  // With keep_awake on: holds the request inside the waking hours and releases it outside
  // them (and so when paused, a day without bells having none), and arms the wake timer for
  // the next wake moment. With it off: releases and disarms.
  void evaluate();
  AwakeStatus status() const;
  // Grows with every new status, after it is in place: a reader that cached what it read knows
  // when to read again.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  void tick();

  SettingsStore& settings_;
  const DayOffTest& holidays_;
  Clock clock_;
  PowerRequest power_;
  Post post_;
  bool stopped_ = false;
  std::optional<LocalTime> retry_at_;  // after a refusal, the next try
  std::string refusal_;                // and its text
  mutable std::mutex status_lock_;
  AwakeStatus status_;
  std::atomic<std::uint64_t> changes_{0};
};

}  // namespace veltano
