// The bell scheduler: a "bell-scheduler" thread that ticks just after each whole second and
// rings each enabled minute once, within its seconds 0 to 30.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/bells/player.h"
#include "app/base/clock.h"
#include "app/settings/settings.h"
#include "app/holidays/ranges.h"

namespace veltano {

// A flag one thread sets and another waits on with a time-out.
class StopEvent {
 public:
  void set();
  bool is_set() const;
  // Waits at most `timeout`; true when the flag is set.
  bool wait(std::chrono::microseconds timeout);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

// How long the loop waits after a tick: until the next whole second of `now`'s clock, so a tick
// falls just after a second begins. Always above 0 and at most one second.
std::chrono::microseconds _wait_to_next_second(LocalTime now);

// Threads: start, stop and the destructor belong to the owner's thread; _tick and last_fired
// to "bell-scheduler" (tests call _tick and _loop directly, with no thread started).
class Scheduler {
 public:
  // Hands a bell to the player; answers with the player's error text or no value.
  using PlayBell = std::function<std::optional<std::string>(
      const std::string& path, long long duration_seconds, double volume)>;
  // Waits up to the given time or until `stop` is set; true when it is set.
  using Wait = std::function<bool(StopEvent& stop, std::chrono::microseconds timeout)>;

  Scheduler(Config& config, const DayOffTest& holidays, AudioPlayer& audio, Clock clock = {});
  // Test seam: any bell sink, clock and wait (empty ones mean local_now and the real wait).
  Scheduler(Config& config, const DayOffTest& holidays, PlayBell play, Clock clock, Wait wait);
  ~Scheduler();  // stops and joins
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the thread once; later calls, after a stop too, do nothing.
  void start();
  // Sets the stop event and returns at once; a tick under way runs to its end.
  void stop();
  void _loop();
  // One decision whether to ring now. Failures (of the store, the day-off test) reach the
  // caller and leave last_fired as it was.
  void _tick();

  Config& config;
  const DayOffTest& holidays;
  // The fire key ("2024-09-01 08:05") of the last minute that rang.
  std::optional<std::string> last_fired;

 private:
  PlayBell _play;
  Clock _clock;
  Wait _wait;
  StopEvent _stop;
  std::thread _thread;
  bool _started = false;
};

}  // namespace veltano
