// Waking hours on wall-clock local time, taken as if each day had 24 hours like the bells.
#include "app/bells/awake_hours.h"

namespace veltano {

namespace {

using namespace std::chrono;

// Goes through local_days so that month and year ends carry over: 31 December plus 1 is 1 January.
Date add_days(Date d, int n) { return Date{local_days{d} + days{n}}; }

LocalTime bell_moment(Date date, const TimeEntry& bell) {
  return at_time(date, bell.time.hour, bell.time.minute);
}

}  // namespace

std::optional<AwakeSpan> awake_span(const Settings& settings, Date date,
                                    const DayOffTest& holidays) {
  const DayBells day = times_on(settings, date, holidays);
  // Must come before front() and back(), which need at least one bell. A single bell serves as
  // both: 08:00 gives 07:45 to 08:02.
  if (day.bells.empty()) return std::nullopt;
  // times_on gives the bells in time order.
  return AwakeSpan{bell_moment(date, day.bells.front()) - AWAKE_BEFORE_FIRST,
                   bell_moment(date, day.bells.back()) + AWAKE_AFTER_LAST};
}

std::optional<AwakeSpan> awake_span_at(const Settings& settings, LocalTime now,
                                       const DayOffTest& holidays) {
  const Date today = date_of(now);
  // Today's span wins where two overlap. Yesterday's can reach past midnight (last bell 23:59,
  // until 00:01), and tomorrow's can begin this evening (first bell 00:05, from 23:50).
  for (int offset : {0, -1, 1}) {
    auto span = awake_span(settings, add_days(today, offset), holidays);
    if (span && span->from <= now && now < span->until) return span;
  }
  return std::nullopt;
}

std::optional<LocalTime> next_wake(const Settings& settings, LocalTime now,
                                   const DayOffTest& holidays) {
  const Date today = date_of(now);
  // Both ends count, so 15 dates are tried, today included.
  for (int offset = 0; offset <= WAKE_SEARCH_DAYS; ++offset) {
    const Date date = add_days(today, offset);
    const DayBells day = times_on(settings, date, holidays);
    if (day.bells.empty()) continue;
    LocalTime wake = bell_moment(date, day.bells.front()) - WAKE_BEFORE_FIRST;
    // Strictly later: with a first bell at 08:00, a call at exactly 07:50 moves on to the next
    // date with bells, so passing a returned moment back in never yields it again.
    if (wake > now) return wake;
  }
  return std::nullopt;
}

}  // namespace veltano
