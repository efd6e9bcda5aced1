// The days off of the Arab, Druze and Christian schools, computed offline: the Islamic feasts by
// the Umm al-Qura calendar (a table generated from ICU's, umm_al_qura_table.h), Easter by the
// Gregorian and the Julian computus, the fixed feasts by their dates, each as long as the school
// keeps it.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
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

// The id of Independence Day among the feasts (HolidayRange::feast): its date is the law's, so
// it is neither moved nor lengthened under any calendar.
inline constexpr std::string_view INDEPENDENCE_DAY_FEAST = "independence_day";

// Days a school keeps before a feast's own first day and after its own last one; negative
// numbers shorten it from that end. A rule for every year.
struct FeastSpan {
  int before = 0;
  int after = 0;
  bool operator==(const FeastSpan&) const = default;
};
// A feast is lengthened or shortened by at most this many days at either end.
inline constexpr int MAX_FEAST_SPAN_DAYS = 14;
// The school's own spans by feast id ("eid_al_adha"), in place of the usual ones.
using FeastSpans = std::map<std::string, FeastSpan, std::less<>>;

// Which Easter a christian_latin school keeps: the Julian one, with the Orthodox, as the Catholic
// parishes of Israel have since 2013, or the Gregorian one of Jerusalem and Bethlehem.
enum class EasterReckoning { julian, western };

// How the school keeps its calendar's feasts, besides the calendar itself.
struct CalendarRules {
  EasterReckoning easter = EasterReckoning::julian;
  FeastSpans spans;
  bool operator==(const CalendarRules&) const = default;
};
// A text that tells two rules apart, for the keys of kept computations.
std::string rules_key(const CalendarRules& rules);

// The ids of the feasts of calendar `c` whose span a school may set, in the order of the year
// (Independence Day is not among them); none for jewish.
std::vector<std::string_view> feasts_of(SchoolCalendar c);
// How many days the feast itself lasts (Eid al-Adha 4, Easter from Good Friday to Easter Monday
// 4); 0 for an id that names no such feast.
int feast_length(std::string_view feast);
// The span such schools usually keep: the eve before both Eids (the Day of Arafat before Eid
// al-Adha), Christmas Eve, and for the western church the Christmas vacation to 1 January.
FeastSpan usual_feast_span(SchoolCalendar c, std::string_view feast);
// The school's own span of `feast` when it set one that fits, else the usual one.
FeastSpan feast_span(SchoolCalendar c, const CalendarRules& rules, std::string_view feast);
// Whether `span` keeps within MAX_FEAST_SPAN_DAYS at each end and leaves the feast a day at least.
bool span_fits(std::string_view feast, FeastSpan span);

// The weekdays (Sunday first) such schools usually have lessons on: Sunday to Friday for the
// state schools, Saturday to Thursday for the Muslim and Druze ones (Friday is their day of
// rest), Monday to Saturday for the Christian ones (Sunday).
std::array<bool, 7> usual_school_days(SchoolCalendar c);

// The days off of calendar `c` that begin in civil year `y`, by start: ranges of source
// computed with a Hebrew summary, an Arabic name and the feast's id; a feast of several days is
// one range, as long as `rules` keep it, and may end in the next year (an Eid over the new year).
// Independence Day as israeli_holidays gives it, for every calendar. None for jewish (its days
// are israeli_holidays') and none outside the years 1 to 9999; the Islamic feasts only where the
// table reaches, none outside.
std::vector<HolidayRange> sector_days_off(SchoolCalendar c, std::chrono::year y,
                                          const CalendarRules& rules = {});

// The computed days off of calendar `c` that begin in civil year `y`: israeli_holidays for
// jewish, sector_days_off for the others.
std::vector<HolidayRange> computed_days_off(SchoolCalendar c, std::chrono::year y,
                                            const CalendarRules& rules = {});

// Computed days moved one day earlier (-1) or later (1), by their computed first day.
using MovedDays = std::map<Date, int>;
// Each range of `list` whose start `moved` names moved by that many days (start and end) and
// marked with it; the others as they are. Only computed ranges move, and never Independence Day.
void apply_moves(std::vector<HolidayRange>& list, const MovedDays& moved);

// The days off computed for calendar `c` from `first` to `last`, the moves applied, one entry a
// date.
std::set<Date> computed_dates(SchoolCalendar c, Date first, Date last, const MovedDays& moved,
                              const CalendarRules& rules = {});

}  // namespace veltano
