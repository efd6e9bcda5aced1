// The settings' side of the school's days off, in the form the holiday store takes.
#include "app/services/school_choice.h"

#include "app/holidays/dates.h"

namespace veltano {

SchoolChoice school_choice(const Settings& s) {
  SchoolChoice choice(calendar_or_default(s.school_calendar));
  for (const auto& [date, by] : s.moved_holidays)
    if (auto d = parse_date(date)) choice.moved[*d] = by;
  choice.vacation_feed = s.vacation_feed_url;
  return choice;
}

}  // namespace veltano
