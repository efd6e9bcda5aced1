// The once-a-second bell decision and the thread that makes it.
#include "app/bells/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/bells/timetable.h"
#include "app/base/startup.h"
#include "app/base/unicode.h"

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

microseconds wait_to_next_second(LocalTime now) {
  return seconds(1) - (now - floor<seconds>(now));
}

Scheduler::Scheduler(SettingsStore& store, const DayOffTest& days_off, AudioPlayer& audio,
                     Clock clock)
    : Scheduler(store, days_off,
                [&audio](const std::string& path, long long duration, double volume) {
                  return audio.play(path, duration, volume);
                },
                std::move(clock), {}) {}

Scheduler::Scheduler(SettingsStore& store, const DayOffTest& days_off, PlayBell play, Clock clock,
                     Wait wait)
    : settings(store),
      holidays(days_off),
      play_(std::move(play)),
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
  thread_ = start_named_thread("bell-scheduler", [this] { run(); });
}

void Scheduler::stop() { stop_.set(); }

void Scheduler::run() {
  for (;;) {
    // Waking at the next whole second rather than a second after the last tick keeps every
    // tick just after its second begins, so a bell starts within milliseconds of its minute.
    // A clock set forward or back, or a wake from sleep, only changes the one wait (never
    // above a second); the fire key keeps any minute from ringing twice in a row.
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

void Scheduler::tick() {
  const LocalTime now = clock_();
  const hh_mm_ss<microseconds> time_of_day{now - floor<days>(now)};
  if (time_of_day.seconds().count() > 30) return;

  const Date today = date_of(now);
  const TimeOfDay minute{static_cast<int>(time_of_day.hours().count()),
                         static_cast<int>(time_of_day.minutes().count())};
  const std::string fire_key = date_text(today) + " " + time_text(minute);
  if (last_fired == fire_key) return;

  const Settings s = settings.settings();
  const DayBells day = times_on(s, today, holidays);
  auto bell = std::find_if(day.bells.begin(), day.bells.end(),
                           [&](const TimeEntry& e) { return e.time == minute; });
  if (bell == day.bells.end()) return;

  // The answer is not used: a bell that cannot play is tried once in its minute, not once a
  // second.
  play_(bell_sound(*bell, s), s.duration_seconds, s.volume);
  last_fired = fire_key;
}

}  // namespace veltano
