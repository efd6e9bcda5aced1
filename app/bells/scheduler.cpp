// The once-a-second bell decision and the thread that makes it.
#include "app/bells/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>

#include "app/base/text.h"
#include "app/base/threads.h"
#include "app/base/unicode.h"
#include "app/bells/timetable.h"

namespace veltano {

using namespace std::chrono;

void StopEvent::set() {
  {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
  }
  cv_.notify_all();
}

bool StopEvent::is_set() const {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

bool StopEvent::wait(microseconds timeout) {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, timeout, [&] { return set_; });
}

std::string bell_sound(const TimeEntry& bell, const Settings& settings) {
  std::error_code ec;
  if (!bell.sound.empty() && std::filesystem::is_regular_file(utf8_to_path(bell.sound), ec))
    return bell.sound;
  return resolve_audio_file(settings.audio_file);
}

namespace {

// Whether the bell rings the built-in bell because the file chosen for it (its own, or the
// general one) is gone: the log then says so, as it does for a file the device refused.
bool builtin_instead_of_chosen(const TimeEntry& bell, const Settings& settings,
                               const std::string& path) {
  const std::string chosen = trimmed(bell.sound.empty() ? settings.audio_file : bell.sound);
  return !chosen.empty() && path != chosen && path == resolve_audio_file(std::nullopt);
}

}  // namespace

microseconds wait_to_next_second(LocalTime now) { return seconds(1) - (now - floor<seconds>(now)); }

GapCause gap_cause(microseconds wall, const std::optional<Uptime>& before,
                   const std::optional<Uptime>& after) {
  if (!before || !after) return GapCause::slept;
  const microseconds awake = after->awake - before->awake;
  const microseconds since_boot = after->since_boot - before->since_boot;
  // A sleep first: the clock is often set right on waking too, and the sleep is the cause.
  if (since_boot - awake > Scheduler::CLOCK_SLACK) return GapCause::slept;
  if (wall - since_boot > Scheduler::CLOCK_SLACK || since_boot - wall > Scheduler::CLOCK_SLACK)
    return GapCause::clock_moved;
  return GapCause::held_up;
}

const std::string& missed_reason(GapCause cause) {
  switch (cause) {
    case GapCause::slept:
      return MISSED_ASLEEP;
    case GapCause::clock_moved:
      return MISSED_CLOCK_MOVED;
    case GapCause::held_up:
      break;
  }
  return MISSED_NOT_RUNNING;
}

Scheduler::Scheduler(SettingsStore& store, const DayOffTest& days_off, AudioPlayer& audio,
                     Clock clock, UptimeClock uptime, RingLog* log, BellMarker* bell_marker)
    : Scheduler(
          store, days_off,
          BellSink{
              [&audio, this](const std::string& path, long long duration,
                             double volume) -> BellStart {
                const AudioPlayer::Started r = audio.play_and_wait(path, duration, volume);
                BellStart out(r.error);
                out.note = r.note;
                // The player tells how long ago the device started; the clock says when
                // that was.
                if (r.ago) out.started = clock_() - duration_cast<microseconds>(*r.ago);
                return out;
              },
              [&audio](const std::string& path, double volume) { audio.prepare(path, volume); },
              [&audio] { audio.close_prepared(); }},
          std::move(clock), {}, std::move(uptime)) {
  ring_log = log;
  marker = bell_marker;
}

Scheduler::Scheduler(SettingsStore& store, const DayOffTest& days_off, PlayBell play, Clock clock,
                     Wait wait, UptimeClock uptime)
    : Scheduler(store, days_off, BellSink{std::move(play), {}, {}}, std::move(clock),
                std::move(wait), std::move(uptime)) {}

Scheduler::Scheduler(SettingsStore& store, const DayOffTest& days_off, BellSink bells, Clock clock,
                     Wait wait, UptimeClock uptime)
    : settings(store),
      holidays(days_off),
      // A fake wall clock with the real uptime would read every fake step as a clock step.
      uptime_(uptime  ? std::move(uptime)
              : clock ? UptimeClock{}
                      : UptimeClock(uptime_now)),
      bells_(std::move(bells)),
      clock_(clock ? std::move(clock) : Clock(local_now)),
      wait_(wait ? std::move(wait)
                 : Wait([](StopEvent& stop, microseconds timeout) { return stop.wait(timeout); })) {
}

Scheduler::~Scheduler() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void Scheduler::start() {
  if (started_) return;
  started_ = true;
  try {
    account_since_last_run();
  } catch (const std::exception& e) {
    // The first tick accounts for the gap instead.
    std::fprintf(stderr, "bell-scheduler: the bells since the last run are not yet told: %s\n",
                 e.what());
    std::fflush(stderr);
  }
  thread_ = start_named_thread("bell-scheduler", [this] { run(); });
}

void Scheduler::stop() { stop_.set(); }

void Scheduler::run() {
  for (;;) {
    // Waking at the next whole second rather than a second after the last tick keeps every
    // tick just after its second begins, so a bell starts within milliseconds of its minute.
    // A clock set forward or back, or a wake from sleep, only changes the one wait (never
    // above a second); the tick accounts for the bells it stepped over, and the ring log
    // keeps any minute from ringing twice.
    microseconds timeout = seconds(1);
    try {
      timeout =
          std::clamp<microseconds>(wait_to_next_second(clock_()), microseconds(1), seconds(1));
    } catch (...) {
      // The tick below reports a failing clock; the loop keeps its pace meanwhile.
    }
    if (wait_(stop_, timeout)) return;
    try {
      tick();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bell-scheduler: tick failed: %s\n", e.what());
      std::fflush(stderr);
    } catch (...) {
      std::fputs("bell-scheduler: tick failed: unknown failure\n", stderr);
      std::fflush(stderr);
    }
  }
}

namespace {

long long minute_key(Date date, TimeOfDay minute) {
  return static_cast<long long>(local_days{date}.time_since_epoch().count()) * 1440 +
         minute.hour * 60 + minute.minute;
}

}  // namespace

bool Scheduler::already_decided(Date date, TimeOfDay minute) const {
  if (ring_log && ring_log->has_planned(date, minute.hour, minute.minute)) return true;
  if (marker && marker->holds(date, minute)) return true;
  return decided_.count(minute_key(date, minute)) > 0;
}

void Scheduler::remember_decided(Date date, TimeOfDay minute) {
  decided_.insert(minute_key(date, minute));
  if (decided_.size() > MAX_REMEMBERED) decided_.erase(decided_.begin());
}

void Scheduler::note_timetable(LocalTime now) {
  std::shared_ptr<const Settings> record = settings.snapshot();
  if (record != seen_record_) {
    std::string fingerprint = timetable_fingerprint(*record);
    seen_record_ = std::move(record);
    if (fingerprint != timetable_) {
      if (!timetable_.empty()) {
        timetable_since_ = now;
      } else if (marker && marker->marks().timetable == fingerprint) {
        timetable_since_ = marker->marks().timetable_since;
      } else if (marker && !marker->marks().timetable.empty()) {
        // Another timetable than the last run recorded: it came while the program did not run
        // (a file put in place, a followed copy taken before this first look).
        timetable_since_ = now;
      } else {
        // Nothing recorded (a folder of an older version, or a first start, which bounds the
        // bells owed itself): the timetable counts from before.
        timetable_since_.reset();
      }
      timetable_ = std::move(fingerprint);
    }
  }
  // A clock put back before the arrival: the timetable was there before every moment now.
  if (timetable_since_ && *timetable_since_ > now) timetable_since_ = now;
  if (marker && (marker->marks().timetable != timetable_ ||
                 marker->marks().timetable_since != timetable_since_))
    marker->set_timetable(timetable_, timetable_since_);
}

std::optional<LocalTime> Scheduler::owed_from(LocalTime now) const {
  std::optional<LocalTime> from = timetable_since_;
  if (marker && marker->marks().first_start) {
    // A first start stamped by a clock that was ahead then: the program ran before now.
    const LocalTime first = std::min(*marker->marks().first_start, now);
    from = from ? std::max(*from, first) : first;
  }
  return from;
}

void Scheduler::log_missed(LocalTime after, LocalTime now, const std::string& reason) {
  if (const std::optional<LocalTime> from = owed_from(now))
    after = std::max(after, *from - microseconds(1));
  // Walking the dates and their bells, never the minutes, bounds a jump of any size; the
  // latest days matter most (today's alerts), so they are walked first.
  const local_days last_day = floor<days>(now - RING_WINDOW);
  const local_days first_day =
      std::max(floor<days>(after + microseconds(1)), floor<days>(now) - days{CATCH_UP_DAYS - 1});
  if (last_day < first_day) return;
  const Settings s = settings.settings();
  std::vector<RingEvent> missed;
  for (local_days d = last_day; d >= first_day && missed.size() < MAX_MISSED_LOGGED; d -= days{1}) {
    const Date date{d};
    std::vector<TimeEntry> bells = times_on(s, date, holidays).bells;
    std::sort(bells.begin(), bells.end(),
              [](const TimeEntry& a, const TimeEntry& b) { return b.time < a.time; });
    for (const TimeEntry& bell : bells) {
      if (missed.size() == MAX_MISSED_LOGGED) break;
      const LocalTime moment = at_time(date, bell.time.hour, bell.time.minute);
      // A minute still within its window is rung by this tick, not missed; one whose window
      // had closed by the previous tick was that tick's to account for.
      if (moment <= after || moment + RING_WINDOW > now) continue;
      if (already_decided(date, bell.time)) continue;
      RingEvent e;
      e.at = now;
      e.planned = planned_text(date, bell.time.hour, bell.time.minute);
      e.kind = RingKind::scheduled;
      e.outcome = RingOutcome::missed;
      e.detail = reason;
      e.label = bell.label;
      e.sound = sound_name(bell_sound(bell, s));
      missed.push_back(std::move(e));
    }
  }
  std::reverse(missed.begin(), missed.end());
  ring_log->append(missed);
}

void Scheduler::account_since_last_run() {
  if (last_tick_) return;
  const LocalTime now = clock_();
  account(now, uptime_ ? std::optional<Uptime>(uptime_()) : std::nullopt);
}

void Scheduler::account(LocalTime now, const std::optional<Uptime>& uptime) {
  if (!started_at_) {
    started_at_ = true;
    if (now - floor<minutes>(now) < RING_WINDOW) start_minute_ = floor<minutes>(now);
  }
  if (!ring_log) return;
  ring_log->retry_pending();
  note_timetable(now);
  if (!last_tick_) {
    log_missed(LocalTime{floor<days>(now)} - microseconds(1), now, MISSED_NOT_RUNNING);
  } else if (now > *last_tick_) {
    // Whatever window the previous tick saw was its to ring; a step back owes nothing, and
    // its bells come round again unless the log holds them.
    log_missed(*last_tick_ - RING_WINDOW, now,
               missed_reason(gap_cause(now - *last_tick_, last_uptime_, uptime)));
  }
  // Only once accounted for: a failing tick leaves the whole gap to the next one.
  last_tick_ = now;
  last_uptime_ = uptime;
}

void Scheduler::tick() {
  const LocalTime now = clock_();
  const std::optional<Uptime> uptime = uptime_ ? std::optional<Uptime>(uptime_()) : std::nullopt;
  account(now, uptime);
  end_pause_if_over(now, uptime);
  ring(now);
  prepare_next(now);
}

void Scheduler::end_pause_if_over(LocalTime now, const std::optional<Uptime>& uptime) {
  // A look at the published record first: the store's writer lock is taken only at the one
  // tick that finds the pause over.
  const std::shared_ptr<const Settings> record = settings.snapshot();
  const std::string today = date_text(date_of(now));
  if (!record->paused || record->paused_until.empty()) {
    pause_seen_.reset();
    pause_late_.reset();
    return;
  }
  if (paused_on(*record, today)) {
    if (uptime) pause_seen_ = PauseSeen{record->paused_until, now, uptime->since_boot};
    pause_late_.reset();
    return;
  }
  if (!pause_over(*record, today)) return;
  // The date alone does not end it: a computer that booted a day ahead and was then set right
  // would lose the pause for good. Ended once the time that really passed since the pause was
  // last seen holding reaches the midnight after its day; until then the bells go by the date.
  // `extra` days more when this run never saw it hold and first found it a day or so late (a
  // start with the clock ahead, see pause_over_for_good): from that look the midnight after its
  // day is at most that much further off.
  auto before_its_midnight = [&](const PauseSeen& seen, int extra) {
    const std::optional<long long> ahead =
        days_between(date_text(date_of(seen.wall)), record->paused_until);
    const LocalTime passed = seen.wall + (uptime->since_boot - seen.since_boot);
    return ahead && passed < LocalTime{floor<days>(seen.wall) + days{*ahead + 1 + extra}};
  };
  if (uptime && pause_seen_ && pause_seen_->until == record->paused_until) {
    if (before_its_midnight(*pause_seen_, 0)) return;
  } else if (uptime && !pause_over_for_good(*record, today)) {
    if (!pause_late_ || pause_late_->until != record->paused_until)
      pause_late_ = PauseSeen{record->paused_until, now, uptime->since_boot};
    if (before_its_midnight(*pause_late_, PAUSE_CLOCK_AHEAD_DAYS)) return;
  }
  try {
    settings.end_pause_if_over(today);
  } catch (const SettingsNotSaved& e) {
    // The bells do not wait for the disk: the queries take the pause as over by its date, and
    // the next tick tries the write again (told once, not once a second).
    if (told_pause_failure_) return;
    told_pause_failure_ = true;
    std::fprintf(stderr, "bell-scheduler: the pause could not be ended in the file: %s\n",
                 e.what());
    std::fflush(stderr);
  }
}

void Scheduler::ring(LocalTime now) {
  const hh_mm_ss<microseconds> time_of_day{now - floor<days>(now)};
  const Date today = date_of(now);
  if (time_of_day.seconds().count() > 30) return;
  const TimeOfDay minute{static_cast<int>(time_of_day.hours().count()),
                         static_cast<int>(time_of_day.minutes().count())};
  if (already_decided(today, minute)) return;

  const Settings s = settings.settings();
  if (s.paused && paused_on(s, date_text(today))) {
    // A paused bell is decided once in its minute, so a pause lifted within it rings nothing;
    // the timetable as it would have rung says which.
    Settings unpaused = s;
    unpaused.paused = false;
    const DayBells day = times_on(unpaused, today, holidays);
    auto bell = std::find_if(day.bells.begin(), day.bells.end(),
                             [&](const TimeEntry& e) { return e.time == minute; });
    if (bell != day.bells.end()) skip(today, minute, now, *bell, s, SKIPPED_PAUSED);
    return;
  }
  const DayBells day = times_on(s, today, holidays);
  auto bell = std::find_if(day.bells.begin(), day.bells.end(),
                           [&](const TimeEntry& e) { return e.time == minute; });
  if (bell == day.bells.end()) {
    skip_on_day_off(today, minute, now, s);
    return;
  }

  // Inside the minute this run started in, a run before it may have rung the bell: it rings
  // only when the program can tell that it did not. A bell twice is worse than one not rung.
  const bool start_minute =
      start_minute_ && *start_minute_ == at_time(today, minute.hour, minute.minute);
  if (start_minute && unsure_of_previous_run()) {
    skip(today, minute, now, *bell, s, SKIPPED_MAY_HAVE_RUNG);
    return;
  }
  // Recorded before the sound starts, so a restart within the minute finds it decided. A
  // marker that cannot be written stops no bell, except where the marker is all there is to go
  // by: a disk that refuses it now may have refused the run before.
  if (marker && !marker->decide(today, minute, RingOutcome::rang) && start_minute) {
    skip(today, minute, now, *bell, s, SKIPPED_MAY_HAVE_RUNG);
    return;
  }

  // The answer is logged, not retried: a bell that cannot play is tried once in its minute,
  // not once a second.
  const std::string path = bell_sound(*bell, s);
  const BellStart start = bells_.play(path, s.duration_seconds, s.volume);
  last_fired = date_text(today) + " " + time_text(minute);
  remember_decided(today, minute);
  // The play took the prepared bell or closed it, unless it was refused before the player's
  // worker saw it.
  if (start.error && prepared_) close_prepared();
  prepared_.reset();
  if (ring_log) {
    RingEvent e;
    e.at = start.started ? *start.started : clock_();
    e.planned = planned_text(today, minute.hour, minute.minute);
    e.outcome = start.error ? RingOutcome::failed : RingOutcome::rang;
    e.detail = start.error                                 ? *start.error
               : start.note                                ? *start.note
               : builtin_instead_of_chosen(*bell, s, path) ? BUILTIN_RANG_INSTEAD
                                                           : std::string();
    // Unknown when the device did not start the bell within the player's bound.
    if (start.started)
      e.onset_ms =
          duration_cast<milliseconds>(*start.started - at_time(today, minute.hour, minute.minute))
              .count();
    e.label = bell->label;
    e.sound = sound_name(path);
    ring_log->append(e);
  }
}

bool Scheduler::unsure_of_previous_run() const {
  if (ring_log && (ring_log->unread() || !ring_log->write_error().empty())) return true;
  return marker && !marker->read_whole();
}

void Scheduler::skip(Date date, TimeOfDay minute, LocalTime now, const TimeEntry& bell,
                     const Settings& s, const std::string& reason) {
  if (marker) marker->decide(date, minute, RingOutcome::skipped);
  remember_decided(date, minute);
  if (!ring_log) return;
  RingEvent e;
  e.at = now;
  e.planned = planned_text(date, minute.hour, minute.minute);
  e.outcome = RingOutcome::skipped;
  e.detail = reason;
  e.label = bell.label;
  e.sound = sound_name(bell_sound(bell, s));
  ring_log->append(e);
}

void Scheduler::skip_on_day_off(Date date, TimeOfDay minute, LocalTime now, const Settings& s) {
  // Only a weekday's own bell, on a day switched on that no special day replaces: the log's tab
  // promises every bell of the timetable, and on a day off that one is skipped, the day named.
  if (s.date_overrides.contains(date_text(date))) return;
  const DaySchedule& weekday = s.day(weekday_index(date));
  if (!weekday.enabled) return;
  auto bell = std::find_if(weekday.times.begin(), weekday.times.end(),
                           [&](const TimeEntry& e) { return e.enabled && e.time == minute; });
  if (bell == weekday.times.end()) return;
  const std::optional<std::string> name = day_off_name(s, date, holidays);
  if (name) skip(date, minute, now, *bell, s, SKIPPED_DAY_OFF + *name);
}

void Scheduler::prepare_next(LocalTime now) {
  std::optional<Prepared> want;
  const LocalTime next = floor<minutes>(now) + minutes(1);
  if (bells_.prepare && next - now <= PREPARE_AHEAD) {
    const Date date = date_of(next);
    const hh_mm_ss<minutes> hm{floor<minutes>(next - floor<days>(next))};
    const TimeOfDay minute{static_cast<int>(hm.hours().count()),
                           static_cast<int>(hm.minutes().count())};
    if (!already_decided(date, minute)) {
      const Settings s = settings.settings();
      const DayBells day = times_on(s, date, holidays);
      auto bell = std::find_if(day.bells.begin(), day.bells.end(),
                               [&](const TimeEntry& e) { return e.time == minute; });
      if (bell != day.bells.end()) want = Prepared{next, bell_sound(*bell, s), s.volume};
    }
  }
  if (prepared_ && (!want || want->minute != prepared_->minute)) close_prepared();
  // Another file or volume for the same minute is prepared over the first.
  if (want && want != prepared_) {
    bells_.prepare(want->path, want->volume);
    prepared_ = want;
  }
}

void Scheduler::close_prepared() {
  prepared_.reset();
  if (bells_.close_prepared) bells_.close_prepared();
}

}  // namespace veltano
