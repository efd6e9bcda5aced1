// The actions on the days off and the holidays: local days and ranges off, holidays ignored or
// moved, the choice of the school's calendar, the vacation feed and its synchronisation.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/holidays/dates.h"
#include "app/holidays/sector_calendars.h"
#include "app/services/holiday_sync.h"
#include "app/services/school_choice.h"
#include "app/ui/action_handlers.h"
#include "app/ui/action_phrases.h"

namespace veltano {

namespace {

// The computed day off of calendar `c` that begins on `date`, as computed (a feast's eve may
// begin in the December before the year of its own days); none when no such day begins then.
std::optional<HolidayRange> computed_start(SchoolCalendar c, const CalendarRules& rules,
                                           Date date) {
  for (auto y : {date.year(), date.year() + std::chrono::years{1}})
    for (auto& r : computed_days_off(c, y, rules))
      if (r.start == date) return std::move(r);
  return std::nullopt;
}

// add_holiday with an `end` (yyyy-mm-dd): a local range from `date` to `end`.
Outcome add_range_action(Controller& c, const ActionFields& r) {
  const std::string start = trimmed(r.text("date"));
  const std::string end = trimmed(r.text("end"));
  const EditResult result =
      c.settings.add_extra_off_range(start, end, r.text("name"), c.today_text());
  const Settings s = c.settings.settings();
  const Language lang = s.language;
  switch (result) {
    case EditResult::invalid:
      return Outcome::refused(say(lang, "days_off.range_invalid"));
    case EditResult::range_reversed:
      return Outcome::refused(say(lang, "days_off.range_reversed"));
    case EditResult::range_too_long:
      return Outcome::refused(say(lang, "days_off.range_too_long"));
    case EditResult::past_date:
      // A one-day range is a single day, refused in a single day's words.
      if (start == end) break;
      return Outcome::refused(say(lang, "days_off.range_past"));
    case EditResult::duplicate:
      if (start == end) break;
      return Outcome::refused(say(lang, "days_off.range_duplicate"));
    case EditResult::range_overlaps:
      for (const OffRange& o : s.extra_off_ranges) {
        if (!(o.start <= end && start <= o.end)) continue;
        const std::string span = dotted_text(o.start) + " \xE2\x80\x93 " + dotted_text(o.end);
        const std::string name = o.name.empty() ? say(lang, "days_off.range_unnamed") : o.name;
        return Outcome::refused(
            say(lang, "days_off.range_overlaps", {{"name", name}, {"span", span}}));
      }
      return Outcome::refused(say(lang, "days_off.range_duplicate"));
    default:
      break;
  }
  return refusal(lang, result, EditKind::off_day);
}

}  // namespace

Outcome add_holiday_action(Controller& c, const ActionFields& r) {
  // The store takes any date of the right form; one the calendar lacks is refused here.
  for (const char* member : {"date", "end"})
    if (auto wrong = impossible_date(lang_of(c), r.text(member))) return Outcome::refused(*wrong);
  if (!r.text("end").empty()) return add_range_action(c, r);
  return refusal(lang_of(c),
                 c.settings.add_extra_off_day(r.text("date"), r.text("name"), c.today_text()),
                 EditKind::off_day);
}

Outcome remove_holiday_action(Controller& c, const ActionFields& r) {
  // With an `end`, the local range of exactly those dates.
  if (const std::string end = r.text("end"); !end.empty()) {
    c.settings.remove_extra_off_range(r.text("date"), end);
    return std::nullopt;
  }
  c.settings.remove_extra_off_day(r.text("date"));
  return std::nullopt;
}

Outcome ignore_holiday_action(Controller& c, const ActionFields& r) {
  c.settings.set_holiday_ignored(r.text("id"), r.on("ignored"));
  return std::nullopt;
}

Outcome sync_action(Controller& c, const ActionFields&) {
  c.sync.start();
  return std::nullopt;
}

Outcome set_school_calendar_action(Controller& c, const ActionFields& r) {
  const std::string name = trimmed(r.text("value"));
  const Settings before = c.settings.settings();
  const Language lang = before.language;
  const bool changes = before.school_calendar != name;
  if (c.settings.set_school_calendar(name, say(lang, "calendars.changed")) == EditResult::invalid)
    return Outcome::refused(say(lang, "calendars.unknown"));
  // Told only for a change, so the page offers its undo.
  Outcome out;
  if (changes) {
    const Date today = parse_date(c.today_text()).value_or(Date{});
    out.notice = calendar_change_notice(lang, before, c.settings.settings(), today);
  }
  return out;
}

Outcome set_vacation_feed_url_action(Controller& c, const ActionFields& r) {
  const Language lang = c.settings.settings().language;
  const std::string address = trimmed(r.text("value"));
  if (auto fault = feed_address_fault(address)) {
    switch (*fault) {
      case FeedAddressFault::plain_http:
        return Outcome::refused(say(lang, "calendars.feed_plain_http"));
      case FeedAddressFault::too_long:
        return Outcome::refused(say(lang, "calendars.feed_too_long"));
      case FeedAddressFault::bad:
        break;
    }
    return Outcome::refused(say(lang, "calendars.feed_bad"));
  }
  if (c.settings.settings().vacation_feed_url == address) return std::nullopt;
  c.settings.update([&](Settings& s) { s.vacation_feed_url = address; });
  // Read the new feed at once: until it answers, the last good ranges count.
  c.sync.start();
  Outcome out;
  out.notice = say(lang, address.empty() ? "calendars.feed_cleared" : "calendars.feed_saved");
  return out;
}

Outcome move_holiday_action(Controller& c, const ActionFields& r) {
  const Settings s = c.settings.settings();
  const Language lang = s.language;
  const Json& by = r.value("by");
  if (!by.is_number_integer() || (by.get<long long>() != -1 && by.get<long long>() != 1))
    return Outcome::refused(say(lang, "calendars.move_bad_step"));
  const SchoolChoice choice = school_choice(s);
  const SchoolCalendar calendar = choice.calendar;
  const std::string text = trimmed(r.text("date"));
  const auto date = is_calendar_date(text) ? parse_date(text) : std::nullopt;
  const auto day = date ? computed_start(calendar, choice.rules, *date) : std::nullopt;
  // Its date is the law's, under every calendar.
  if (day && day->feast == INDEPENDENCE_DAY_FEAST)
    return Outcome::refused(say(lang, "calendars.move_independence_day"));
  // The Hebrew calendar's days are exact, and the holiday feed takes their place anyway.
  if (calendar == SchoolCalendar::jewish)
    return Outcome::refused(say(lang, "calendars.move_jewish"));
  if (!day) return Outcome::refused(say(lang, "calendars.move_not_computed"));
  const auto it = s.moved_holidays.find(text);
  const int offset =
      (it == s.moved_holidays.end() ? 0 : it->second) + static_cast<int>(by.get<long long>());
  if (offset < -1 || offset > 1) return Outcome::refused(say(lang, "calendars.move_too_far"));
  const std::string name = lang == Language::ar ? day->arabic : day->summary;
  const Date at{std::chrono::sys_days{*date} + std::chrono::days{offset}};
  const std::string what = say(lang, offset == 0 ? "calendars.moved_back" : "calendars.moved",
                               {{"name", name}, {"date", dotted_date(at)}});
  if (c.settings.move_holiday(text, offset, what) == EditResult::invalid)
    return Outcome::refused(say(lang, "calendars.move_not_computed"));
  Outcome out;
  out.notice = what;
  return out;
}

}  // namespace veltano
