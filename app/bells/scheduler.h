// The bell scheduler: a "bell-scheduler" thread that ticks just after each whole second and
// rings each enabled minute once, within its seconds 0 to 30. A few seconds before a bell's
// minute it has the player open the bell, so that at second 0 only the device's play remains.
// Every bell minute between two ticks is accounted for in the ring log, whatever the clock did.
//
// Folder app/bells/: timetable queries, this scheduler, the player and its sound devices, the
// ring log, the waking hours. It may use base/, settings/ and holidays/.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/base/clock.h"
#include "app/base/messages.h"
#include "app/bells/bell_marker.h"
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

// Why a scheduled bell did not ring, as the log keeps it: in Hebrew whatever the page's language,
// so the file reads alike from one language to the next (ring_detail_text says it in another).
inline const std::string MISSED_NOT_RUNNING = say(Language::he, "state.ring.not_running");
inline const std::string MISSED_ASLEEP = say(Language::he, "state.ring.asleep");
inline const std::string MISSED_CLOCK_MOVED = say(Language::he, "state.ring.clock_moved");
inline const std::string SKIPPED_PAUSED = say(Language::he, "state.ring.paused");
inline const std::string SKIPPED_MAY_HAVE_RUNG = say(Language::he, "state.ring.may_have_rung");
// A weekday's bell not rung on a day off: the day's name after these words.
inline const std::string SKIPPED_DAY_OFF = say(Language::he, "state.ring.day_off", {{"name", ""}});

// What happened between two ticks, from the wall clock's move and the uptime's: the computer
// slept (the uptime that counts sleep ran ahead of the one that does not), the clock was set
// (the wall clock moved otherwise than the uptime), or neither (the ticks were held up). With
// no uptime readings, a sleep is assumed.
enum class GapCause { held_up, slept, clock_moved };
GapCause gap_cause(std::chrono::microseconds wall, const std::optional<Uptime>& before,
                   const std::optional<Uptime>& after);
// The missed reason the log gives for a cause.
const std::string& missed_reason(GapCause cause);

