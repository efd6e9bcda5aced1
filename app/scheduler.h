// The bell scheduler: a "bell-scheduler" thread that ticks just after each whole second and
// rings each enabled minute once, within its seconds 0 to 30.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/audio.h"
#include "app/clock.h"
#include "app/config.h"
#include "app/holidays.h"

namespace veltano {

// What the scheduler needs of the player (AudioPlayer in the program, a recorder in tests).
class BellSink {
 public:
  virtual ~BellSink() = default;
  virtual std::optional<std::string> play(const std::string& path, long long duration_seconds,
                                          double volume) = 0;
};

class Scheduler {
 public:
  Scheduler(Config& config, const DayOffTest& holidays, AudioPlayer& audio, Clock clock = {});
  Scheduler(Config& config, const DayOffTest& holidays, BellSink& sink, Clock clock = {});
  ~Scheduler();  // stops and joins

  void start();
  void stop();  // returns at once
  void _tick();

  std::optional<std::string> last_fired;
};

}  // namespace veltano
