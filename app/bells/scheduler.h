// The bell scheduler: a "bell-scheduler" thread that ticks just after each whole second and
// rings each enabled minute once, within its seconds 0 to 30. A few seconds before a bell's
// minute it has the player open the bell, so that at second 0 only the device's play remains.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/base/clock.h"
#include "app/bells/player.h"
#include "app/bells/ring_log.h"
#include "app/holidays/ranges.h"
#include "app/settings/settings.h"
#include "app/settings/store.h"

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

// The file a scheduled bell plays: its own sound when that file exists, else the general sound
// as resolve_audio_file gives it.
std::string bell_sound(const TimeEntry& bell, const Settings& settings);

// The last component of a path ('/' and '\\' both separate), as the log and the page name a sound.
std::string sound_name(const std::string& path);

// How long the loop waits after a tick: until the next whole second of `now`'s clock, so a tick
// falls just after a second begins. Always above 0 and at most one second.
std::chrono::microseconds wait_to_next_second(LocalTime now);

// Threads: start, stop and the destructor belong to the owner's thread; tick and last_fired
// to "bell-scheduler" (tests call tick and run directly, with no thread started).
class Scheduler {
 public:
  // What became of a bell handed to the player: the player's error text or none, and the
  // moment on the scheduler's clock the sound device started it. A sink that answers only the
  // error converts to this with the moment unknown.
  struct BellStart {
    BellStart(std::optional<std::string> failure = std::nullopt,
              std::optional<LocalTime> start = std::nullopt)
        : error(std::move(failure)), started(start) {}
    std::optional<std::string> error;
    std::optional<LocalTime> started;
    // Why another sound rang than the bell's (the player's note), for the log's detail.
    std::optional<std::string> note;
  };
  // Hands a bell to the player and answers how it started.
  using PlayBell =
      std::function<BellStart(const std::string& path, long long duration_seconds, double volume)>;
  // Has the player open a bell ahead of its play.
  using PrepareBell = std::function<void(const std::string& path, double volume)>;
  // Has the player close the prepared bell that is not coming.
  using ClosePrepared = std::function<void()>;
  struct BellSink {
    PlayBell play;
    PrepareBell prepare;           // empty: nothing is opened ahead
    ClosePrepared close_prepared;  // may be empty with prepare
  };
  // Waits up to the given time or until `stop` is set; true when it is set.
  using Wait = std::function<bool(StopEvent& stop, std::chrono::microseconds timeout)>;

  Scheduler(SettingsStore& settings, const DayOffTest& holidays, AudioPlayer& audio,
            Clock clock = {});
  // Test seam: any bell sink, clock and wait (empty ones mean local_now and the real wait).
  Scheduler(SettingsStore& settings, const DayOffTest& holidays, BellSink bells, Clock clock,
            Wait wait);
  // The same with a sink that only plays.
  Scheduler(SettingsStore& settings, const DayOffTest& holidays, PlayBell play, Clock clock,
            Wait wait);
  ~Scheduler();  // stops and joins
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts the thread once; later calls, after a stop too, do nothing.
  void start();
  // Sets the stop event and returns at once; a tick under way runs to its end.
  void stop();
  // The thread's body: a tick just after each whole second until stopped.
  void run();
  // One decision whether to ring now, and whether to prepare the next minute's bell. Failures
  // (of the store, the day-off test) reach the caller and leave last_fired as it was.
  // The play of a bell waits (the player bounds it) for the device to start it; a bell is
  // prepared at the first tick within PREPARE_AHEAD of its minute, and its prepared device is
  // closed at the first tick that finds it not coming (paused, changed, its minute gone by).
  void tick();

  SettingsStore& settings;
  const DayOffTest& holidays;
  // The fire key ("2024-09-01 08:05") of the last minute that rang.
  std::optional<std::string> last_fired;
  // Where each bell is accounted for: rung, failed, skipped while paused, or missed while the
  // program did not run or the computer slept. Set before start; none logs nothing.
  RingLog* ring_log = nullptr;

  // Gaps between two ticks longer than this mean the computer slept or the clock jumped.
  static constexpr std::chrono::seconds TICK_GAP{60};
  // How far ahead of its minute a bell is prepared: the tick of second 57.
  static constexpr std::chrono::seconds PREPARE_AHEAD{3};

 private:
  struct Prepared {
    LocalTime minute;
    std::string path;
    double volume = 0.0;
    bool operator==(const Prepared&) const = default;
  };

  // The ringing part of a tick.
  void ring(LocalTime now);
  void prepare_next(LocalTime now);
  void close_prepared();
  // Logs as missed every bell of today from `from` to now whose minute has passed unrung.
  void log_missed(const Settings& s, LocalTime from, LocalTime now, const char* reason);

  std::optional<LocalTime> last_tick_;
  std::optional<Prepared> prepared_;
  BellSink bells_;
  Clock clock_;
  Wait wait_;
  StopEvent stop_;
  std::thread thread_;
  bool started_ = false;
};

}  // namespace veltano
