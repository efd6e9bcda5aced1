// The once-a-second bell decision and the thread that makes it.
#include "app/bells/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/bells/timetable.h"
#include "app/base/threads.h"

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

microseconds _wait_to_next_second(LocalTime now) {
  return seconds(1) - (now - floor<seconds>(now));
}

Scheduler::Scheduler(Config& cfg, const DayOffTest& days_off, AudioPlayer& audio, Clock clock)
    : Scheduler(cfg, days_off,
                [&audio](const std::string& path, long long duration, double volume) {
                  return audio.play(path, duration, volume);
                },
                std::move(clock), {}) {}

Scheduler::Scheduler(Config& cfg, const DayOffTest& days_off, PlayBell play, Clock clock, Wait wait)
    : config(cfg),
      holidays(days_off),
      _play(std::move(play)),
      _clock(clock ? std::move(clock) : Clock(local_now)),
      _wait(wait ? std::move(wait)
                 : Wait([](StopEvent& stop, microseconds timeout) { return stop.wait(timeout); })) {
}

Scheduler::~Scheduler() {
  stop();
  if (_thread.joinable()) _thread.join();
}

void Scheduler::start() {
  if (_started) return;
  _started = true;
  _thread = start_named_thread("bell-scheduler", [this] { _loop(); });
}

void Scheduler::stop() { _stop.set(); }

void Scheduler::_loop() {
  for (;;) {
    // Waking at the next whole second rather than a second after the last tick keeps every
    // tick just after its second begins, so a bell starts within milliseconds of its minute.
    // A clock set forward or back, or a wake from sleep, only changes the one wait (never
    // above a second); the fire key keeps any minute from ringing twice in a row.
    microseconds timeout = seconds(1);
    try {
      timeout =
          std::clamp<microseconds>(_wait_to_next_second(_clock()), microseconds(1), seconds(1));
    } catch (...) {
      // The tick below reports a failing clock; the loop keeps its pace meanwhile.
    }
    if (_wait(_stop, timeout)) return;
    try {
      _tick();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bell-scheduler: tick failed: %s\n", e.what());
      std::fflush(stderr);
    } catch (...) {
      std::fputs("bell-scheduler: tick failed: unknown failure\n", stderr);
      std::fflush(stderr);
    }
  }
}

void Scheduler::_tick() {
  const LocalTime now = _clock();
  const hh_mm_ss<microseconds> time_of_day{now - floor<days>(now)};
  if (time_of_day.seconds().count() > 30) return;

  const Date today = date_of(now);
  char hhmm[16];
  std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", static_cast<int>(time_of_day.hours().count()),
                static_cast<int>(time_of_day.minutes().count()));
  const std::string fire_key = date_text(today) + " " + hhmm;
  if (last_fired == fire_key) return;

  const Json data = config.data();
  if (auto it = data.find("paused"); it != data.end() && truth(*it)) return;

  const std::string day = weekday_key(now);
  if (!_day_enabled(data, day)) return;

  const DayOffSettings off = _day_off_settings(data);
  if (off.skip && holidays.is_off_day(today, off.extra_off_days, off.ignored_holidays).first)
    return;

  const auto times = enabled_times(data, day);
  if (std::find(times.begin(), times.end(), hhmm) == times.end()) return;

  const std::string path = resolve_audio_file(_audio_setting(data));
  long long duration = 12;
  if (auto it = data.find("duration_seconds"); it != data.end())
    duration = whole_number(*it).value_or(12);
  double volume = 0.85;
  if (auto it = data.find("volume"); it != data.end()) volume = real_number(*it).value_or(0.85);

  // The answer is not used: a bell that cannot play is tried once in its minute, not once a
  // second.
  _play(path, duration, volume);
  last_fired = fire_key;
}

}  // namespace veltano