// The file a scheduled bell plays: its own sound when that file exists, else the general sound
// as resolve_audio_file gives it.
std::string bell_sound(const TimeEntry& bell, const Settings& settings);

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

  // An empty clock is local_now with uptime_now beside it; a clock given without an uptime
  // leaves the uptime unknown (gap_cause then assumes a sleep).
  // `log` is where the bells are accounted for (see ring_log); none logs nothing. `marker`
  // (see bell_marker) is what a restart goes by beside the log; none keeps nothing apart.
  Scheduler(SettingsStore& settings, const DayOffTest& holidays, AudioPlayer& audio,
            Clock clock = {}, UptimeClock uptime = {}, RingLog* log = nullptr,
            BellMarker* marker = nullptr);
  // Test seam: any bell sink, clock and wait (empty ones mean local_now and the real wait).
  Scheduler(SettingsStore& settings, const DayOffTest& holidays, BellSink bells, Clock clock,
            Wait wait, UptimeClock uptime = {});
  // The same with a sink that only plays.
  Scheduler(SettingsStore& settings, const DayOffTest& holidays, PlayBell play, Clock clock,
            Wait wait, UptimeClock uptime = {});
  ~Scheduler();  // stops and joins
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Accounts for the bells since the last run (account_since_last_run), then starts the
  // thread; once: later calls, after a stop too, do nothing.
  void start();
  // The first tick's accounting, on the caller's thread: the bells missed since the last run
  // are told by the timetable the program started with, before anything (a followed copy
  // taken at start) can change it. Does nothing once a tick has accounted. Failures as tick's.
  void account_since_last_run();
  // Sets the stop event and returns at once; a tick under way runs to its end.
  void stop();
  // The thread's body: a tick just after each whole second until stopped.
  void run();
  // One decision whether to ring now, and whether to prepare the next minute's bell; with a
  // ring log, first the log's unwritten lines are retried and every bell whose seconds 0 to 30
  // went by since the previous tick without a ring is logged as missed, with its reason. Only
  // a bell the program should have rung is missed: none from before its first start on this
  // data folder, none of a timetable that came after the bell's time. A minute has one
  // outcome: once rung, failed, skipped or missed (in the log, the marker or this run's
  // memory) it is never logged or rung again. A minute whose bell is to ring is recorded in
  // the marker before its sound starts; at this run's first tick, inside the minute a previous
  // run may have rung, it rings only when the log and the marker can say it did not (both
  // read, the marker written now), and is otherwise logged as skipped. Failures (of the store,
  // the day-off test) reach the caller and leave last_fired and the previous tick as they were.
  // The play of a bell waits (the player bounds it) for the device to start it; a bell is
  // prepared at the first tick within PREPARE_AHEAD of its minute, and its prepared device is
  // closed at the first tick that finds it not coming (paused, changed, its minute gone by).
  // A pause until the end of a day is ended first once its day is over: by the date, and,
  // with an uptime, also by the time that passed since the pause was last seen holding, so a
  // clock put forward a day and back keeps it. One this run never saw hold and finds a day past
  // its date (a start with the clock a day ahead) is ended once the time that passes from that
  // first look reaches the next midnight; one further past, at once.
  void tick();

  SettingsStore& settings;
  const DayOffTest& holidays;
  // The fire key ("2024-09-01 08:05") of the last minute that rang.
  std::optional<std::string> last_fired;
  // Where each bell is accounted for: rung, failed, skipped while paused, or missed while the
  // program did not run or the computer slept; none logs nothing. The program gives it to the
  // constructor; the test seams may set it before the first tick, never after start.
  RingLog* ring_log = nullptr;
  // What a restart goes by beside the log; set like ring_log.
  BellMarker* marker = nullptr;

  // A bell rings from second 0 of its minute until this much later.
  static constexpr std::chrono::seconds RING_WINDOW{31};
  // The wall clock and the uptime may part by this much between two ticks before it counts as
  // a step or a sleep (a tick's own jitter is milliseconds).
  static constexpr std::chrono::seconds CLOCK_SLACK{2};
  // A jump forward of weeks or years is accounted for over its last days only, and at most
  // this many missed bells are logged for one gap.
  static constexpr int CATCH_UP_DAYS = 7;
  static constexpr size_t MAX_MISSED_LOGGED = 200;
  // How far ahead of its minute a bell is prepared: the tick of second 57.
  static constexpr std::chrono::seconds PREPARE_AHEAD{3};

 private:
  struct Prepared {
    LocalTime minute;
    std::string path;
    double volume = 0.0;
    bool operator==(const Prepared&) const = default;
  };

  // The log's part of a tick: retries, the timetable's arrival, the bells missed since the
  // previous tick (or since the day began, at the first).
  void account(LocalTime now, const std::optional<Uptime>& uptime);
  // Ends a pause until the end of a day once that day is over (a commit of the store).
  void end_pause_if_over(LocalTime now, const std::optional<Uptime>& uptime);
  // Notes a timetable that changed, and since when it holds (this run's first look asks the
  // marker).
  void note_timetable(LocalTime now);
  // The moment before which no bell is owed: the first start on this data folder and the
  // arrival of the timetable in force, the later of the two; none when neither is known.
  std::optional<LocalTime> owed_from(LocalTime now) const;
  // The ringing part of a tick.
  void ring(LocalTime now);
  // Whether a previous run may have rung the minute this run started in: the log or the
  // marker could not be read, or the log cannot be written.
  bool unsure_of_previous_run() const;
  // Decides a minute whose bell does not ring: marked, remembered and logged as skipped.
  void skip(Date date, TimeOfDay minute, LocalTime now, const TimeEntry& bell, const Settings& s,
            const std::string& reason);
  // A weekday's bell at `minute` on a day off, logged as skipped with the day's name.
  void skip_on_day_off(Date date, TimeOfDay minute, LocalTime now, const Settings& s);
  void prepare_next(LocalTime now);
  void close_prepared();
  // Logs as missed, newest first up to the caps and then in order, every bell whose minute lies
  // after `after` and whose ring window ended by `now`, and that the log does not hold yet.
  void log_missed(LocalTime after, LocalTime now, const std::string& reason);
  // Whether this minute has its outcome, by the log, the marker or this run's memory.
  bool already_decided(Date date, TimeOfDay minute) const;
  void remember_decided(Date date, TimeOfDay minute);

  std::optional<LocalTime> last_tick_;
  std::optional<Uptime> last_uptime_;
  // The minute this run began accounting in, while a bell of it could still ring.
  std::optional<LocalTime> start_minute_;
  bool started_at_ = false;
  // The minutes this run decided, for a scheduler without a log; the latest few are enough.
  std::set<long long> decided_;
  // The record last looked at, its timetable and since when that holds (none: unknown).
  std::shared_ptr<const Settings> seen_record_;
  std::string timetable_;
  std::optional<LocalTime> timetable_since_;
  // The last tick that found a pause until the end of a day holding, by the wall clock and by
  // the uptime that runs through sleep.
  struct PauseSeen {
    std::string until;
    LocalTime wall;
    std::chrono::microseconds since_boot{};
  };
  std::optional<PauseSeen> pause_seen_;
  // The first tick that found such a pause a day or so past its date without having seen it
  // hold in this run (a start with the clock ahead); reset when it holds.
  std::optional<PauseSeen> pause_late_;
  static constexpr size_t MAX_REMEMBERED = 1024;
  UptimeClock uptime_;
  std::optional<Prepared> prepared_;
  bool told_pause_failure_ = false;
  BellSink bells_;
  Clock clock_;
  Wait wait_;
  StopEvent stop_;
  std::thread thread_;
  bool started_ = false;
};

}  // namespace veltano
