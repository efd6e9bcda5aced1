// Calendar helpers on the <chrono> calendar types.
#include "app/base/clock.h"

#include <cstdio>

namespace veltano {

// Flooring, unlike truncation towards zero, keeps a moment before 1970 on its own date.
Date date_of(LocalTime t) { return Date{std::chrono::floor<std::chrono::days>(t)}; }

std::string date_text(Date d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

std::string dotted_date(Date d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), static_cast<int>(d.year()));
  return buf;
}

// Plain addition with no range check, so hour 24 gives midnight of the next day.
LocalTime at_time(Date d, int hour, int minute) {
  return LocalTime{std::chrono::local_days{d}} + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

std::string moment_text(LocalTime t) {
  using namespace std::chrono;
  // Drops the fraction, so 08:00:05.9 is written as 08:00:05 and does not come back from
  // parse_moment.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const Date d{day};
  const hh_mm_ss hms{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<LocalTime> parse_moment(std::string_view text) {
  using namespace std::chrono;
  // The length is tested first, which keeps every index here and in number() inside the text.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  // Gives -1 at the first non-digit, so signs and spaces are refused; at most four digits are
  // read, so the int cannot overflow.
  auto number = [&](size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const int y = number(0, 4), mo = number(5, 2), d = number(8, 2);
  const int h = number(11, 2), mi = number(14, 2), sec = number(17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return std::nullopt;
  const Date date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as 30 February. Second 60 passes and carries over: 2024-12-31T23:59:60
  // becomes 2025-01-01T00:00:00.
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  return LocalTime{local_days{date}} + hours(h) + minutes(mi) + seconds(sec);
}

}  // namespace veltano
