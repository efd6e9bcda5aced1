// The days off of the Arab, Druze and Christian schools, computed offline: the Islamic feasts by
// the Umm al-Qura calendar (a table generated from ICU's, umm_al_qura_table.h), Easter by the
// Gregorian and the Julian computus, the fixed feasts by their dates.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "app/holidays/ranges.h"

namespace veltano {

// Whose days off the school keeps. jewish is the state schools' calendar: the vacation feed,
// the online holiday feed and the Israeli holidays of the Hebrew calendar. The others keep the
// vacation feed and their own computed days instead of the last two.
enum class SchoolCalendar { jewish, muslim, christian_latin, christian_orthodox, druze };

// "jewish", "muslim", "christian_latin", "christian_orthodox", "druze": the setting's texts.
std::string_view calendar_text(SchoolCalendar c);
// The calendar a text names exactly; none for any other text.
std::optional<SchoolCalendar> calendar_from_text(std::string_view text);
// What the settings hold, read: an unknown text is the default calendar.
inline SchoolCalendar calendar_or_default(std::string_view text) {
  return calendar_from_text(text).value_or(SchoolCalendar::jewish);
}

// A day of the Umm al-Qura calendar: month 1 is Muharram, 12 Dhu al-Hijja.
struct HijriDate {
  int year;
  unsigned month;
  unsigned day;
  bool operator==(const HijriDate&) const = default;
};
// The civil day of a Hijri date; none outside the table (Hijri years UMM_AL_QURA_FIRST_YEAR to
// UMM_AL_QURA_LAST_YEAR, civil 1984-09-26 to 2106-12-26) or for a day the month does not have.
std::optional<std::chrono::sys_days> from_hijri(const HijriDate& d);
std::optional<HijriDate> to_hijri(std::chrono::sys_days day);

// Easter Sunday by the Gregorian computus, and by the Julian one given as a Gregorian date.
// Years 1 to 9999.
std::chrono::sys_days western_easter(std::chrono::year y);
std::chrono::sys_days orthodox_easter(std::chrono::year y);

// The days off of calendar `c` that begin in civil year `y`, by start: ranges of source
// computed with a Hebrew summary and an Arabic name; a feast of several days is one range, and
// may end in the next year (an Eid over the new year). Independence Day as israeli_holidays
// gives it, for every calendar. None for jewish (its days are israeli_holidays') and none
// outside the years 1 to 9999; the Islamic feasts only where the table reaches, none outside.
std::vector<HolidayRange> sector_days_off(SchoolCalendar c, std::chrono::year y);

// The computed days off of calendar `c` that begin in civil year `y`: israeli_holidays for
// jewish, sector_days_off for the others.
std::vector<HolidayRange> computed_days_off(SchoolCalendar c, std::chrono::year y);

// Computed days moved one day earlier (-1) or later (1), by their computed first day.
using MovedDays = std::map<Date, int>;
// Each range of `list` whose start `moved` names moved by that many days (start and end) and
// marked with it; the others as they are. Only computed ranges move.
void apply_moves(std::vector<HolidayRange>& list, const MovedDays& moved);

// The days off computed for calendar `c` from `first` to `last`, the moves applied, one entry a
// date.
std::set<Date> computed_dates(SchoolCalendar c, Date first, Date last, const MovedDays& moved);

}  // namespace veltano
