// The waking hours of a school day: while the computer must not sleep, and when to wake it.
// Pure functions over a copy of the settings, built on times_on, so that they agree with the
// scheduler about which bells a date has (paused, special days, days off).
#pragma once

#include <chrono>
#include <optional>

#include "app/base/clock.h"
#include "app/bells/timetable.h"

namespace veltano {

// The computer stays awake from this long before a day's first bell ...
inline constexpr std::chrono::minutes AWAKE_BEFORE_FIRST{15};
// ... until this long after its last one.
inline constexpr std::chrono::minutes AWAKE_AFTER_LAST{2};
// A sleeping computer is woken this long before the first bell of a day.
inline constexpr std::chrono::minutes WAKE_BEFORE_FIRST{10};
// How many days ahead of today the next wake moment is looked for.
inline constexpr int WAKE_SEARCH_DAYS = 14;

// The moments [from, until) of one day's waking hours.
struct AwakeSpan {
  LocalTime from;   // the first bell less AWAKE_BEFORE_FIRST
  LocalTime until;  // the last bell plus AWAKE_AFTER_LAST
  bool operator==(const AwakeSpan&) const = default;
};

// The date's waking hours; none for a date that has no bell (paused, a day off, a weekday
// switched off, an empty timetable). The span may begin the evening before or end after
// midnight when the bells are that close to it.
std::optional<AwakeSpan> awake_span(const Settings& settings, Date date,
                                    const DayOffTest& holidays);

// The waking hours `now` lies in, if any: today's, or a neighbouring day's that reaches over
// midnight.
std::optional<AwakeSpan> awake_span_at(const Settings& settings, LocalTime now,
                                       const DayOffTest& holidays);

// The first moment after `now` that lies WAKE_BEFORE_FIRST before a day's first bell, from
// today to WAKE_SEARCH_DAYS days ahead; none when no such day has bells.
std::optional<LocalTime> next_wake(const Settings& settings, LocalTime now,
                                   const DayOffTest& holidays);

}  // namespace veltano
