// Calendar helpers on the <chrono> calendar types.
#include "app/base/clock.h"

#include <cstdio>

namespace veltano {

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

LocalTime at_time(Date d, int hour, int minute) {
  return LocalTime{std::chrono::local_days{d}} + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

}  // namespace veltano
