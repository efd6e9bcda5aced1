// The settings' side of the school's days off, in the form the holiday store takes, and the
// alert of a school year without its vacations.
#include "app/services/school_choice.h"

#include <algorithm>
#include <vector>

#include "app/bells/timetable.h"
#include "app/holidays/dates.h"
#include "app/holidays/feeds.h"

namespace veltano {

// The settings keep a span within the limit the computation takes.
static_assert(MAX_FEAST_SPAN_RULE_DAYS == MAX_FEAST_SPAN_DAYS);

SchoolChoice school_choice(const Settings& s) {
  SchoolChoice choice(calendar_or_default(s.school_calendar));
  for (const auto& [date, by] : s.moved_holidays)
    if (auto d = parse_date(date)) choice.moved[*d] = by;
  choice.vacation_feed = s.vacation_feed_url;
  choice.rules.easter =
      s.easter == EASTER_RECKONINGS[1] ? EasterReckoning::western : EasterReckoning::julian;
  for (const auto& [feast, rule] : s.feast_spans)
    choice.rules.spans[feast] = FeastSpan{rule.before, rule.after};
  return choice;
}

SchoolYearRules school_year_rules(const Settings& s) {
  return {s.school_level == SCHOOL_LEVELS[1], s.jerusalem};
}

std::optional<VacationsAlert> vacations_alert(const Settings& s, const HolidayStore& holidays,
                                              Date today) {
  if (!s.skip_holidays) return std::nullopt;
  const auto [first, last] = school_year_of(today);
  if (holidays.has_vacations_between(first, last)) return std::nullopt;
  const std::string from = date_text(first), to = date_text(last);
  // A vacation of a week or more is one the office entered herself; a day or two off for a trip
  // says nothing about the rest of the year.
  const bool added =
      std::any_of(s.extra_off_ranges.begin(), s.extra_off_ranges.end(), [&](const OffRange& r) {
        return r.start <= to && from <= r.end &&
               (r.estimated || days_between(r.start, r.end).value_or(0) >= 6);
      });
  if (added) return std::nullopt;
  const char* key = "state.alert.vacations_never";
  if (calendar_or_default(s.school_calendar) != SchoolCalendar::jewish &&
      s.vacation_feed_url.empty())
    key = "state.alert.vacations_no_list";
  else if (!s.vacation_feed_url.empty() && feed_file_path(s.vacation_feed_url))
    key = "state.alert.vacations_file";  // a file is no download: it speaks of no network
  else if (holidays.has_vacations())
    key = "state.alert.vacations_old";
  return VacationsAlert{say(s.language, key), say(s.language, "state.alert.vacations_action")};
}

std::string weekdays_text(Language lang, const std::array<bool, 7>& days) {
  // From the first day after a day without bells, so that a week of Saturday to Thursday reads
  // in its own order.
  size_t first = 0;
  for (size_t d = 0; d < days.size(); ++d)
    if (days[d] && !days[(d + days.size() - 1) % days.size()]) {
      first = d;
      break;
    }
  std::vector<std::string> names;
  for (size_t i = 0; i < days.size(); ++i) {
    const size_t day = (first + i) % days.size();
    if (days[day]) names.push_back(weekday_name(lang, static_cast<int>(day)));
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i)
    out = i == 0 ? names[i]
                 : say(lang, i + 1 == names.size() ? "calendars.days_and_last" : "actions.comma",
                       {{"first", out}, {"last", names[i]}, {"second", names[i]}});
  return out;
}

std::optional<WeekOffer> usual_week_offer(const Settings& s) {
  const SchoolCalendar c = calendar_or_default(s.school_calendar);
  const std::array<bool, 7> usual = usual_school_days(c);
  bool same = true;
  for (size_t i = 0; i < usual.size(); ++i) same = same && s.week[i].enabled == usual[i];
  if (same) return std::nullopt;
  return WeekOffer{usual, say(s.language, "calendars.week_offer." + std::string(calendar_text(c)),
                              {{"days", weekdays_text(s.language, usual)}})};
}

}  // namespace veltano
