// Local wall-clock time: dates and moments with no zone, and the one "now".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltano {

using Date = std::chrono::year_month_day;
using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

// The computer's local date and time now (platform half: clock_win.cpp / clock_posix.cpp).
LocalTime local_now();

// An injectable "now"; components take one with local_now as default.
using Clock = std::function<LocalTime()>;

// Two readings that no setting of the wall clock moves, to tell a clock step from a sleep:
// `awake` stops while the computer sleeps or hibernates, `since_boot` runs on through it.
struct Uptime {
  std::chrono::microseconds awake{};
  std::chrono::microseconds since_boot{};
};

// Now on both (platform half: CLOCK_MONOTONIC and CLOCK_BOOTTIME; QueryUnbiasedInterruptTime
// and GetTickCount64).
Uptime uptime_now();

// An injectable uptime, beside a Clock.
using UptimeClock = std::function<Uptime()>;

Date date_of(LocalTime t);
// Year-month-day with 4, 2 and 2 digits (2024-09-01).
std::string date_text(Date d);
// Day.month.year with 2, 2 and 4 digits (01.09.2024).
std::string dotted_date(Date d);
// The moment at hour:minute:00 of a date.
LocalTime at_time(Date d, int hour, int minute);
// A moment to the second in the files' form: 2024-09-02T08:00:05.
std::string moment_text(LocalTime t);
// That form read back; none for any other text (a date or a time that does not exist among it).
std::optional<LocalTime> parse_moment(std::string_view text);

}  // namespace veltano
